#pragma once

// The keychain as a private file: one JSON store, <folder>/keychain.json, holding
// every item (its data as PropertyValueJson bytes, {"$data": "<base64>"}), rewritten
// atomically on each change. Used when no Secret Service can be used without
// prompting (headless machines, CI, a locked keyring). One process owns a store at
// a time; items are cached in memory.

#include "Platform/Store/Keychain.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace platform {

class FileKeychain final : public Keychain {
public:
    static constexpr const char* storeFileName = "keychain.json";

    // The store's contents, keyed by service and account.
    struct Entry {
        KeychainBytes data;
        std::string accessibility;
    };
    using Key = std::pair<std::string, std::string>;
    using Items = std::map<Key, Entry>;

    // Creates the folder if needed and reads the store. The folder is made 0700 and
    // the store 0600; looser modes are tightened and reported on stderr. A folder
    // or store owned by another user, or a store that is not a regular file, is
    // refused: every call then answers ioFailure. A store that does not parse is
    // moved aside (keychain.json.corrupt-<time>) and the keychain starts empty.
    explicit FileKeychain(std::filesystem::path folder);

    std::string_view backendName() const override { return "file"; }

protected:
    KeychainStatus addItem(const std::string& service, const std::string& account, std::span<const std::uint8_t> data,
                           const std::string& accessibility) override;
    KeychainQueryResult queryItem(const std::string& service, const std::string& account) override;
    KeychainStatus removeItem(const std::string& service, const std::string& account) override;

private:
    bool open();
    // Writes the items as the new store; the cache changes only when this succeeds.
    KeychainStatus commit(Items items);

    std::mutex mutex_;
    const std::filesystem::path folder_;
    bool usable_ = false;
    Items items_;
};

} // namespace platform
