#pragma once

#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"

#include <string_view>

namespace tidewell {

// Whether a downloaded archive bundle may become current: its record's checksum
// equals the checksum of the update answer, decrypted with the public key when one
// is configured (the server encrypts the bytes that the lower-case hexadecimal
// SHA-256 is the base64 text of). An empty expected checksum never matches. Throws
// CustomError::Kind::cannotDecode when the answer's checksum cannot be decrypted.
bool archiveChecksumMatches(const BundleInfo& bundle, std::string_view answerChecksum, std::string_view publicKey,
                            Logger& logger);

} // namespace tidewell
