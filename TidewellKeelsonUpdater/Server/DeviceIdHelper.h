#pragma once

// The device identifier the update server sees: a lower-case UUID kept in the
// keychain so it survives reinstalling the app's data, taken over from the older
// "appUUID" user default when there is one.

#include <string>
#include <string_view>

namespace platform {
class Keychain;
class UserDefaults;
} // namespace platform

namespace tidewell {

class DeviceIdHelper {
public:
    static constexpr std::string_view keychainService = "app.tidewell.updater";
    static constexpr std::string_view keychainAccount = "deviceId";
    static constexpr std::string_view keychainAccessibility = "afterFirstUnlockThisDeviceOnly";
    // Read as an older source of the identifier, never written.
    static constexpr const char* legacyDefaultsKey = "appUUID";

    DeviceIdHelper() = delete;

    // Over the shared keychain and the standard user defaults.
    static std::string getOrCreateDeviceId();
    // The keychain item's text when it has one; else "appUUID" or a new random UUID,
    // saved in the keychain. When saving fails the identifier still holds for this run.
    static std::string getOrCreateDeviceId(platform::Keychain& keychain, const platform::UserDefaults& defaults);
};

} // namespace tidewell
