/*
 * Decrypts the checksum an answer carries and compares it with the bundle's own.
 */
#include "TidewellKeelsonUpdater/ArchiveVerification.h"

#include "TidewellKeelsonUpdater/CryptoCipher.h"

namespace tidewell {

bool archiveChecksumMatches(const BundleInfo& bundle, std::string_view answerChecksum, std::string_view publicKey,
                            Logger& logger)
{
    std::string expected = CryptoCipher::decryptChecksum(answerChecksum, publicKey, logger);
    // An empty expected text is refused first, since a builtin record's checksum also reads as
    // empty.
    return !expected.empty() && bundle.getChecksum() == expected;
}

} // namespace tidewell
