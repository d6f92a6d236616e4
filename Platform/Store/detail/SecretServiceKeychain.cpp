#include "Platform/Store/detail/SecretServiceKeychain.h"

// The D-Bus-path calls (search results split into unlocked and locked, delete by
// path) are what lets every call here decide without ever unlocking; libsecret
// ships them as its "unstable" API, unchanged for a decade.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Threads/Dispatch.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>

namespace platform {

namespace {

const SecretSchema genericPasswordSchema = {
    SecretServiceKeychain::schemaName,
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"accessibility", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr const char* secretContentType = "application/octet-stream";

// GLib looks for the session bus in these two places before it tries to launch
// one; without either there is nothing to ask, and nothing is started.
bool sessionBusAddressKnown()
{
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    return std::filesystem::exists(std::filesystem::path(g_get_user_runtime_dir()) / "bus");
}

std::string describe(const GError* error) { return error ? error->message : "no answer"; }

KeychainStatus statusFor(const GError* error)
{
    if (!error)
        return KeychainStatus::ioFailure;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return KeychainStatus::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return KeychainStatus::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS:
            return KeychainStatus::duplicateItem;
        default:
            return KeychainStatus::ioFailure;
        }
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT))
        return KeychainStatus::notAvailable;
    return KeychainStatus::ioFailure;
}

using AttributeTable = GlibHandle<GHashTable, g_hash_table_unref>;
using Strings = GlibHandle<char*, g_strfreev>;

// Attribute tables borrow the strings they are built from.
AttributeTable newAttributes() { return AttributeTable(g_hash_table_new(g_str_hash, g_str_equal)); }

void setAttribute(const AttributeTable& attributes, const char* name, const std::string& value)
{
    g_hash_table_insert(attributes.get(), const_cast<char*>(name), const_cast<char*>(value.c_str()));
}

struct Matches {
    Strings unlocked;
    Strings locked;
    bool anyUnlocked() const { return unlocked && unlocked.get()[0]; }
    bool anyLocked() const { return locked && locked.get()[0]; }
};

} // namespace

// Owns the libsecret connection and runs every call on its own serial queue, with a
// thread-default main context of its own that the D-Bus proxies are bound to. The
// context is drained before each call, so property changes and name-owner signals
// are seen.
class SecretServiceKeychain::Worker {
public:
    Worker()
    {
        queue_.async([this] {
            context_.reset(g_main_context_new());
            g_main_context_push_thread_default(context_.get());
        });
    }

    // The queue runs what is already queued, this last task included, before its
    // destructor returns.
    ~Worker()
    {
        queue_.async([this] {
            service_.reset();
            drainContext();
            g_main_context_pop_thread_default(context_.get());
            context_.reset();
        });
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs the job on the worker thread. A caller waits at most callTimeout, then
    // cancels the job and answers `late`; the job captures what it needs by value
    // since it may outlive the call.
    template <typename Result>
    Result perform(std::function<Result(Worker&, GCancellable*)> job, Result late)
    {
        struct Call {
            std::promise<Result> answer;
            GObjectPtr<GCancellable> cancellable{adopt, g_cancellable_new()};
        };
        auto call = std::make_shared<Call>();
        std::future<Result> answer = call->answer.get_future();
        queue_.async([this, call, job = std::move(job)] {
            drainContext();
            call->answer.set_value(job(*this, call->cancellable.get()));
        });
        if (answer.wait_for(callTimeout) == std::future_status::ready)
            return answer.get();
        g_cancellable_cancel(call->cancellable.get());
        return late;
    }

    Availability checkAvailability(GCancellable* cancellable)
    {
        GError* error = nullptr;
        SecretService* service = connect(cancellable, &error);
        if (!service)
            return {false, "no Secret Service: " + takeError(error)};
        GObjectPtr<SecretCollection> collection(adopt, defaultCollection(service, cancellable, &error));
        if (!collection)
            return {false, error ? takeError(error) : "the Secret Service has no default collection"};
        std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
        if (secret_collection_get_locked(collection.get()))
            return {false, "the default collection " + path + " is locked"};
        return {true, "default collection " + path};
    }

    KeychainStatus add(const std::string& service, const std::string& account, const KeychainBytes& data,
                       const std::string& accessibility, GCancellable* cancellable)
    {
        Matches matches;
        if (KeychainStatus status = lookUp(service, account, matches, cancellable); status != KeychainStatus::success)
            return status;
        if (matches.anyLocked())
            return KeychainStatus::interactionNotAllowed;
        if (matches.anyUnlocked())
            return KeychainStatus::duplicateItem;

        GError* error = nullptr;
        GObjectPtr<SecretCollection> collection(adopt, defaultCollection(service_.get(), cancellable, &error));
        if (!collection)
            return error ? failure(error) : KeychainStatus::notAvailable;
        // The Secret Service may answer an item created in a locked collection with
        // an unlock prompt (gnome-keyring refuses it outright).
        if (secret_collection_get_locked(collection.get()))
            return KeychainStatus::interactionNotAllowed;

        AttributeTable attributes = newAttributes();
        setAttribute(attributes, "service", service);
        setAttribute(attributes, "account", account);
        setAttribute(attributes, "accessibility", accessibility);
        GlibHandle<SecretValue, secret_value_unref> value(secret_value_new(
            data.empty() ? "" : reinterpret_cast<const char*>(data.data()), gssize(data.size()), secretContentType));
        std::string label = service + " (" + account + ")";
        GObjectPtr<SecretItem> item(adopt,
                                    secret_item_create_sync(collection.get(), &genericPasswordSchema, attributes.get(),
                                                            label.c_str(), value.get(), SECRET_ITEM_CREATE_NONE,
                                                            cancellable, &error));
        return item ? KeychainStatus::success : failure(error);
    }

    KeychainQueryResult query(const std::string& service, const std::string& account, GCancellable* cancellable)
    {
        Matches matches;
        if (KeychainStatus status = lookUp(service, account, matches, cancellable); status != KeychainStatus::success)
            return unexpected(status);
        if (!matches.anyUnlocked()) {
            KeychainStatus status =
                matches.anyLocked() ? KeychainStatus::interactionNotAllowed : KeychainStatus::itemNotFound;
            return unexpected(status);
        }

        GError* error = nullptr;
        GObjectPtr<SecretItem> item(adopt,
                                    secret_item_new_for_dbus_path_sync(service_.get(), matches.unlocked.get()[0],
                                                                       SECRET_ITEM_LOAD_SECRET, cancellable, &error));
        if (!item)
            return unexpected(failure(error));
        // No secret means the item was locked after the search.
        GlibHandle<SecretValue, secret_value_unref> value(secret_item_get_secret(item.get()));
        if (!value)
            return unexpected(KeychainStatus::interactionNotAllowed);
        gsize length = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
        AttributeTable attributes(secret_item_get_attributes(item.get()));
        const char* accessibility = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "accessibility"));
        return KeychainItem{KeychainBytes(bytes, bytes + length), accessibility ? accessibility : ""};
    }

    KeychainStatus remove(const std::string& service, const std::string& account, GCancellable* cancellable)
    {
        Matches matches;
        if (KeychainStatus status = lookUp(service, account, matches, cancellable); status != KeychainStatus::success)
            return status;
        // Deleting a locked item would ask to unlock it.
        if (matches.anyLocked())
            return KeychainStatus::interactionNotAllowed;
        if (!matches.anyUnlocked())
            return KeychainStatus::itemNotFound;
        for (GStrv path = matches.unlocked.get(); *path; ++path) {
            GError* error = nullptr;
            if (!secret_service_delete_item_dbus_path_sync(service_.get(), *path, cancellable, &error))
                return failure(error);
        }
        return KeychainStatus::success;
    }

private:
    void drainContext()
    {
        while (g_main_context_iteration(context_.get(), FALSE)) {}
    }

    // A private proxy (not libsecret's process-wide one), opened on first use and
    // dropped after a transport failure so the next call reconnects.
    SecretService* connect(GCancellable* cancellable, GError** error)
    {
        if (!service_)
            service_ =
                GObjectPtr<SecretService>(adopt,
                                          secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                                   SECRET_SERVICE_OPEN_SESSION, cancellable, error));
        return service_.get();
    }

    // A fresh proxy each time, so its Locked property is the service's answer now.
    static SecretCollection* defaultCollection(SecretService* service, GCancellable* cancellable, GError** error)
    {
        GlibText path(secret_service_read_alias_dbus_path_sync(service, "default", cancellable, error));
        if (!path)
            return nullptr;
        return secret_collection_new_for_dbus_path_sync(service, path.get(), SECRET_COLLECTION_NONE, cancellable,
                                                        error);
    }

    // Connects if needed and finds the items with this service and account, unlocked
    // and locked apart; success, or the status to answer.
    KeychainStatus lookUp(const std::string& service, const std::string& account, Matches& matches,
                          GCancellable* cancellable)
    {
        GError* error = nullptr;
        if (!connect(cancellable, &error))
            return unreachable(error);
        AttributeTable attributes = newAttributes();
        setAttribute(attributes, "service", service);
        setAttribute(attributes, "account", account);
        GStrv unlocked = nullptr;
        GStrv locked = nullptr;
        bool searched = secret_service_search_for_dbus_paths_sync(
            service_.get(), &genericPasswordSchema, attributes.get(), cancellable, &unlocked, &locked, &error);
        matches.unlocked.reset(unlocked);
        matches.locked.reset(locked);
        if (!searched)
            return failure(error);
        return KeychainStatus::success;
    }

    static std::string takeError(GError* error) { return describe(GlibError(error).get()); }

    // Maps and logs a failed call; anything but the keyring's own answers drops the
    // connection.
    KeychainStatus failure(GError* error)
    {
        GlibError owned(error);
        KeychainStatus status = statusFor(error);
        if (!error || error->domain != SECRET_ERROR)
            service_.reset();
        if (status == KeychainStatus::ioFailure || status == KeychainStatus::notAvailable)
            std::fprintf(stderr, "keychain: Secret Service call failed: %s\n", describe(error).c_str());
        return status;
    }

    static KeychainStatus unreachable(GError* error)
    {
        std::fprintf(stderr, "keychain: no Secret Service: %s\n", takeError(error).c_str());
        return KeychainStatus::notAvailable;
    }

    // Touched on the queue only.
    GlibHandle<GMainContext, g_main_context_unref> context_;
    GObjectPtr<SecretService> service_;
    SerialQueue queue_{"platform.keychain.secret-service"}; // last: its tasks use the rest
};

SecretServiceKeychain::SecretServiceKeychain() : worker_(std::make_unique<Worker>()) {}

SecretServiceKeychain::~SecretServiceKeychain() = default;

SecretServiceKeychain::Availability SecretServiceKeychain::checkAvailability()
{
    if (!sessionBusAddressKnown())
        return {false, "no session bus"};
    return worker_->perform<Availability>(
        [](Worker& worker, GCancellable* cancellable) { return worker.checkAvailability(cancellable); },
        {false, "no Secret Service answered in time"});
}

KeychainStatus SecretServiceKeychain::addItem(const std::string& service, const std::string& account,
                                              std::span<const std::uint8_t> data, const std::string& accessibility)
{
    return worker_->perform<KeychainStatus>(
        [service, account, data = KeychainBytes(data.begin(), data.end()), accessibility](Worker& worker,
                                                                                          GCancellable* cancellable) {
            return worker.add(service, account, data, accessibility, cancellable);
        },
        KeychainStatus::notAvailable);
}

KeychainQueryResult SecretServiceKeychain::queryItem(const std::string& service, const std::string& account)
{
    return worker_->perform<KeychainQueryResult>(
        [service, account](Worker& worker, GCancellable* cancellable) {
            return worker.query(service, account, cancellable);
        },
        unexpected(KeychainStatus::notAvailable));
}

KeychainStatus SecretServiceKeychain::removeItem(const std::string& service, const std::string& account)
{
    return worker_->perform<KeychainStatus>(
        [service, account](Worker& worker, GCancellable* cancellable) {
            return worker.remove(service, account, cancellable);
        },
        KeychainStatus::notAvailable);
}

} // namespace platform
