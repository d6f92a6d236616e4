/*
 * Finds the device identifier or makes one. The search goes from the keychain to the older user
 * default to a random UUID and stops at the first hit. Whatever did not come from the keychain is
 * lower-cased and saved there, so later calls end at the first step once a save has succeeded.
 */
#include "TidewellKeelsonUpdater/Server/DeviceIdHelper.h"

#include "Platform/Store/Keychain.h"
#include "Platform/Store/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Uuid.h"

#include <cstdio>
#include <optional>

namespace tidewell {

namespace {

std::optional<std::string> storedDeviceId(platform::Keychain& keychain)
{
    auto item = keychain.query(DeviceIdHelper::keychainService, DeviceIdHelper::keychainAccount);
    if (!item)
        return std::nullopt;
    std::string text(item->data.begin(), item->data.end());
    // Bytes that are not NUL-free UTF-8 count as no item at all; the caller then picks another
    // identifier, and saveDeviceId replaces the item.
    if (!platform::isNulFreeUtf8(text))
        return std::nullopt;
    return platform::unicodeLowercase(text);
}

void saveDeviceId(platform::Keychain& keychain, const std::string& deviceId)
{
    // Clears the slot so that add does not meet an item under the same service and account, such
    // as one storedDeviceId rejected. The result is ignored because usually nothing is there.
    keychain.remove(DeviceIdHelper::keychainService, DeviceIdHelper::keychainAccount);
    const platform::KeychainBytes data(deviceId.begin(), deviceId.end());
    auto status = keychain.add(DeviceIdHelper::keychainService, DeviceIdHelper::keychainAccount, data,
                               DeviceIdHelper::keychainAccessibility);
    if (status != platform::KeychainStatus::success) {
        std::printf("Failed to save device ID to Keychain: %d\n", static_cast<int>(platform::statusCode(status)));
        std::fflush(stdout);
    }
}

} // namespace

std::string DeviceIdHelper::getOrCreateDeviceId()
{
    return getOrCreateDeviceId(platform::Keychain::shared(), platform::UserDefaults::standard());
}

std::string DeviceIdHelper::getOrCreateDeviceId(platform::Keychain& keychain, const platform::UserDefaults& defaults)
{
    if (auto stored = storedDeviceId(keychain))
        return *stored;
    // An empty default is treated like a missing one and leads to a new UUID.
    std::string deviceId = defaults.string(legacyDefaultsKey).value_or("");
    if (deviceId.empty())
        deviceId = platform::Uuid::random().toString();
    // Applied before saving and returning, so this call gives the same spelling that
    // storedDeviceId will give later.
    deviceId = platform::unicodeLowercase(deviceId);
    saveDeviceId(keychain, deviceId);
    return deviceId;
}

} // namespace tidewell
