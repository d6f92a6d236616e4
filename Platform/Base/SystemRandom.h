#pragma once

// Random bytes and numbers from the kernel's random source (getrandom(2)), for
// identifiers and names that must not be guessable or collide.

#include "Platform/Store/PropertyValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace platform {

class SystemRandom {
public:
    SystemRandom() = delete;

    // Fills the whole buffer. The process stops if the kernel has no random source.
    static void fill(std::span<std::uint8_t> buffer);
    static Bytes bytes(std::size_t count);

    // A number in [0, upperBound), every value equally likely: 32-bit draws from the
    // top partial range are rejected and redrawn instead of being folded in by the
    // modulo. upperBound 0 throws std::invalid_argument.
    static std::uint32_t uniform(std::uint32_t upperBound);

    // The same, drawing from the given source; lets the rejection be tested.
    using ByteSource = std::function<void(std::span<std::uint8_t>)>;
    static std::uint32_t uniform(std::uint32_t upperBound, const ByteSource& source);
};

} // namespace platform
