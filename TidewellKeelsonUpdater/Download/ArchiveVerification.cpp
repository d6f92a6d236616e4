#include "TidewellKeelsonUpdater/Download/ArchiveVerification.h"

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
    if (answer.manifest || (!expected.empty() && bundle.getChecksum() == expected))
        return std::nullopt;
    return expected;
}

} // namespace tidewell
