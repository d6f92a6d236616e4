/*
 * Builds a whole WAVE file in memory as a string, computing the tone's samples first because the
 * header states their size.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

namespace testing_support {

// 16-bit mono PCM of a 440 Hz tone behind a canonical 44-byte RIFF header.
inline std::string waveFile(int sampleRate, double seconds)
{
    // Appends the lowest byte first, as RIFF wants: 440 in 2 bytes gives b8 01.
    auto little = [](std::uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i)
            text.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        return text;
    };
    std::string samples;
    const auto count = static_cast<int>(sampleRate * seconds);
    for (int i = 0; i < count; ++i) {
        auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / sampleRate));
        samples += little(static_cast<std::uint16_t>(sample), 2);
    }
    // For 8000 Hz and 0.5 seconds: 4000 samples, 8000 data bytes, a RIFF size of 8036 (the header
    // less its first 8 bytes) and 16000 bytes a second.
    const auto dataSize = static_cast<std::uint32_t>(samples.size());
    return "RIFF" + little(36 + dataSize, 4) + "WAVE" + "fmt " + little(16, 4) + little(1, 2) + little(1, 2) +
        little(sampleRate, 4) + little(sampleRate * 2, 4) + little(2, 2) + little(16, 2) + "data" +
        little(dataSize, 4) + samples;
}

} // namespace testing_support
