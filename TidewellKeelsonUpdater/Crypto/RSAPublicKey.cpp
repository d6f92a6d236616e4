#include "TidewellKeelsonUpdater/Crypto/RSAPublicKey.h"

#include "Platform/Text/Base64.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace tidewell {

namespace {

using ByteSpan = std::span<const std::uint8_t>;

// The block size of a 2048-bit key: shorter results are padded to it.
constexpr std::size_t blockSize = 256;

constexpr std::array<std::string_view, 4> pemMarkers{
    "-----BEGIN RSA PUBLIC KEY-----",
    "-----END RSA PUBLIC KEY-----",
    "-----BEGIN PUBLIC KEY-----",
    "-----END PUBLIC KEY-----",
};

constexpr std::array<std::uint8_t, 3> fallbackExponentBytes{0x01, 0x00, 0x01};
static_assert(RSAPublicKey::fallbackExponent == 0x010001);

// The base64 body between the armour lines, white space removed.
std::string pemBody(std::string_view text)
{
    std::string body(text);
    for (auto marker : pemMarkers) {
        for (auto at = body.find(marker); at != std::string::npos; at = body.find(marker))
            body.erase(at, marker.size());
    }
    std::erase_if(body, [](unsigned char c) { return std::isspace(c); });
    return body;
}

// Just enough DER for a PKCS#1 RSAPublicKey: SEQUENCE { INTEGER n, INTEGER e }.
class DerReader {
public:
    explicit DerReader(ByteSpan bytes) : bytes_(bytes) {}

    // The SEQUENCE's length is not held against the data: only its two integers count.
    bool readSequenceHeader() { return readTag(0x30) && readLength().has_value(); }

    // An INTEGER's content as an unsigned big-endian number (a leading zero byte,
    // there to keep it positive, does not change its value).
    std::optional<ByteSpan> readInteger()
    {
        if (!readTag(0x02))
            return std::nullopt;
        auto length = readLength();
        if (!length || *length > bytes_.size() - offset_)
            return std::nullopt;
        ByteSpan content = bytes_.subspan(offset_, *length);
        offset_ += *length;
        return content;
    }

private:
    bool readTag(std::uint8_t tag)
    {
        if (offset_ >= bytes_.size() || bytes_[offset_] != tag)
            return false;
        ++offset_;
        return true;
    }

    // Short form (one byte below 0x80) or long form (0x80 + count, then count bytes).
    std::optional<std::size_t> readLength()
    {
        if (offset_ >= bytes_.size())
            return std::nullopt;
        const std::uint8_t first = bytes_[offset_++];
        if (first < 0x80)
            return first;
        const std::size_t count = first & 0x7f;
        if (count == 0 || count > sizeof(std::size_t) || count > bytes_.size() - offset_)
            return std::nullopt;
        std::size_t length = 0;
        for (std::size_t index = 0; index < count; ++index)
            length = (length << 8) | bytes_[offset_++];
        return length;
    }

    ByteSpan bytes_;
    std::size_t offset_ = 0;
};

struct KeyParts {
    ByteSpan modulus;
    ByteSpan exponent;
};

std::optional<KeyParts> readPkcs1(ByteSpan der)
{
    DerReader reader(der);
    if (!reader.readSequenceHeader())
        return std::nullopt;
    auto modulus = reader.readInteger();
    auto exponent = modulus ? reader.readInteger() : std::nullopt;
    if (!exponent)
        return std::nullopt;
    return KeyParts{*modulus, *exponent};
}

// A DER body is read as PKCS#1; anything else of three bytes or more is a modulus
// followed by a three-byte exponent.
std::optional<KeyParts> readKeyParts(ByteSpan body)
{
    if (body.front() == 0x30)
        return readPkcs1(body);
    if (body.size() >= 3)
        return KeyParts{body.first(body.size() - 3), body.last(3)};
    return std::nullopt;
}

Bignum bignumFrom(ByteSpan bytes) { return Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)); }

// Removes PKCS#1 v1.5 type-1 padding (00 01 FF.. 00 data) when the block has it.
platform::Bytes withoutTypeOnePadding(platform::Bytes block)
{
    if (block.size() < 3 || block[0] != 0x00 || block[1] != 0x01)
        return block;
    auto separator = std::find(block.begin() + 2, block.end(), 0x00);
    if (separator == block.end() || separator + 1 == block.end())
        return block;
    return platform::Bytes(separator + 1, block.end());
}

} // namespace

platform::Bytes bigEndianBytes(const BIGNUM* number)
{
    platform::Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return bytes;
}

std::optional<ManualRSAPublicKey> ManualRSAPublicKey::fromBigEndian(ByteSpan modulus, ByteSpan exponent)
{
    Bignum n = bignumFrom(modulus);
    Bignum e = bignumFrom(exponent);
    if (!n || !e || BN_is_zero(n.get()))
        return std::nullopt;
    return ManualRSAPublicKey(std::move(n), std::move(e));
}

std::optional<platform::Bytes> ManualRSAPublicKey::decrypt(ByteSpan data) const
{
    Bignum cipher = bignumFrom(data);
    Bignum message(BN_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
    if (!cipher || !message || !context ||
        !BN_mod_exp(message.get(), cipher.get(), exponent_.get(), modulus_.get(), context.get()))
        return std::nullopt;

    platform::Bytes block = bigEndianBytes(message.get());
    if (block.size() < blockSize)
        block.insert(block.begin(), blockSize - block.size(), 0x00);
    return withoutTypeOnePadding(std::move(block));
}

std::optional<RSAPublicKey> RSAPublicKey::load(std::string_view text)
{
    auto body = platform::Base64::decode(pemBody(text));
    if (!body || body->empty())
        return std::nullopt;
    auto parts = readKeyParts(*body);
    if (!parts)
        parts = KeyParts{*body, fallbackExponentBytes};
    auto key = ManualRSAPublicKey::fromBigEndian(parts->modulus, parts->exponent);
    if (!key)
        return std::nullopt;
    return RSAPublicKey(std::move(*key));
}

} // namespace tidewell
