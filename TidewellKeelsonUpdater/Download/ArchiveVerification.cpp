#include "TidewellKeelsonUpdater/Download/ArchiveVerification.h"

#include "TidewellKeelsonUpdater/Core/CustomError.h"

#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"

namespace tidewell {

bool archiveChecksumMatches(const BundleInfo& bundle, std::string_view answerChecksum, std::string_view publicKey,
                            Logger& logger)
{
    std::string expected = CryptoCipher::decryptChecksum(answerChecksum, publicKey, logger);
    return !expected.empty() && bundle.getChecksum() == expected;
}

std::optional<std::string> answerChecksumMismatch(const BundleInfo& bundle, const AppVersion& answer,
                                                  std::string_view publicKey, Logger& logger)
{
    std::string expected = CryptoCipher::decryptChecksum(answer.checksum, publicKey, logger);
    // A manifest's files are signed only through its session key: without one its
    // hashes are plain, and a signed checksum taken from another answer would let
    // any files through on a device that trusts signed bundles only.
    if (answer.manifest && !publicKey.empty() && answer.sessionKey.value_or("").empty()) {
        logger.error("A manifest without a session key has unsigned file hashes: refused with a public key set");
        throw CustomError(CustomError::Kind::cannotDecode);
    }
    if (answer.manifest || (!expected.empty() && bundle.getChecksum() == expected))
        return std::nullopt;
    return expected;
}

} // namespace tidewell
