#pragma once

// A session's AES-128 key with its initialisation vector, for archives the update
// server encrypted in CBC mode with PKCS#7 padding.

#include "Platform/Store/PropertyValue.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tidewell {

class AES128Key {
public:
    using Block = std::array<std::uint8_t, 16>;

    AES128Key(const Block& iv, const Block& key) : iv_(iv), key_(key) {}

    // The plain bytes; nullopt (after an error line) when the cipher refuses them:
    // a length that is not whole blocks, or padding that does not check out.
    std::optional<platform::Bytes> decrypt(std::span<const std::uint8_t> data, Logger& logger) const;

private:
    Block iv_;
    Block key_;
};

} // namespace tidewell
