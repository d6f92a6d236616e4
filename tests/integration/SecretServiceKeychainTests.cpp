// Runs inside tests/support/with-secret-service: a private session bus with a real
// gnome-keyring-daemon whose default collection starts unlocked.

#include "Platform/Store/detail/SecretServiceKeychain.h"
#include "tests/support/TemporaryDirectory.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::KeychainBytes;
using platform::SecretServiceKeychain;
using platform::statusCode;

// All calls below go to this bus name. The path and interface after it address the service object;
// isLocked talks to the collection's own object instead, and unlock makes its second call on
// another interface of the service.
constexpr const char* secretsName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";

// Takes the characters without a terminating null, so a stored text compares equal to exactly what
// query hands back.
KeychainBytes bytes(std::string_view text) { return KeychainBytes(text.begin(), text.end()); }

// The keyring daemon driven over its D-Bus API, the way a lock screen would, to
// put the default collection into the states the keychain must cope with.
class KeyringDaemon {
public:
    // The session bus connection is shared within the process, and this call returns a reference
    // of our own to it, which the destructor gives back.
    KeyringDaemon() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
    ~KeyringDaemon() { g_clear_object(&bus_); }
    // A copy would hold the same pointer without a reference of its own, and the two destructors
    // would release it twice.
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

    // Resolves the alias "default" to the object path of the collection behind it. The path starts
    // as null, so a reply that does not fill it gives an empty string, which SetUp refuses.
    std::string defaultCollection()
    {
        GVariant* reply = call(servicePath, serviceInterface, "ReadAlias", g_variant_new("(s)", "default"));
        const char* path = nullptr;
        // The & borrows the path from the reply, so it has to be copied into result before the
        // reply is released.
        g_variant_get(reply, "(&o)", &path);
        std::string result = path ? path : "";
        g_variant_unref(reply);
        return result;
    }

    // Reads the property from the daemon on each call, with nothing remembered, so a test can ask
    // right after lock or unlock and see the present state.
    bool isLocked(const std::string& collection)
    {
        GVariant* reply = call(collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
        GVariant* value = nullptr;
        // Get wraps the property in a variant. Unwrapping it gives a second reference, so both
        // value and reply are released below.
        g_variant_get(reply, "(v)", &value);
        bool locked = g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        return locked;
    }

    // The reply is dropped unread, so this alone does not prove that the collection got locked; a
    // test that depends on it asks isLocked afterwards.
    void lock(const std::string& collection)
    {
        const char* paths[] = {collection.c_str()};
        g_variant_unref(
            call(servicePath, serviceInterface, "Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1))));
    }

    // Unlocking through the Secret Service API needs a prompt; gnome-keyring's
    // internal interface takes the password directly, over a plain session.
    void unlock(const std::string& collection, const std::string& password)
    {
        // A plain session negotiates no key: the input is an empty string, and the reply carries
        // an output value and the path of the new session, which the secret must name.
        GVariant* opened = call(servicePath, serviceInterface, "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")));
        GVariant* output = nullptr;
        const char* session = nullptr;
        // The output comes with a reference of its own, but the session path is borrowed from
        // opened. That is why opened is released only after the unlock call has been made.
        g_variant_get(opened, "(v&o)", &output, &session);
        // A secret is the session, the parameters (empty for a plain session), the value and its
        // content type. The password goes as an array of one-byte elements with its length given,
        // so no terminating null is sent. The new variant is floating and is consumed by the call
        // that takes it.
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
        g_variant_unref(call(servicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                             "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret)));
        g_variant_unref(output);
        g_variant_unref(opened);
    }

    // Paths of the items matching the attributes, unlocked and locked together.
    std::vector<std::string> search(const std::vector<std::pair<std::string, std::string>>& attributes)
    {
        // Lives on the stack and is used up when g_variant_new takes it for the "a{ss}" part, so
        // it needs no clearing afterwards.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
        for (const auto& [name, value] : attributes)
            g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
        GVariant* reply = call(servicePath, serviceInterface, "SearchItems", g_variant_new("(a{ss})", &builder));
        GVariantIter* unlocked = nullptr;
        GVariantIter* locked = nullptr;
        // Each "ao" comes back as an allocated iterator, which the loop below frees once it has
        // been read to its end.
        g_variant_get(reply, "(aoao)", &unlocked, &locked);
        std::vector<std::string> paths;
        for (GVariantIter* list : {unlocked, locked}) {
            const char* path = nullptr;
            // Each path is borrowed from the reply, and emplace_back copies it, so the returned
            // strings outlive the reply.
            while (g_variant_iter_next(list, "&o", &path))
                paths.emplace_back(path);
            g_variant_iter_free(list);
        }
        g_variant_unref(reply);
        return paths;
    }

private:
    // Makes one blocking call of at most 5000 milliseconds and consumes the floating parameters. A
    // failed call is recorded as a test failure that does not stop the test, and gives an empty
    // tuple in place of null, so the caller releases the result in the same way in both cases.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, secretsName, path, interface, method, parameters, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
            // A new variant is floating; sinking it gives the caller a full reference, as a real
            // reply does.
            return g_variant_ref_sink(g_variant_new("()"));
        }
        return reply;
    }

    GDBusConnection* bus_;
};

// Gives each test a keychain, direct access to the daemon behind it and a service name of its own.
// keychain_ is set only once the keyring has been found usable, and TearDown takes a null
// keychain_ to mean that there is nothing to clean up.
class SecretServiceKeychainTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* password = std::getenv("APP_TEST_KEYRING_PASSWORD");
        if (!password)
            GTEST_SKIP() << "needs the keyring of tests/support/with-secret-service";
        password_ = password;
        collection_ = daemon_.defaultCollection();
        ASSERT_FALSE(collection_.empty());
        // A collection left locked by an earlier test stops this one here, before it can fail for
        // a misleading reason.
        ASSERT_FALSE(daemon_.isLocked(collection_));
        keychain_ = std::make_unique<SecretServiceKeychain>();
        // The running test's name is part of the service, as in
        // org.keelson.tests.AddQueryRemoveRoundTrip, so that items of different tests do not meet
        // in the shared keyring.
        service_ = std::string("org.keelson.tests.") + testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after SetUp has skipped or failed, and then the keychain
        // was never made.
        if (!keychain_)
            return;
        // This comes before the removals, since a locked collection refuses them with -25308, and
        // the next test's SetUp demands an unlocked one.
        if (daemon_.isLocked(collection_))
            daemon_.unlock(collection_, password_);
        // These are the accounts the tests use, whether or not this one added them. The status is
        // ignored, as removing an absent item just answers -25300.
        for (const char* account : {"acct", "other", "new"})
            keychain_->remove(service_, account);
        keychain_->remove("other." + service_, "acct");
    }

    KeyringDaemon daemon_;
    std::string password_;
    std::string collection_;
    std::string service_;
    std::unique_ptr<SecretServiceKeychain> keychain_;
};

TEST_F(SecretServiceKeychainTest, AddQueryRemoveRoundTrip)
{
    // Seven bytes that are not text: code treating them as a C string would stop at the first zero
    // and keep only two.
    const KeychainBytes secret = {'i', 'd', 0, 0xff, 0, '\n', 0x80};
    EXPECT_EQ(statusCode(statusOf(keychain_->query(service_, "acct"))), -25300);
    ASSERT_EQ(statusCode(keychain_->add(service_, "acct", secret, "afterFirstUnlockThisDeviceOnly")), 0);
    // A second add for the same service and account is refused with -25299 and must not overwrite:
    // the query below still finds the first secret and the first accessibility.
    EXPECT_EQ(statusCode(keychain_->add(service_, "acct", bytes("second"), "always")), -25299);

    auto found = keychain_->query(service_, "acct");
    EXPECT_EQ(statusCode(statusOf(found)), 0);
    EXPECT_EQ(found->data, secret);
    EXPECT_EQ(found->accessibility, "afterFirstUnlockThisDeviceOnly");

    // The item lives in the daemon, not in this object: a second connection sees it.
    EXPECT_EQ(SecretServiceKeychain().query(service_, "acct")->data, secret);

    EXPECT_EQ(statusCode(keychain_->remove(service_, "acct")), 0);
    EXPECT_EQ(statusCode(statusOf(keychain_->query(service_, "acct"))), -25300);
    EXPECT_EQ(statusCode(keychain_->remove(service_, "acct")), -25300);
}

TEST_F(SecretServiceKeychainTest, ItemsAreKeyedByServiceAndAccount)
{
    ASSERT_EQ(statusCode(keychain_->add(service_, "acct", bytes("one"), "always")), 0);
    ASSERT_EQ(statusCode(keychain_->add(service_, "other", bytes("two"), "always")), 0);
    // The second and third items each differ from the first in one half of the key only, so a
    // lookup that ignored either half would return the wrong text.
    ASSERT_EQ(statusCode(keychain_->add("other." + service_, "acct", bytes("three"), "always")), 0);

    EXPECT_EQ(keychain_->query(service_, "acct")->data, bytes("one"));
    EXPECT_EQ(keychain_->query(service_, "other")->data, bytes("two"));
    EXPECT_EQ(keychain_->query("other." + service_, "acct")->data, bytes("three"));

    // Removing one item must leave alone those that share just its service or just its account.
    ASSERT_EQ(statusCode(keychain_->remove(service_, "acct")), 0);
    EXPECT_EQ(statusCode(statusOf(keychain_->query(service_, "other"))), 0);
    EXPECT_EQ(statusCode(statusOf(keychain_->query("other." + service_, "acct"))), 0);
}

TEST_F(SecretServiceKeychainTest, ItemIsFiledInTheDefaultCollectionUnderOurSchema)
{
    ASSERT_EQ(statusCode(keychain_->add(service_, "acct", bytes("x"), "whenUnlocked")), 0);
    // Searches past the keychain, by the raw attributes. All four have to match, which shows that
    // the accessibility is stored as an attribute too.
    std::vector<std::string> paths = daemon_.search({{"xdg:schema", SecretServiceKeychain::schemaName},
                                                     {"service", service_},
                                                     {"account", "acct"},
                                                     {"accessibility", "whenUnlocked"}});
    ASSERT_EQ(paths.size(), 1u);
    // rfind from position 0 is a prefix test. The slash keeps a collection whose path merely
    // begins with the same text from matching.
    EXPECT_EQ(paths[0].rfind(collection_ + "/", 0), 0u) << paths[0];
}

TEST_F(SecretServiceKeychainTest, LockedCollectionAnswersInteractionNotAllowed)
{
    // Added while the collection is still unlocked, so that the query, the second add and the
    // remove below all concern an item that exists.
    ASSERT_EQ(statusCode(keychain_->add(service_, "acct", bytes("kept"), "always")), 0);
    daemon_.lock(collection_);
    ASSERT_TRUE(daemon_.isLocked(collection_));

    // -25291 here would mean a call waited out its time-out, on a prompt say.
    EXPECT_EQ(statusCode(statusOf(keychain_->query(service_, "acct"))), -25308);
    // The lock is reported ahead of the duplicate: this add would answer -25299 if the collection
    // were open, and the next one, for a new account, would succeed.
    EXPECT_EQ(statusCode(keychain_->add(service_, "acct", bytes("again"), "always")), -25308);
    EXPECT_EQ(statusCode(keychain_->add(service_, "new", bytes("new"), "always")), -25308);
    EXPECT_EQ(statusCode(keychain_->remove(service_, "acct")), -25308);

    SecretServiceKeychain::Availability availability = keychain_->checkAvailability();
    EXPECT_FALSE(availability.usable);
    EXPECT_NE(availability.detail.find("locked"), std::string::npos) << availability.detail;

    daemon_.unlock(collection_, password_);
    ASSERT_FALSE(daemon_.isLocked(collection_));
    // Shows that the refused add and remove changed nothing, and the next line that the refused
    // add of "new" was not carried out later.
    EXPECT_EQ(keychain_->query(service_, "acct")->data, bytes("kept"));
    EXPECT_EQ(statusCode(statusOf(keychain_->query(service_, "new"))), -25300);
}

TEST_F(SecretServiceKeychainTest, CallsFromSeveralThreadsAreAllServed)
{
    constexpr int threads = 4;
    constexpr int itemsPerThread = 5;
    std::vector<std::thread> workers;
    // Counted on the workers and checked on the main thread after the join. An item whose add
    // fails skips its query, so it counts once.
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        // The number t is copied because the loop goes on changing it while the thread runs; the
        // rest is captured by reference and outlives the threads, which are joined below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < itemsPerThread; ++i) {
                std::string account = "thread-" + std::to_string(t) + "-" + std::to_string(i);
                if (keychain_->add(service_, account, bytes(account), "always") != platform::KeychainStatus::success) {
                    ++failures;
                    continue;
                }
                auto found = keychain_->query(service_, account);
                if (!found || found->data != bytes(account))
                    ++failures;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
    // TearDown does not know these accounts, thread-0-0 to thread-3-4, so the test removes its 20
    // items itself.
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < itemsPerThread; ++i) {
            std::string account = "thread-" + std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(statusCode(keychain_->remove(service_, account)), 0);
        }
    }
}

class KeychainChoiceWithSecretServiceTest : public SecretServiceKeychainTest {
protected:
    void SetUp() override
    {
        // A skip or fatal failure in the base SetUp returns from that function only, so the check
        // below still runs; the test body is left out either way.
        SecretServiceKeychainTest::SetUp();
        if (std::getenv("KEELSON_KEYCHAIN"))
            GTEST_SKIP() << "KEELSON_KEYCHAIN is set";
    }

    testing_support::TemporaryDirectory directory_;
};

TEST_F(KeychainChoiceWithSecretServiceTest, UnlockedKeyringIsChosen)
{
    EXPECT_TRUE(keychain_->checkAvailability().usable);
    auto chosen = platform::Keychain::choose(directory_.path() / "Keychain");
    EXPECT_EQ(chosen->backendName(), "secret-service");
    // Choosing the secret service must leave nothing at the path meant for the file store.
    EXPECT_FALSE(std::filesystem::exists(directory_.path() / "Keychain"));
}

TEST_F(KeychainChoiceWithSecretServiceTest, LockedKeyringFallsBackToTheFileStore)
{
    // Locked before choose is called, as the choice depends on the state at that moment. TearDown
    // unlocks the collection again.
    daemon_.lock(collection_);
    auto chosen = platform::Keychain::choose(directory_.path() / "Keychain");
    EXPECT_EQ(chosen->backendName(), "file");
    // Succeeds although the keyring is locked, so the item went to the file store in the temporary
    // directory.
    EXPECT_EQ(statusCode(chosen->add(service_, "acct", bytes("x"), "always")), 0);
}

} // namespace
