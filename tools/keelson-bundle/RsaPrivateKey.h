#pragma once

// The studio's RSA key. Devices undo every value made here with the public key
// alone (c^e mod n, then PKCS#1 v1.5 type-1 padding removed, over 256-byte blocks),
// so the private key "encrypts" by signing raw bytes with type-1 padding, and only
// 2048-bit keys are accepted.

#include "Platform/Store/PropertyValue.h"

#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace bundletool {

class RsaPrivateKey {
public:
    static constexpr int bits = 2048;

    static RsaPrivateKey generate();
    // PKCS#8 or traditional PEM; throws ToolError for an unreadable file, a key
    // that is not RSA, not 2048 bits or protected by a passphrase.
    static RsaPrivateKey load(const std::filesystem::path& file);

    // PKCS#8 ("BEGIN PRIVATE KEY").
    std::string privatePem() const;
    // PKCS#1 ("BEGIN RSA PUBLIC KEY"), the form devices read.
    std::string publicPem() const;

    // The private-key operation with type-1 padding over at most 245 bytes.
    platform::Bytes privateEncrypt(std::span<const std::uint8_t> data) const;

private:
    struct KeyDeleter {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    explicit RsaPrivateKey(EVP_PKEY* key) : key_(key) {}

    std::string encoded(int selection, const char* structure) const;

    std::unique_ptr<EVP_PKEY, KeyDeleter> key_;
};

} // namespace bundletool
