#pragma once

// The keychain in the desktop's Secret Service (gnome-keyring and the like), through
// libsecret. Items live in the default collection under the schema
// "org.keelson.Keychain.GenericPassword" with the attributes service, account and
// accessibility; the data is the secret, as application/octet-stream.
//
// Nothing here prompts: a locked collection or item answers interactionNotAllowed
// instead of asking to unlock it. Every libsecret call runs on one worker thread of
// this object, which owns the main context its D-Bus proxies are bound to, so the
// caller's thread (the main thread included) never iterates a context for
// libsecret. A caller waits at most callTimeout; past it the call is cancelled and
// answers notAvailable.

#include "Platform/Store/Keychain.h"

#include <chrono>
#include <memory>
#include <string>

namespace platform {

class SecretServiceKeychain final : public Keychain {
public:
    static constexpr const char* schemaName = "org.keelson.Keychain.GenericPassword";
    static constexpr std::chrono::milliseconds callTimeout{2000};

    SecretServiceKeychain();
    ~SecretServiceKeychain() override;
    SecretServiceKeychain(const SecretServiceKeychain&) = delete;
    SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

    struct Availability {
        bool usable = false;
        std::string detail; // why not, or which collection answers
    };
    // Usable when a Secret Service answers on the session bus and its default
    // collection is unlocked. Without a session bus address nothing is contacted.
    Availability checkAvailability();

    std::string_view backendName() const override { return "secret-service"; }

protected:
    KeychainStatus addItem(const std::string& service, const std::string& account, std::span<const std::uint8_t> data,
                           const std::string& accessibility) override;
    KeychainQueryResult queryItem(const std::string& service, const std::string& account) override;
    KeychainStatus removeItem(const std::string& service, const std::string& account) override;

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

} // namespace platform
