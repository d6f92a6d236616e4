/*
 * Decrypts an archive whose AES key arrives RSA-encrypted inside the session key. decryptFileInto
 * first decides whether encryption applies, then decryptInto loads the RSA key, has sessionAesKey
 * recover the AES key with it, and reads, decrypts and writes the file as a whole. A failed step
 * logs its own line through fail and throws DecryptionFailed, which decryptFileInto turns into
 * CustomError.
 */
#include "TidewellKeelsonUpdater/Core/CustomError.h"
#include "TidewellKeelsonUpdater/Crypto/AES128Key.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "TidewellKeelsonUpdater/Crypto/RSAPublicKey.h"

#include "Platform/Store/AtomicFile.h"
#include "Platform/Store/FileContents.h"
#include "Platform/Text/Base64.h"

#include <algorithm>

namespace tidewell {

namespace {

constexpr std::string_view rsaPublicKeyBeginMarker = "-----BEGIN RSA PUBLIC KEY-----";

// A step that failed after its error line; decryptFile closes every one the same way.
struct DecryptionFailed {};

[[noreturn]] void fail(Logger& logger, const std::string& line)
{
    logger.error(line);
    throw DecryptionFailed{};
}

// The caller must have checked for exactly 16 bytes: a longer input would be copied past the
// array, and a shorter one would leave the rest of the block uninitialised.
AES128Key::Block blockOf(const platform::Bytes& bytes)
{
    AES128Key::Block block;
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

AES128Key sessionAesKey(const RSAPublicKey& publicKey, std::string_view ivText, std::string_view keyText,
                        Logger& logger)
{
    auto iv = platform::Base64::decode(ivText);
    if (!iv)
        fail(logger, "Cannot decode sessionKey IV " + std::string(ivText));
    if (iv->size() != 16)
        fail(logger, "IV data has invalid length: " + std::to_string(iv->size()) + ", expected 16");
    auto encryptedKey = platform::Base64::decode(keyText);
    if (!encryptedKey)
        fail(logger, "Cannot decode sessionKey data " + std::string(keyText));
    auto key = publicKey.decrypt(*encryptedKey);
    if (!key)
        fail(logger, "Failed to decrypt session key data");
    if (key->size() != 16)
        fail(logger, "Decrypted session key has invalid length: " + std::to_string(key->size()) + ", expected 16");
    return AES128Key(blockOf(*iv), blockOf(*key));
}

void decryptInto(const std::filesystem::path& file, const std::filesystem::path& destination,
                 std::string_view publicKeyText, std::string_view ivText, std::string_view keyText, Logger& logger)
{
    auto publicKey = RSAPublicKey::load(publicKeyText);
    if (!publicKey)
        fail(logger, "The public key is not a valid RSA Public key");
    // Settled before the file is opened, so a bad session key costs no read of the archive.
    AES128Key aesKey = sessionAesKey(*publicKey, ivText, keyText, logger);

    auto contents = platform::readWholeFile(file);
    if (!contents)
        fail(logger, "Failed to read encrypted data: " + contents.error().message);
    const std::string& encrypted = *contents;
    if (encrypted.empty())
        fail(logger, "Encrypted file data is empty");

    // The encrypted and the plain bytes are both in memory from here on, about twice the archive's
    // size.
    auto plain =
        aesKey.decrypt(std::span(reinterpret_cast<const std::uint8_t*>(encrypted.data()), encrypted.size()), logger);
    if (!plain)
        fail(logger, "Failed to decrypt data");
    // Reached when the input held nothing but padding, such as a single block of 16 padding bytes.
    if (plain->empty())
        fail(logger, "Decrypted data is empty");

    std::string_view plainText(reinterpret_cast<const char*>(plain->data()), plain->size());
    // Comes only after the padding has been checked, so with file and destination the same, a
    // wrong key leaves the encrypted input in place.
    if (auto error = platform::writeFileAtomically(destination, plainText))
        fail(logger, "Error writing decrypted file: " + error->message);
    std::error_code ignored;
    if (!std::filesystem::exists(destination, ignored))
        fail(logger, "File was not created after write");
}

} // namespace

void CryptoCipher::decryptFile(const std::filesystem::path& file, std::string_view publicKey,
                               std::string_view sessionKey, Logger& logger)
{
    // One path can serve as both, because the input is read completely before the write. The
    // result is dropped, so callers cannot tell a skipped file from a decrypted one.
    decryptFileInto(file, file, publicKey, sessionKey, logger);
}

bool CryptoCipher::decryptFileInto(const std::filesystem::path& file, const std::filesystem::path& destination,
                                   std::string_view publicKey, std::string_view sessionKey, Logger& logger)
{
    auto colon = sessionKey.find(':');
    // Exactly one colon: "A:B" splits into "A" and "B", while "AB" and "A:B:C" count as no
    // encryption. Testing for npos first keeps colon + 1 from wrapping round to 0.
    bool twoParts = colon != std::string_view::npos && sessionKey.find(':', colon + 1) == std::string_view::npos;
    if (publicKey.empty() || sessionKey.empty() || !twoParts) {
        logger.info("Encryption not set, no public key or session, ignored");
        return false;
    }
    if (!publicKey.starts_with(rsaPublicKeyBeginMarker)) {
        logger.error("The public key is not a valid RSA Public key");
        return false;
    }
    try {
        decryptInto(file, destination, publicKey, sessionKey.substr(0, colon), sessionKey.substr(colon + 1), logger);
    } catch (const DecryptionFailed&) {
        logger.error("decryptFile fail");
        throw CustomError(CustomError::Kind::cannotDecode);
    }
    return true;
}

} // namespace tidewell
