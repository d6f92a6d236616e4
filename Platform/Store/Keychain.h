#pragma once

// The keychain: small secrets (a device identifier, say) kept as generic-password
// items, found by service and account, each with an accessibility text stored beside
// it ("afterFirstUnlockThisDeviceOnly", ...). Two backends: the desktop's Secret
// Service (libsecret) when one answers with its default collection unlocked, else a
// private file store in the app's data container. Every call is thread-safe and
// returns within a short time-out; nothing ever prompts the user.

#include "Platform/Base/Result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The phone keychain's well-known status numbers; callers print them in decimal.
enum class KeychainStatus : std::int32_t {
    success = 0,
    itemNotFound = -25300,
    duplicateItem = -25299,
    interactionNotAllowed = -25308, // the keyring is locked; unlocking would need a prompt
    notAvailable = -25291, // no keychain answered in time
    badParameter = -50, // empty service, or a text that is not UTF-8
    ioFailure = -36, // the store could not be read or written
};

constexpr std::int32_t statusCode(KeychainStatus status) { return static_cast<std::int32_t>(status); }

using KeychainBytes = std::vector<std::uint8_t>;

// A stored item: the secret and the accessibility text kept beside it.
struct KeychainItem {
    KeychainBytes data;
    std::string accessibility;
};

// The item found, or the status that says why there is none (never success).
using KeychainQueryResult = Result<KeychainItem, KeychainStatus>;

// The status a query reports, success when it found the item.
inline KeychainStatus statusOf(const KeychainQueryResult& result)
{
    return result ? KeychainStatus::success : result.error();
}

class Keychain {
public:
    virtual ~Keychain() = default;

    // Fails with duplicateItem when an item with this service and account exists.
    KeychainStatus add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                       std::string_view accessibility);
    KeychainQueryResult query(std::string_view service, std::string_view account);
    KeychainStatus remove(std::string_view service, std::string_view account);

    // "file" or "secret-service": which store answers.
    virtual std::string_view backendName() const = 0;

    // The process's keychain, chosen on first use by choose() with the configured
    // folder; the choice is logged on stderr.
    static Keychain& shared();
    // Where the file store lives when the Secret Service is not used, normally
    // <data container>/Library/Keychain. Call before the first shared().
    static void configure(std::filesystem::path fileStoreFolder);
    // Replaces the shared keychain (nullptr: choose again on next use). Only while
    // no other thread uses the keychain.
    static void useForTesting(std::unique_ptr<Keychain> keychain);

    // The Secret Service when one answers on the session bus and its default
    // collection is unlocked; otherwise the file store in the folder. The variable
    // KEELSON_KEYCHAIN=file forces the file store.
    static std::unique_ptr<Keychain> choose(const std::filesystem::path& fileStoreFolder);

protected:
    // Called with parameters already checked.
    virtual KeychainStatus addItem(const std::string& service, const std::string& account,
                                   std::span<const std::uint8_t> data, const std::string& accessibility) = 0;
    virtual KeychainQueryResult queryItem(const std::string& service, const std::string& account) = 0;
    virtual KeychainStatus removeItem(const std::string& service, const std::string& account) = 0;
};

} // namespace platform
