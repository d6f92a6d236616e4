// Brotli decompression of arbitrary bytes: whatever the input, it ends with data or
// nothing, and data it gives back survives a round trip through the real encoder.

#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Download/BrotliDecoder.h"

#include <brotli/encode.h>

#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static tidewell::Logger& logger = []() -> tidewell::Logger& {
        static tidewell::Logger quiet("fuzz");
        quiet.setLevel(tidewell::LogLevel::silent);
        return quiet;
    }();
    auto decoded = tidewell::BrotliDecoder::decompress(std::span(data, size), "fuzz.br", logger);
    if (!decoded)
        return 0;

    platform::Bytes encoded(BrotliEncoderMaxCompressedSize(decoded->size()));
    std::size_t encodedSize = encoded.size();
    if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, decoded->size(), decoded->data(),
                               &encodedSize, encoded.data()))
        std::abort();
    encoded.resize(encodedSize);
    if (tidewell::BrotliDecoder::decodeStream(encoded, "again.br", logger) != decoded)
        std::abort();
    return 0;
}
