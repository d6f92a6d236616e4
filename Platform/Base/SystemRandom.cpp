#include "Platform/Base/SystemRandom.h"

#include "Platform/Base/Fatal.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace platform {

void SystemRandom::fill(std::span<std::uint8_t> buffer)
{
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // Large requests may come back short, and a signal may interrupt the wait for
        // the pool at boot; both just continue.
        ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fatal("SystemRandom: getrandom failed: " + std::string(std::strerror(errno)));
        }
        filled += static_cast<std::size_t>(got);
    }
}

Bytes SystemRandom::bytes(std::size_t count)
{
    Bytes result(count);
    fill(result);
    return result;
}

std::uint32_t SystemRandom::uniform(std::uint32_t upperBound)
{
    return uniform(upperBound, [](std::span<std::uint8_t> buffer) { fill(buffer); });
}

std::uint32_t SystemRandom::uniform(std::uint32_t upperBound, const ByteSource& source)
{
    if (upperBound == 0)
        throw std::invalid_argument("SystemRandom::uniform needs an upper bound above 0");
    // 2^32 mod upperBound values at the top would make the low results more likely.
    const std::uint64_t range = std::uint64_t{1} << 32;
    const std::uint64_t accepted = range - range % upperBound;
    for (;;) {
        std::uint8_t raw[4];
        source(raw);
        std::uint32_t draw =
            std::uint32_t{raw[0]} << 24 | std::uint32_t{raw[1]} << 16 | std::uint32_t{raw[2]} << 8 | raw[3];
        if (draw < accepted)
            return draw % upperBound;
    }
}

} // namespace platform
