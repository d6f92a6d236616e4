#pragma once

// The update server's side of encrypted bundles, with real keys: an RSA key pair
// (the public half goes to the updater as PEM text), archives encrypted with a
// fresh AES-128 key in CBC mode with PKCS#7 padding, and the session key and
// checksum the server encrypts with its private key.

#include "Platform/Text/Base64.h"

#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace testing_support {

class UpdateServerKey {
public:
    UpdateServerKey() : key_(EVP_RSA_gen(2048), EVP_PKEY_free)
    {
        if (!key_)
            throw std::runtime_error("no RSA key");
    }

    // "RSA PUBLIC KEY" (PKCS#1) with "type-specific", "PUBLIC KEY" with "SubjectPublicKeyInfo".
    std::string publicKeyPem(const char* structure = "type-specific") const
    {
        std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> encoder(
            OSSL_ENCODER_CTX_new_for_pkey(key_.get(), EVP_PKEY_PUBLIC_KEY, "PEM", structure, nullptr),
            OSSL_ENCODER_CTX_free);
        unsigned char* data = nullptr;
        std::size_t length = 0;
        if (!encoder || OSSL_ENCODER_to_data(encoder.get(), &data, &length) != 1)
            throw std::runtime_error("cannot encode the public key");
        std::string text(reinterpret_cast<char*>(data), length);
        OPENSSL_free(data);
        return text;
    }

    // The private-key operation with PKCS#1 v1.5 type-1 padding over raw bytes.
    platform::Bytes privateEncrypt(const platform::Bytes& data) const
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                            EVP_PKEY_CTX_free);
        std::size_t length = 0;
        if (EVP_PKEY_sign_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_sign(context.get(), nullptr, &length, data.data(), data.size()) != 1)
            throw std::runtime_error("cannot sign");
        platform::Bytes result(length);
        if (EVP_PKEY_sign(context.get(), result.data(), &length, data.data(), data.size()) != 1)
            throw std::runtime_error("cannot sign");
        result.resize(length);
        return result;
    }

    // "<IV in base64>:<the AES key encrypted with the private key, in base64>".
    std::string sessionKey(const platform::Bytes& iv, const platform::Bytes& aesKey) const
    {
        return platform::Base64::encode(iv) + ":" + platform::Base64::encode(privateEncrypt(aesKey));
    }

    // The checksum field of an update answer for an archive whose SHA-256 is this
    // lower-case hexadecimal text: its bytes read as base64, encrypted.
    std::string encryptedChecksum(const std::string& hexChecksum) const
    {
        auto bytes = platform::Base64::decode(hexChecksum);
        if (!bytes)
            throw std::runtime_error("not base64: " + hexChecksum);
        return platform::Base64::encode(privateEncrypt(*bytes));
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

struct EncryptedArchive {
    std::string bytes;
    platform::Bytes iv;
    platform::Bytes aesKey;
};

inline platform::Bytes randomBytes(std::size_t count)
{
    platform::Bytes bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes");
    return bytes;
}

inline std::string aes128CbcEncrypt(const std::string& plain, const platform::Bytes& key, const platform::Bytes& iv)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string cipher(plain.size() + 16, '\0');
    int written = 0;
    int last = 0;
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &last) != 1)
        throw std::runtime_error("cannot encrypt");
    cipher.resize(static_cast<std::size_t>(written + last));
    return cipher;
}

inline EncryptedArchive encryptWithFreshKey(const std::string& plain)
{
    EncryptedArchive archive{{}, randomBytes(16), randomBytes(16)};
    archive.bytes = aes128CbcEncrypt(plain, archive.aesKey, archive.iv);
    return archive;
}

} // namespace testing_support
