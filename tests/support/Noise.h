#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// Bytes that do not compress and cover every byte value, the same on every run.
inline std::string noise(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace testing_support
