/*
 * Turns an encrypted checksum into base64 text of its plain bytes: decode, load the key, decrypt,
 * encode. A step that yields nothing goes through failWith, which logs a specific line and throws
 * the local ChecksumFailure. decryptChecksum catches that, logs a closing line and throws
 * CustomError instead, so the local type does not leave this code.
 */
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"

#include "Platform/Text/Base64.h"
#include "TidewellKeelsonUpdater/Core/CustomError.h"
#include "TidewellKeelsonUpdater/Crypto/RSAPublicKey.h"

#include <stdexcept>

namespace tidewell {

namespace {

// A failed step: its description goes into the closing "decryptChecksum fail: " line.
struct ChecksumFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Never returns, which is why decrypted may dereference each optional right after its check.
[[noreturn]] void failWith(Logger& logger, std::string_view line, const char* description)
{
    logger.error(line);
    throw ChecksumFailure(description);
}

std::string decrypted(std::string_view checksum, std::string_view publicKey, Logger& logger)
{
    const char* cannotDecode = CustomError(CustomError::Kind::cannotDecode).description();
    auto encrypted = platform::Base64::decode(checksum);
    if (!encrypted)
        failWith(logger, "Cannot decode checksum as base64: " + std::string(checksum), cannotDecode);
    if (encrypted->empty())
        failWith(logger, "Decoded checksum is empty", cannotDecode);
    auto key = RSAPublicKey::load(publicKey);
    if (!key)
        failWith(logger, "The public key is not a valid RSA Public key", cannotDecode);
    auto plain = key->decrypt(*encrypted);
    if (!plain)
        failWith(logger, "decryptChecksum fail", "Failed to decrypt session key data");
    // Base64 here, while calcChecksum gives hexadecimal: the same bytes look different in the two
    // results.
    return platform::Base64::encode(*plain);
}

} // namespace

std::string CryptoCipher::decryptChecksum(std::string_view checksum, std::string_view publicKey, Logger& logger)
{
    if (publicKey.empty()) {
        logger.info("No encryption set (public key) ignored");
        return std::string(checksum);
    }
    // Only ChecksumFailure is translated; another exception, such as a failed allocation, passes
    // through unchanged.
    try {
        return decrypted(checksum, publicKey, logger);
    } catch (const ChecksumFailure& failure) {
        logger.error(std::string("decryptChecksum fail: ") + failure.what());
        throw CustomError(CustomError::Kind::cannotDecode);
    }
}

} // namespace tidewell
