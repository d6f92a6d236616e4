#pragma once

// One release's encryption: a fresh AES-128 key and IV from the system's random
// source, data encrypted with them in CBC mode with PKCS#7 padding, and the texts a
// device needs to undo it with the studio's public key:
//   session key  "<IV in base64>:<AES key encrypted with the private key, in base64>"
//   checksum     the bytes whose base64 text is the lower-case hexadecimal SHA-256
//                (a device decrypts, base64-encodes and compares the text), encrypted
//                with the private key, in base64.

#include "tools/keelson-bundle/RsaPrivateKey.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace bundletool {

class SessionEncryption {
public:
    using Block = std::array<std::uint8_t, 16>;

    explicit SessionEncryption(const RsaPrivateKey& key);

    const std::string& sessionKeyText() const { return sessionKeyText_; }
    std::string encryptedChecksum(std::string_view sha256Hex) const;

    // A whole piece of data, padded.
    std::string encrypt(std::span<const std::uint8_t> plain) const;

    // The same, a chunk at a time: feed every chunk, then finish() for the padded end.
    class Stream {
    public:
        explicit Stream(const SessionEncryption& session);
        std::string update(std::span<const std::uint8_t> chunk);
        std::string finish();

    private:
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context_;
    };

private:
    const RsaPrivateKey& key_;
    Block iv_;
    Block aesKey_;
    std::string sessionKeyText_;
};

// The file encrypted into another, a chunk at a time (with a progress bar).
void encryptFile(const std::filesystem::path& plain, const std::filesystem::path& encrypted,
                 const SessionEncryption& session);

} // namespace bundletool
