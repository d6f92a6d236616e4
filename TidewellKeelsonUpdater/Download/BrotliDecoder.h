#pragma once

// Brotli (RFC 7932) decompression of manifest files, through libbrotli's streaming
// decoder with a 64 KiB output buffer, plus the shortcuts servers rely on: empty
// input is returned as it is, the three bytes 1B 00 06 are the empty stream, and a
// longer input that starts with 1B 00 06 or 0B 02 80 and ends with 03 is a stored
// stream whose content lies between that head and the last byte.
//
// A failure logs one error line naming `name` and gives nothing.

#include "Platform/Store/PropertyValue.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"

#include <optional>
#include <span>
#include <string>

namespace tidewell {

class BrotliDecoder {
public:
    BrotliDecoder() = delete;

    static std::optional<platform::Bytes> decompress(std::span<const std::uint8_t> data, const std::string& name,
                                                     Logger& logger);

    // The streaming decoder alone, without the shortcuts: input that is not one
    // complete stream (truncated, trailing bytes, malformed, or no bytes at all)
    // fails.
    static std::optional<platform::Bytes> decodeStream(std::span<const std::uint8_t> data, const std::string& name,
                                                       Logger& logger);
};

} // namespace tidewell
