#pragma once

// Bundle records kept in the user-defaults store: the data under a key is the
// record's persisted JSON text (BundleRecordJson.h).

#include "Platform/Base/Result.h"
#include "Platform/Store/UserDefaults.h"
#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"

#include <string>
#include <string_view>

namespace tidewell {

enum class ObjectSavableError {
    unableToEncode, // the record has no JSON form
    noValue, // nothing, or no data, stored under the key
    unableToDecode, // the data is not a record's JSON text
    checksum, // a downloaded bundle's checksum did not match
};

std::string_view describe(ObjectSavableError error);

// Writes the record's data under `key`; the error when it cannot be encoded (and
// nothing was written).
platform::Result<void, ObjectSavableError> saveObject(platform::UserDefaults& defaults, const std::string& key,
                                                      const BundleInfo& record);
platform::Result<BundleInfo, ObjectSavableError> loadObject(const platform::UserDefaults& defaults,
                                                            const std::string& key);

} // namespace tidewell
