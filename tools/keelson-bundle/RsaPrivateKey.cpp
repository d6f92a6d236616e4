/*
 * Makes or reads the studio's RSA key, writes its two halves as PEM text and runs the private-key
 * operation on short byte strings. generate() and load() are the two ways in; both hand the raw
 * OpenSSL key to an object that frees it, and the other methods only borrow it. OpenSSL failures
 * leave as input/output ToolErrors, worded from the library's error queue.
 */
#include "tools/keelson-bundle/RsaPrivateKey.h"

#include "tools/keelson-bundle/ToolError.h"

#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>

namespace bundletool {

namespace {

std::string openSslReason()
{
    // Takes the oldest queued error, usually the root cause, and drops the rest so that a later
    // failure cannot report a stale reason.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Refuses to ask for a passphrase: the tool runs in scripts, never at a prompt.
int noPassphrase(char*, int, int, void*) { return 0; }

} // namespace

RsaPrivateKey RsaPrivateKey::generate()
{
    EVP_PKEY* key = EVP_RSA_gen(bits);
    if (!key)
        inputOutputError("cannot generate an RSA key: " + openSslReason());
    return RsaPrivateKey(key);
}

RsaPrivateKey RsaPrivateKey::load(const std::filesystem::path& file)
{
    std::unique_ptr<FILE, decltype(&std::fclose)> stream(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!stream)
        inputOutputError("cannot open the private key " + file.string());
    // The callback answers with an empty passphrase, so a protected key fails to read here; with
    // no callback OpenSSL would prompt on the terminal and hang a script.
    EVP_PKEY* read = PEM_read_PrivateKey(stream.get(), nullptr, noPassphrase, nullptr);
    if (!read)
        inputOutputError(file.string() + " is not a PEM private key without a passphrase: " + openSslReason());
    // Owned from here on, so the key is freed when one of the checks below throws.
    RsaPrivateKey key(read);
    if (!EVP_PKEY_is_a(read, "RSA"))
        inputOutputError(file.string() + " is not an RSA key");
    if (EVP_PKEY_get_bits(read) != bits)
        inputOutputError(file.string() + " is a " + std::to_string(EVP_PKEY_get_bits(read)) +
                         "-bit key; devices read 2048-bit keys only");
    return key;
}

std::string RsaPrivateKey::encoded(int selection, const char* structure) const
{
    std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> encoder(
        OSSL_ENCODER_CTX_new_for_pkey(key_.get(), selection, "PEM", structure, nullptr), OSSL_ENCODER_CTX_free);
    unsigned char* data = nullptr;
    std::size_t length = 0;
    // With data still null the encoder allocates the buffer itself, so it is copied and then given
    // back with OPENSSL_free, not delete or free.
    if (!encoder || OSSL_ENCODER_to_data(encoder.get(), &data, &length) != 1)
        inputOutputError("cannot write the key as PEM: " + openSslReason());
    std::string text(reinterpret_cast<char*>(data), length);
    OPENSSL_free(data);
    return text;
}

std::string RsaPrivateKey::privatePem() const { return encoded(EVP_PKEY_KEYPAIR, "PrivateKeyInfo"); }

// For RSA, "type-specific" is the PKCS#1 layout. "SubjectPublicKeyInfo" would write "BEGIN PUBLIC
// KEY", which publicKeyText() refuses.
std::string RsaPrivateKey::publicPem() const { return encoded(EVP_PKEY_PUBLIC_KEY, "type-specific"); }

// Type-1 padding takes at least 11 bytes of the 256-byte block, which leaves 256 - 11 = 245 for
// data; longer input makes the signing fail and throws.
platform::Bytes RsaPrivateKey::privateEncrypt(std::span<const std::uint8_t> data) const
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
    // The first sign call has no output buffer and only reports the room needed; the second one
    // signs and sets length to the bytes really written.
    std::size_t length = 0;
    // No digest is set: the bytes themselves are padded and raised to the private exponent.
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(context.get(), nullptr, &length, data.data(), data.size()) != 1)
        inputOutputError("cannot sign with the private key: " + openSslReason());
    platform::Bytes result(length);
    if (EVP_PKEY_sign(context.get(), result.data(), &length, data.data(), data.size()) != 1)
        inputOutputError("cannot sign with the private key: " + openSslReason());
    result.resize(length);
    return result;
}

} // namespace bundletool
