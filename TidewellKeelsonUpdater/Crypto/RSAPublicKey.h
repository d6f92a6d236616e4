#pragma once

// The update server's RSA public key: read from PEM text and used to undo the
// server's private-key operation (checksums, session keys). The raw operation is
// c^e mod n followed by removal of PKCS#1 v1.5 type-1 padding when present.

#include "Platform/Store/PropertyValue.h"

#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tidewell {

struct BignumDeleter {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumDeleter>;

// A modulus and a public exponent, both unsigned. The modulus is never zero.
class ManualRSAPublicKey {
public:
    // Null when the modulus is zero: such a key decrypts nothing.
    static std::optional<ManualRSAPublicKey> fromBigEndian(std::span<const std::uint8_t> modulus,
                                                           std::span<const std::uint8_t> exponent);

    const BIGNUM* modulus() const { return modulus_.get(); }
    const BIGNUM* exponent() const { return exponent_.get(); }

    // m = c^e mod n as a block of at least 256 bytes (zeros in front), without its
    // type-1 padding when the block has one; nullopt when the arithmetic fails.
    std::optional<platform::Bytes> decrypt(std::span<const std::uint8_t> data) const;

private:
    ManualRSAPublicKey(Bignum modulus, Bignum exponent) : modulus_(std::move(modulus)), exponent_(std::move(exponent))
    {
    }

    Bignum modulus_;
    Bignum exponent_;
};

class RSAPublicKey {
public:
    static constexpr std::uint32_t fallbackExponent = 65537;

    // Takes PEM text of the PKCS#1 form ("RSA PUBLIC KEY") or, read leniently, any
    // other base64 body (an X.509 "PUBLIC KEY" becomes a key whose modulus is its
    // whole body, which matches nothing). nullopt when the body is not base64 or
    // gives a zero modulus.
    static std::optional<RSAPublicKey> load(std::string_view text);

    const ManualRSAPublicKey& key() const { return key_; }
    std::optional<platform::Bytes> decrypt(std::span<const std::uint8_t> data) const { return key_.decrypt(data); }

private:
    explicit RSAPublicKey(ManualRSAPublicKey key) : key_(std::move(key)) {}

    ManualRSAPublicKey key_;
};

// The number's big-endian bytes, without leading zeros (none for zero).
platform::Bytes bigEndianBytes(const BIGNUM* number);

} // namespace tidewell
