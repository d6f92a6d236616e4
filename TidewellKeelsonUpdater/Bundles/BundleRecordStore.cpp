/*
 * Saves and loads bundle records as bytes in user defaults, using the JSON form as the data. The
 * coding functions report failure by throwing; here each CodingError becomes an ObjectSavableError
 * result, and its details are dropped. Other exceptions pass through.
 */
#include "TidewellKeelsonUpdater/Bundles/BundleRecordStore.h"

#include "TidewellKeelsonUpdater/Bundles/BundleRecordJson.h"

namespace tidewell {

std::string_view describe(ObjectSavableError error)
{
    switch (error) {
    case ObjectSavableError::unableToEncode:
        return "Unable to encode object into data";
    case ObjectSavableError::noValue:
        return "No data object found for the given key";
    case ObjectSavableError::unableToDecode:
        return "Unable to decode object into given type";
    case ObjectSavableError::checksum:
        return "Checksum failed";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

platform::Result<void, ObjectSavableError> saveObject(platform::UserDefaults& defaults, const std::string& key,
                                                      const BundleInfo& record)
{
    std::string json;
    try {
        // Encoding finishes before the store is touched, so a failure leaves any earlier record
        // under the key as it was.
        json = encodeBundleRecord(record);
    } catch (const keelson::CodingError&) {
        return platform::unexpected(ObjectSavableError::unableToEncode);
    }
    defaults.set(key, platform::Bytes(json.begin(), json.end()));
    return {};
}

platform::Result<BundleInfo, ObjectSavableError> loadObject(const platform::UserDefaults& defaults,
                                                            const std::string& key)
{
    std::optional<platform::Bytes> data = defaults.bytes(key);
    if (!data)
        return platform::unexpected(ObjectSavableError::noValue);
    try {
        // The view borrows the local data, which outlives the call; the returned record owns its
        // strings.
        return decodeBundleRecord(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    } catch (const keelson::CodingError&) {
        return platform::unexpected(ObjectSavableError::unableToDecode);
    }
}

} // namespace tidewell
