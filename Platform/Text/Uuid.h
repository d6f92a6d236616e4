#pragma once

// A universally unique identifier: 16 bytes, written as 8-4-4-4-12 hexadecimal
// digits. random() makes version-4 identifiers (RFC 4122: 122 random bits from the
// system random source, the version and variant bits set).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Uuid {
public:
    using ByteArray = std::array<std::uint8_t, 16>;
    enum class LetterCase { upper, lower };

    explicit Uuid(const ByteArray& bytes) : bytes_(bytes) {}

    static Uuid random();
    // 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits of either case
    // elsewhere; nothing around them (no braces, no "urn:uuid:").
    static std::optional<Uuid> parse(std::string_view text);

    const ByteArray& bytes() const { return bytes_; }
    // Upper case unless asked otherwise.
    std::string toString(LetterCase letterCase = LetterCase::upper) const;

    bool operator==(const Uuid&) const = default;

private:
    ByteArray bytes_;
};

} // namespace platform
