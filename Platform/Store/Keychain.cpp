/*
 * Checks keychain arguments once for every store and picks the store the process uses. The public
 * calls refuse bad text and then pass owned strings to the virtual item functions. The shared
 * keychain is chosen on first use: the Secret Service if it proves usable, otherwise files in a
 * folder. configure() therefore has to come before the first shared() to affect that choice. One
 * mutex guards the choice and the folder.
 */
#include "Platform/Store/Keychain.h"

#include "Platform/Store/detail/FileKeychain.h"
#include "Platform/Store/detail/SecretServiceKeychain.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// Both stores keep the texts as NUL-terminated UTF-8 (Secret Service attributes,
// JSON strings), so anything else is refused up front, the same way by both.
bool isText(std::string_view text) { return g_utf8_validate_len(text.data(), text.size(), nullptr); }

// An empty account is accepted; an empty service is not.
bool validParameters(std::string_view service, std::string_view account)
{
    return !service.empty() && isText(service) && isText(account);
}

struct SharedKeychain {
    std::mutex mutex;
    std::unique_ptr<Keychain> keychain;
    std::filesystem::path fileStoreFolder;
};

SharedKeychain& sharedKeychain()
{
    // Built on the first call, so it is ready even for code that runs during static
    // initialisation.
    static SharedKeychain state;
    return state;
}

// Used only when the host never called configure().
std::filesystem::path defaultFileStoreFolder()
{
    // With KEELSON_DATA_DIR=/data the folder is /data/Library/Keychain. An empty value counts as
    // unset.
    if (const char* dataDir = std::getenv("KEELSON_DATA_DIR"); dataDir && *dataDir)
        return std::filesystem::path(dataDir) / "Library" / "Keychain";
    const char* program = g_get_prgname();
    return std::filesystem::path(g_get_user_data_dir()) / (program ? program : "App") / "Library" / "Keychain";
}

} // namespace

KeychainStatus Keychain::add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                             std::string_view accessibility)
{
    if (!validParameters(service, account) || !isText(accessibility))
        return KeychainStatus::badParameter;
    return addItem(std::string(service), std::string(account), data, std::string(accessibility));
}

KeychainQueryResult Keychain::query(std::string_view service, std::string_view account)
{
    if (!validParameters(service, account))
        return unexpected(KeychainStatus::badParameter);
    return queryItem(std::string(service), std::string(account));
}

KeychainStatus Keychain::remove(std::string_view service, std::string_view account)
{
    if (!validParameters(service, account))
        return KeychainStatus::badParameter;
    return removeItem(std::string(service), std::string(account));
}

std::unique_ptr<Keychain> Keychain::choose(const std::filesystem::path& fileStoreFolder)
{
    std::string reason;
    // Only the exact value "file" skips the Secret Service; another value is ignored.
    if (const char* forced = std::getenv("KEELSON_KEYCHAIN"); forced && std::string_view(forced) == "file") {
        reason = "KEELSON_KEYCHAIN=file";
    } else {
        auto secretService = std::make_unique<SecretServiceKeychain>();
        SecretServiceKeychain::Availability availability = secretService->checkAvailability();
        if (availability.usable) {
            std::fprintf(stderr, "keychain: using the Secret Service (%s)\n", availability.detail.c_str());
            return secretService;
        }
        // Copied out because availability ends with this block.
        reason = availability.detail;
    }
    std::fprintf(stderr, "keychain: using the file store in %s (%s)\n", fileStoreFolder.c_str(), reason.c_str());
    return std::make_unique<FileKeychain>(fileStoreFolder);
}

Keychain& Keychain::shared()
{
    SharedKeychain& state = sharedKeychain();
    // Held while choosing, so two first callers cannot each create a store. It does not cover
    // later calls on the returned keychain.
    std::lock_guard lock(state.mutex);
    if (!state.keychain)
        state.keychain = choose(state.fileStoreFolder.empty() ? defaultFileStoreFolder() : state.fileStoreFolder);
    return *state.keychain;
}

void Keychain::configure(std::filesystem::path fileStoreFolder)
{
    SharedKeychain& state = sharedKeychain();
    std::lock_guard lock(state.mutex);
    if (state.keychain)
        std::fprintf(stderr, "keychain: configured after first use; the store already chosen stays\n");
    // Stored even after a choice: if useForTesting(nullptr) clears the keychain, the next shared()
    // chooses again with this folder.
    state.fileStoreFolder = std::move(fileStoreFolder);
}

void Keychain::useForTesting(std::unique_ptr<Keychain> keychain)
{
    SharedKeychain& state = sharedKeychain();
    std::lock_guard lock(state.mutex);
    // Destroys the previous keychain, so references that shared() returned earlier must no longer
    // be in use.
    state.keychain = std::move(keychain);
}

} // namespace platform
