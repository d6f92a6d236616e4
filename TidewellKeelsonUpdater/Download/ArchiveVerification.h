#pragma once

#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Server/AppVersion.h"

#include <optional>
#include <string>
#include <string_view>

namespace tidewell {

// Whether a downloaded archive bundle may become current: its record's checksum
// equals the checksum of the update answer, decrypted with the public key when one
// is configured (the server encrypts the bytes that the lower-case hexadecimal
// SHA-256 is the base64 text of). An empty expected checksum never matches. Throws
// CustomError::Kind::cannotDecode when the answer's checksum cannot be decrypted.
bool archiveChecksumMatches(const BundleInfo& bundle, std::string_view answerChecksum, std::string_view publicKey,
                            Logger& logger);

// The update cycle's check of a bundle against the answer that offered it. The
// answer's checksum is decrypted first, for a manifest answer too: with a public
// key configured a manifest answer needs an encrypted checksum, though its bundle
// was checked file by file as it was built, and a session key, without which its
// file hashes were not signed (CustomError::Kind::cannotDecode). Throws as
// archiveChecksumMatches; the
// expected checksum when an archive bundle does not match it, nullopt when the
// bundle passes.
std::optional<std::string> answerChecksumMismatch(const BundleInfo& bundle, const AppVersion& answer,
                                                  std::string_view publicKey, Logger& logger);

} // namespace tidewell
