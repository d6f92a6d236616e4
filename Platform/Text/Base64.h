#pragma once

// Standard base64 (RFC 4648 section 4: the "+/" alphabet with "=" padding), with a
// strict decoder: the text must be whole groups of four characters from the
// alphabet, padding may only close the last group, and the bits that padding
// leaves over must be zero. Every text the decoder accepts is therefore exactly
// what encode() gives for the decoded bytes. No white space or line breaks.

#include "Platform/Store/PropertyValue.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class Base64 {
public:
    Base64() = delete;

    static std::string encode(std::span<const std::uint8_t> bytes);
    // nullopt for any text that encode() could not have produced.
    static std::optional<Bytes> decode(std::string_view text);
};

} // namespace platform
