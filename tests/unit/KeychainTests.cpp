/*
 * Tests the file-backed keychain and the choice of a backend. The first fixture drives
 * FileKeychain directly: items are added, queried and removed, and a second instance on the same
 * folder shows what really reached the store file. Other tests damage that file, its modes or its
 * folder between instances and check the status codes, the log and what is left on disk. The
 * second fixture sets environment variables and lets the keychain choose, mostly in child
 * processes, where exit code and stderr together tell which backend was taken and why.
 */
#include "Platform/Store/Keychain.h"
#include "Platform/Store/detail/FileKeychain.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::FileKeychain;
using platform::Keychain;
using platform::KeychainBytes;
using platform::statusCode;

namespace fs = std::filesystem;

// Takes the characters as they are, without a terminator. A literal passed here ends at its first
// NUL, so binary data is built separately.
KeychainBytes bytes(std::string_view text) { return KeychainBytes(text.begin(), text.end()); }

// A file that can't be opened reads as an empty string. Symbolic links are followed, which the
// refused-store test depends on.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// The stream is a temporary and is closed before the mode is set. Mode 0600 matches what the
// keychain gives its own store, so a file planted here differs only in its contents.
void writeFile(const fs::path& path, std::string_view contents)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type and keeps the permission bits together with set-id and sticky.
unsigned modeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Directory order is unspecified, so the names are sorted to make comparisons stable.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fixture object of its own and so its own directory. Nothing here creates
// folder(), which leaves that to the keychain under test.
class FileKeychainTest : public testing::Test {
protected:
    fs::path folder() const { return directory_.path() / "Library" / "Keychain"; }
    fs::path store() const { return folder() / FileKeychain::storeFileName; }

    // A store written by the keychain itself, for tests that then tamper with it.
    void writeStoreWithOneItem()
    {
        // The instance ends with this function, so a test that tampers with the file afterwards
        // has no live keychain still holding the items.
        FileKeychain keychain(folder());
        ASSERT_EQ(statusCode(keychain.add("svc", "acct", bytes("kept"), "afterFirstUnlock")), 0);
    }

private:
    testing_support::TemporaryDirectory directory_;
};

TEST_F(FileKeychainTest, AddQueryRemoveRoundTrip)
{
    FileKeychain keychain(folder());
    EXPECT_EQ(keychain.backendName(), "file");
    // A missing item gives -25300 from query and remove alike. A query returns either an item or a
    // status, and statusOf, found through its argument's namespace, reduces both to a status.
    EXPECT_EQ(statusCode(statusOf(keychain.query("svc", "acct"))), -25300);
    EXPECT_EQ(statusCode(keychain.remove("svc", "acct")), -25300);

    ASSERT_EQ(statusCode(keychain.add("svc", "acct", bytes("device-id-1"), "afterFirstUnlockThisDeviceOnly")), 0);
    auto found = keychain.query("svc", "acct");
    EXPECT_EQ(statusCode(statusOf(found)), 0);
    EXPECT_EQ(found->data, bytes("device-id-1"));
    EXPECT_EQ(found->accessibility, "afterFirstUnlockThisDeviceOnly");

    EXPECT_EQ(statusCode(keychain.remove("svc", "acct")), 0);
    auto gone = keychain.query("svc", "acct");
    EXPECT_EQ(statusCode(statusOf(gone)), -25300);
    // The result itself also tests false for a missing item, so callers needn't compare codes.
    EXPECT_FALSE(gone);
    EXPECT_EQ(statusCode(keychain.remove("svc", "acct")), -25300);
}

TEST_F(FileKeychainTest, ItemsAreKeyedByServiceAndAccountAndDuplicatesAreRefused)
{
    FileKeychain keychain(folder());
    ASSERT_EQ(statusCode(keychain.add("svc", "acct", bytes("first"), "whenUnlocked")), 0);
    // A refused duplicate must not overwrite anything: the data and the accessibility of the first
    // add are both checked below, and this call differs in both.
    EXPECT_EQ(statusCode(keychain.add("svc", "acct", bytes("second"), "always")), -25299);
    // Sharing only the service or only the account isn't a duplicate, since the two together form
    // the key.
    EXPECT_EQ(statusCode(keychain.add("svc", "other", bytes("by account"), "always")), 0);
    EXPECT_EQ(statusCode(keychain.add("other", "acct", bytes("by service"), "always")), 0);

    auto first = keychain.query("svc", "acct");
    EXPECT_EQ(first->data, bytes("first"));
    EXPECT_EQ(first->accessibility, "whenUnlocked");
    EXPECT_EQ(keychain.query("svc", "other")->data, bytes("by account"));
    EXPECT_EQ(keychain.query("other", "acct")->data, bytes("by service"));

    // Removing one leaves its neighbours.
    ASSERT_EQ(statusCode(keychain.remove("svc", "acct")), 0);
    EXPECT_EQ(statusCode(statusOf(keychain.query("svc", "other"))), 0);
    EXPECT_EQ(statusCode(statusOf(keychain.query("other", "acct"))), 0);
}

TEST_F(FileKeychainTest, BinaryDataAndAccessibilitySurviveAReopen)
{
    // Holds all 256 byte values and then three zeros, 259 bytes in all. The zeros at the end would
    // vanish if the length were ever taken from a terminator.
    KeychainBytes everyByte;
    for (int value = 0; value < 256; ++value)
        everyByte.push_back(std::uint8_t(value));
    everyByte.insert(everyByte.end(), {0, 0, 0});
    {
        FileKeychain keychain(folder());
        ASSERT_EQ(statusCode(keychain.add("svc", "binary", everyByte, "afterFirstUnlockThisDeviceOnly")), 0);
        // Empty data and an empty accessibility are accepted, unlike an empty service, and the
        // item must come back as present with no bytes.
        ASSERT_EQ(statusCode(keychain.add("svc", "empty", {}, "")), 0);
        // Quotes, a newline, a backslash and non-ASCII letters in the key all have to survive the
        // JSON file, or the query after reopening wouldn't match.
        ASSERT_EQ(statusCode(keychain.add("svc \"quoted\"\n", "ünï\\cødé", bytes("text"), "always")), 0);
        ASSERT_EQ(statusCode(keychain.add("svc", "removed", bytes("x"), "always")), 0);
        // Checks that a removal is written out as well: the item must not return in the reopened
        // keychain.
        ASSERT_EQ(statusCode(keychain.remove("svc", "removed")), 0);
    }
    FileKeychain reopened(folder());
    auto binary = reopened.query("svc", "binary");
    EXPECT_EQ(binary->data, everyByte);
    EXPECT_EQ(binary->accessibility, "afterFirstUnlockThisDeviceOnly");
    auto empty = reopened.query("svc", "empty");
    EXPECT_EQ(statusCode(statusOf(empty)), 0);
    EXPECT_EQ(empty->data, KeychainBytes{});
    EXPECT_EQ(reopened.query("svc \"quoted\"\n", "ünï\\cødé")->data, bytes("text"));
    EXPECT_EQ(statusCode(statusOf(reopened.query("svc", "removed"))), -25300);
}

TEST_F(FileKeychainTest, BadParametersAreRefusedAndStoreNothing)
{
    // One row per bad parameter, where "what" labels the row in failure output.
    struct Case {
        const char* what;
        std::string service, account, accessibility;
        bool badKey; // query and remove refuse it too
    };
    // The byte \xff never occurs in UTF-8, \xc3 needs a continuation byte and gets "(", and
    // \xe2\x82 is a three-byte sequence cut short. The NUL text passes its length, or it would end
    // at "ac". Accessibility isn't part of the key, so query and remove have nothing to refuse in
    // the last row.
    const Case cases[] = {
        {"empty service", "", "acct", "always", true},
        {"service not UTF-8", "svc\xff", "acct", "always", true},
        {"account not UTF-8", "svc", "\xc3(", "always", true},
        {"NUL inside a text", "svc", std::string("ac\0ct", 5), "always", true},
        {"accessibility not UTF-8", "svc", "acct", "\xe2\x82", false},
    };
    FileKeychain keychain(folder());
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.what);
        EXPECT_EQ(statusCode(keychain.add(bad.service, bad.account, bytes("x"), bad.accessibility)), -50);
        if (bad.badKey) {
            EXPECT_EQ(statusCode(statusOf(keychain.query(bad.service, bad.account))), -50);
            EXPECT_EQ(statusCode(keychain.remove(bad.service, bad.account)), -50);
        }
    }
    // No add succeeded, so the store file was never created.
    EXPECT_FALSE(fs::exists(store()));
}

TEST_F(FileKeychainTest, StoreIsOwnerOnlyAndNoTemporaryFileRemains)
{
    FileKeychain keychain(folder());
    ASSERT_EQ(statusCode(keychain.add("svc", "a", bytes("1"), "always")), 0);
    ASSERT_EQ(statusCode(keychain.add("svc", "b", bytes("2"), "always")), 0);
    ASSERT_EQ(statusCode(keychain.remove("svc", "a")), 0);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(store()), 0600u);
    // After three writes the folder holds the store file alone, so whatever a write used on the
    // way is gone.
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{FileKeychain::storeFileName});
}

TEST_F(FileKeychainTest, LooseModesOnAnExistingStoreAreTightenedAndItsItemsKept)
{
    writeStoreWithOneItem();
    // Opens the folder to 0755 and the file below to 0644, as a loose umask or a copy might leave
    // them.
    fs::permissions(folder(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    fs::permissions(store(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // Capturing starts before the constructor, because that is where the modes are tightened and
    // the message is logged.
    testing::internal::CaptureStderr();
    FileKeychain keychain(folder());
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(store()), 0600u);
    EXPECT_NE(log.find("was 0644, now 0600"), std::string::npos) << log;
    // Loose modes alone don't make the store unusable: it is repaired and its item is still there.
    EXPECT_EQ(keychain.query("svc", "acct")->data, bytes("kept"));
}

TEST_F(FileKeychainTest, StoreThatIsNotOursIsRefusedAndLeftAlone)
{
    writeStoreWithOneItem();
    // The valid contents serve twice, to rebuild the store for each case and to prove that a
    // refused keychain didn't touch it.
    std::string original = readFile(store());

    // The lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* what;
        void (*tamper)(const fs::path& store);
        bool needsRoot;
    };
    // Giving a file to another user takes root, hence the flag. The link points to a perfectly
    // valid store, so a refusal can only come from its being a link.
    const Case cases[] = {
        {"owned by another user", [](const fs::path& store) { ASSERT_EQ(::chown(store.c_str(), 65534, 65534), 0); },
         true},
        {"a symbolic link",
         [](const fs::path& store) {
             fs::rename(store, store.string() + ".real");
             fs::create_symlink(store.string() + ".real", store);
         },
         false},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.what);
        // Without root the ownership case is skipped and the link case still runs.
        if (refused.needsRoot && ::geteuid() != 0)
            continue;
        // Needed in each round, because the previous one ends by removing the store.
        writeFile(store(), original);
        refused.tamper(store());

        FileKeychain keychain(folder());
        // Gives -36 and not -25300: a store that may not be read must not look like one that
        // merely lacks the item.
        EXPECT_EQ(statusCode(statusOf(keychain.query("svc", "acct"))), -36);
        EXPECT_EQ(statusCode(keychain.add("svc", "new", bytes("x"), "always")), -36);
        // In the link case this reads through to the target, so a write that followed the link
        // would show up here.
        EXPECT_EQ(readFile(store()), original);
        fs::remove(store());
        // Only the link case leaves a ".real" file. Removing a path that doesn't exist returns
        // false without throwing.
        fs::remove(store().string() + ".real");
    }
}

TEST_F(FileKeychainTest, UnreadableStoreIsMovedAsideAndTheKeychainStartsEmpty)
{
    // From broken JSON to well-formed JSON of the wrong shape. The format is strict: the version
    // must be 1, an unknown member or a repeated service and account condemns the whole file, and
    // nothing may follow the closing brace. No readable items are salvaged from a bad file.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "garbage"},
        {"empty file", ""},
        {"truncated", R"({"version":1,"items":[{"service":"svc","account":"acct")"},
        {"unknown version", R"({"version":2,"items":[]})"},
        {"no version", R"({"items":[]})"},
        {"item without data", R"({"version":1,"items":[{"service":"s","account":"a","accessibility":"x"}]})"},
        {"same item twice",
         R"({"version":1,"items":[{"service":"s","account":"a","accessibility":"x","data":{"$data":""}},)"
         R"({"service":"s","account":"a","accessibility":"x","data":{"$data":""}}]})"},
        {"data as a text", R"({"version":1,"items":[{"service":"s","account":"a","accessibility":"x","data":""}]})"},
        {"unknown member",
         R"({"version":1,"items":[{"service":"s","account":"a","accessibility":"x","data":{"$data":""},"n":1}]})"},
        {"wrong type",
         R"({"version":1,"items":[{"service":1,"account":"a","accessibility":"x","data":{"$data":""}}]})"},
        {"trailing text", R"({"version":1,"items":[]} {})"},
        {"NUL inside", std::string(R"({"version":1,"items":[]})") + '\0' + "junk"},
        {"invalid UTF-8",
         "{\"version\":1,\"items\":[{\"service\":\"\xff\",\"account\":\"a\","
         "\"accessibility\":\"x\",\"data\":{\"$data\":\"\"}}]}"},
    };
    for (const auto& [what, contents] : cases) {
        SCOPED_TRACE(what);
        // Clears the file moved aside in the previous round, or the count of names below would
        // grow with each case.
        fs::remove_all(folder());
        fs::create_directories(folder());
        writeFile(store(), contents);

        // The store is read and moved during construction, so the log has to be captured around
        // it.
        testing::internal::CaptureStderr();
        FileKeychain keychain(folder());
        std::string log = testing::internal::GetCapturedStderr();

        EXPECT_NE(log.find("moved to"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(store()));
        std::vector<std::string> names = namesIn(folder());
        ASSERT_EQ(names.size(), 1u);
        // A find from position 0 that yields 0 means "starts with". What follows ".corrupt-" is
        // left open.
        EXPECT_EQ(names[0].rfind(std::string(FileKeychain::storeFileName) + ".corrupt-", 0), 0u) << names[0];
        // The old bytes are kept unchanged under the new name, so a damaged store can still be
        // examined.
        EXPECT_EQ(readFile(folder() / names[0]), contents);

        EXPECT_EQ(statusCode(statusOf(keychain.query("s", "a"))), -25300);
        EXPECT_EQ(statusCode(keychain.add("s", "a", bytes("fresh"), "always")), 0);
        // A second instance reads the file just written, which shows that the keychain not only
        // answers from memory but has a working store again.
        EXPECT_EQ(FileKeychain(folder()).query("s", "a")->data, bytes("fresh"));
    }
}

TEST_F(FileKeychainTest, FailedWriteChangesNothing)
{
    FileKeychain keychain(folder());
    ASSERT_EQ(statusCode(keychain.add("svc", "kept", bytes("1"), "always")), 0);
    // The folder vanishing under the keychain makes every later write fail.
    fs::remove_all(folder());

    // Keeps the messages of the two expected failures out of the test output. Their text isn't
    // checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(statusCode(keychain.add("svc", "new", bytes("2"), "always")), -36);
    EXPECT_EQ(statusCode(keychain.remove("svc", "kept")), -36);
    testing::internal::GetCapturedStderr();

    // The file is gone, so these answers come from memory. The failed add must not leave "new"
    // behind, and the failed remove must not lose "kept".
    EXPECT_EQ(statusCode(statusOf(keychain.query("svc", "new"))), -25300);
    EXPECT_EQ(keychain.query("svc", "kept")->data, bytes("1"));
}

TEST_F(FileKeychainTest, ConcurrentAddsAreAllKept)
{
    constexpr int threads = 8;
    constexpr int itemsPerThread = 25;
    {
        FileKeychain keychain(folder());
        std::vector<std::thread> workers;
        std::atomic<int> failures{0};
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < itemsPerThread; ++i) {
                    // Thread and item number make each account unique, 8 times 25 or 200 in all,
                    // so no add may fail as a duplicate.
                    std::string account = std::to_string(t) + "-" + std::to_string(i);
                    if (keychain.add("svc", account, bytes(account), "always") != platform::KeychainStatus::success)
                        ++failures;
                }
            });
        }
        for (auto& worker : workers)
            worker.join();
        EXPECT_EQ(failures.load(), 0);
    }
    // Reads the file again after the first instance is gone. An item overwritten by a concurrent
    // save would be missing here even if its add had reported success.
    FileKeychain reopened(folder());
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < itemsPerThread; ++i) {
            std::string account = std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(reopened.query("svc", account)->data, bytes(account)) << account;
        }
    }
}

TEST_F(FileKeychainTest, ConcurrentAddsOfOneItemLetExactlyOneWin)
{
    FileKeychain keychain(folder());
    std::vector<std::thread> workers;
    // Any other status raises neither counter, so the check for 7 duplicates (8 threads less the
    // winner) would fail.
    std::atomic<int> added{0}, duplicates{0};
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            auto status = keychain.add("svc", "device", bytes(std::to_string(t)), "always");
            if (status == platform::KeychainStatus::success)
                ++added;
            else if (status == platform::KeychainStatus::duplicateItem)
                ++duplicates;
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(duplicates.load(), 7);
    // Which thread wins is unknown, so the test only asks that memory and file agree on the value.
    EXPECT_EQ(FileKeychain(folder()).query("svc", "device")->data, keychain.query("svc", "device")->data);
}

// Choosing a backend reads the environment and may open a D-Bus connection, so
// each case runs in a child process of its own.
class KeychainChoiceTest : public testing::Test {
protected:
    // In this style the child runs the test program afresh instead of continuing from a bare fork,
    // which matters once threads or open connections exist.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // The last path component shows up in the logged message, and some of the patterns below look
    // for it.
    fs::path folder() const { return directory_.path() / "Keychain"; }
    const fs::path& scratch() const { return directory_.path(); }

    // Exits 0 when the choice fell on the file store in folder().
    [[noreturn]] void chooseAndExit()
    {
        // The terms are evaluated in order, so the file is looked for only after an add succeeded.
        // Any failure exits with 1, and the caller's check for code 0 then fails.
        std::unique_ptr<Keychain> keychain = Keychain::choose(folder());
        bool onFile = keychain->backendName() == "file" &&
            keychain->add("svc", "acct", bytes("x"), "always") == platform::KeychainStatus::success &&
            fs::exists(folder() / FileKeychain::storeFileName);
        std::exit(onFile ? 0 : 1);
    }

private:
    testing_support::TemporaryDirectory directory_;
};

TEST_F(KeychainChoiceTest, ForcedFileStore)
{
    // Both the exit code and the child's stderr have to match. The parentheses are escaped because
    // they are literal text in the message. Variables set in the block don't reach the parent
    // process.
    EXPECT_EXIT(
        {
            ::setenv("KEELSON_KEYCHAIN", "file", 1);
            chooseAndExit();
        },
        testing::ExitedWithCode(0), "keychain: using the file store in .*Keychain \\(KEELSON_KEYCHAIN=file\\)");
}

TEST_F(KeychainChoiceTest, NoSessionBusMeansTheFileStore)
{
    // Removing the address isn't enough, since D-Bus clients also look for a socket named "bus" in
    // XDG_RUNTIME_DIR. Pointing that at the scratch directory, which has none, closes the second
    // way.
    EXPECT_EXIT(
        {
            ::unsetenv("KEELSON_KEYCHAIN");
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::setenv("XDG_RUNTIME_DIR", scratch().c_str(), 1);
            chooseAndExit();
        },
        testing::ExitedWithCode(0), "keychain: using the file store in .* \\(no session bus\\)");
}

TEST_F(KeychainChoiceTest, DeadSessionBusMeansTheFileStore)
{
    // Here an address is given but nothing listens there, so the attempt itself fails. The reason
    // comes from the failed connection and may vary, so the pattern leaves it open.
    EXPECT_EXIT(
        {
            ::unsetenv("KEELSON_KEYCHAIN");
            std::string address = "unix:path=" + (scratch() / "no-such-socket").string();
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
            chooseAndExit();
        },
        testing::ExitedWithCode(0), "keychain: using the file store in .* \\(no Secret Service: .*\\)");
}

// A bus that accepts the connection and then never says a word: the probe must
// give up after its time-out rather than hang.
TEST_F(KeychainChoiceTest, SilentSessionBusMeansTheFileStore)
{
    // No accept call is needed: the kernel completes connections to a listening socket from its
    // backlog, so the client connects and then waits for a reply that never comes. The listener
    // stays open until exit for that reason. The address is zeroed and the copy leaves out the
    // last byte, so the path stays terminated. Exit code 2 tells a failed set-up from a wrong
    // choice.
    EXPECT_EXIT(
        {
            ::unsetenv("KEELSON_KEYCHAIN");
            std::string path = (scratch() / "silent-bus").string();
            int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            path.copy(address.sun_path, sizeof address.sun_path - 1);
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(listener, 8) != 0)
                std::exit(2);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
            chooseAndExit();
        },
        testing::ExitedWithCode(0), "keychain: using the file store in .* \\(no Secret Service answered in time\\)");
}

TEST_F(KeychainChoiceTest, SharedKeychainIsChosenOnceInTheConfiguredFolder)
{
    // The folder is configured before the first call of shared(). Two calls must then return the
    // same object, and the store file must appear in that folder.
    EXPECT_EXIT(
        {
            ::setenv("KEELSON_KEYCHAIN", "file", 1);
            Keychain::configure(folder());
            Keychain& first = Keychain::shared();
            bool same = &first == &Keychain::shared();
            bool stored = first.add("svc", "acct", bytes("x"), "always") == platform::KeychainStatus::success &&
                fs::exists(folder() / FileKeychain::storeFileName);
            std::exit(same && stored ? 0 : 1);
        },
        testing::ExitedWithCode(0), "keychain: using the file store in .*Keychain");
}

TEST_F(KeychainChoiceTest, TestsCanReplaceTheSharedKeychain)
{
    auto replacement = std::make_unique<FileKeychain>(folder());
    // Taken before the move, which leaves the unique_ptr empty.
    Keychain* installed = replacement.get();
    Keychain::useForTesting(std::move(replacement));
    EXPECT_EQ(&Keychain::shared(), installed);
    EXPECT_EQ(statusCode(Keychain::shared().add("svc", "acct", bytes("x"), "always")), 0);
    EXPECT_EQ(FileKeychain(folder()).query("svc", "acct")->data, bytes("x"));
    // This test runs in the test process itself, not in a child, so the keychain tied to this
    // fixture's folder is withdrawn before the test ends.
    Keychain::useForTesting(nullptr);
}

} // namespace
