#include "TidewellKeelsonUpdater/Download/ArchiveVerification.h"

#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"

namespace tidewell {

bool archiveChecksumMatches(const BundleInfo& bundle, std::string_view answerChecksum, std::string_view publicKey,
                            Logger& logger)
{
    std::string expected = CryptoCipher::decryptChecksum(answerChecksum, publicKey, logger);
    return !expected.empty() && bundle.getChecksum() == expected;
}

} // namespace tidewell
