/*
 * Decoding goes from the cheapest answer to the dearest: decompress settles empty input and
 * streams it recognises by their outer bytes itself, and hands everything else to decodeStream.
 * That method feeds the whole input to libbrotli at once and collects the output one buffer at a
 * time. Both return an empty value only on failure, so a present but empty result is a valid empty
 * file.
 */
#include "TidewellKeelsonUpdater/Download/BrotliDecoder.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace tidewell {

namespace {

constexpr std::size_t outputBufferSize = 65536;
constexpr std::size_t quotedBytes = 32;
constexpr std::array<std::uint8_t, 3> emptyStream{0x1B, 0x00, 0x06};
constexpr std::array<std::uint8_t, 3> storedHead{0x0B, 0x02, 0x80};
constexpr std::uint8_t lastEmptyMetaBlock = 0x03;

bool startsWith(std::span<const std::uint8_t> data, const std::array<std::uint8_t, 3>& head)
{
    return data.size() >= head.size() && std::equal(head.begin(), head.end(), data.begin());
}

// Bytes 0B and 02 come out as "0b 02"; no more than quotedBytes of them are quoted, which keeps
// the log line short however long the input is.
std::string firstBytesInHex(std::span<const std::uint8_t> data)
{
    std::string text;
    for (std::uint8_t byte : data.first(std::min(data.size(), quotedBytes))) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        if (!text.empty())
            text += ' ';
        text += digits;
    }
    return text;
}

std::string statusText(BrotliDecoderErrorCode code)
{
    return std::string(BrotliDecoderErrorString(code)) + " (" + std::to_string(static_cast<int>(code)) + ")";
}

} // namespace

std::optional<platform::Bytes> BrotliDecoder::decompress(std::span<const std::uint8_t> data, const std::string& name,
                                                         Logger& logger)
{
    if (data.empty())
        return platform::Bytes{};
    if (data.size() == emptyStream.size() && startsWith(data, emptyStream))
        return platform::Bytes{};
    // More than three bytes guarantees that begin + 3 does not pass end - 1. For 0B 02 80 61 62 63
    // 03 the result is 61 62 63; for 0B 02 80 03 it is empty.
    if (data.size() > 3 && (startsWith(data, emptyStream) || startsWith(data, storedHead)) &&
        data.back() == lastEmptyMetaBlock)
        return platform::Bytes(data.begin() + 3, data.end() - 1);
    return decodeStream(data, name, logger);
}

std::optional<platform::Bytes> BrotliDecoder::decodeStream(std::span<const std::uint8_t> data, const std::string& name,
                                                           Logger& logger)
{
    if (data.data() == nullptr) {
        logger.error("Error: Failed to get base address for " + name);
        return std::nullopt;
    }
    // The state is freed on each return below, and also when growing the output throws.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) {
        logger.error("Error: Failed to initialize Brotli stream for " + name + ". Status: out of memory");
        return std::nullopt;
    }

    platform::Bytes output;
    std::array<std::uint8_t, outputBufferSize> buffer;
    const std::uint8_t* next = data.data();
    std::size_t available = data.size();
    BrotliDecoderResult result;
    do {
        std::uint8_t* out = buffer.data();
        std::size_t room = buffer.size();
        // The call moves next and out forward and lowers available and room, so input resumes
        // where it stopped while out and room start afresh each pass. The bytes from the buffer's
        // start up to out are what this pass produced; 150,000 bytes of output take at least three
        // passes.
        result = BrotliDecoderDecompressStream(state.get(), &available, &next, &room, &out, nullptr);
        output.insert(output.end(), buffer.data(), out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);

    // The error code lives in the decoder state, so it is read before the state goes.
    if (result == BROTLI_DECODER_RESULT_ERROR) {
        logger.error("Error: Brotli process failed for " + name +
                     ". Status: " + statusText(BrotliDecoderGetErrorCode(state.get())));
        return std::nullopt;
    }
    // Input that ends before the stream does, or goes on after it.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available != 0) {
        logger.error("Error: Brotli decompression failed for " + name + ". First " +
                     std::to_string(std::min(data.size(), quotedBytes)) + " bytes: " + firstBytesInHex(data));
        return std::nullopt;
    }
    return output;
}

} // namespace tidewell
