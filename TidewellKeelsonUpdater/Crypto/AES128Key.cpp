/*
 * Decrypts a whole buffer in memory through OpenSSL's EVP calls, which must run as init, update,
 * final. The status is carried from step to step, so the first failure skips the rest and a single
 * check turns it into nullopt.
 */
#include "TidewellKeelsonUpdater/Crypto/AES128Key.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <string>

namespace tidewell {

namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

} // namespace

std::optional<platform::Bytes> AES128Key::decrypt(std::span<const std::uint8_t> data, Logger& logger) const
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    platform::Bytes plain;
    // EVP takes the length as an int, so a larger input is refused before the cast below could
    // change it.
    if (!context || data.size() > static_cast<std::size_t>(INT_MAX)) {
        logger.error("Failed to allocate memory for AES decryption");
        return std::nullopt;
    }
    // One spare block, as EVP may need it: 32 bytes of input get a 48-byte buffer.
    plain.resize(data.size() + iv_.size());
    int written = 0;
    int finalWritten = 0;
    // EVP pads with PKCS#7 by default and checks the padding in the final step.
    int status = EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key_.data(), iv_.data());
    if (status == 1)
        status = EVP_DecryptUpdate(context.get(), plain.data(), &written, data.data(), static_cast<int>(data.size()));
    if (status == 1)
        status = EVP_DecryptFinal_ex(context.get(), plain.data() + written, &finalWritten);
    if (status != 1) {
        logger.error("AES decryption failed with status: " + std::to_string(status));
        return std::nullopt;
    }
    // Drops the spare room and the padding: 32 bytes in with 5 of padding leave 16 + 11 = 27.
    plain.resize(static_cast<std::size_t>(written + finalWritten));
    return plain;
}

} // namespace tidewell
