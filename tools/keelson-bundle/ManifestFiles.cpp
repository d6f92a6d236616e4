/*
 * Chooses by file name alone whether a web file travels as a Brotli copy, and makes the compressed
 * bytes in memory. The text test is consulted only when the caller asked for Brotli, while a name
 * ending in ".br" is decided without it.
 */
#include "tools/keelson-bundle/ManifestFiles.h"

#include "tools/keelson-bundle/ToolError.h"

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace bundletool {

namespace {

constexpr std::array<std::string_view, 16> textExtensions{".html", ".htm",         ".js",   ".mjs",  ".cjs", ".css",
                                                          ".json", ".map",         ".svg",  ".txt",  ".xml", ".csv",
                                                          ".md",   ".webmanifest", ".glsl", ".atlas"};

} // namespace

bool isTextAsset(const std::string& name)
{
    std::string lower = name;
    // Matching on a lower-case copy lets "INDEX.HTML" count as text. The lambda takes unsigned
    // char because std::tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::any_of(textExtensions.begin(), textExtensions.end(),
                       [&](std::string_view extension) { return lower.ends_with(extension); });
}

bool needsBrotliCopy(const std::string& name, bool brotliRequested)
{
    return name.ends_with(".br") || (brotliRequested && isTextAsset(name));
}

std::string brotliCompressed(std::span<const std::uint8_t> bytes)
{
    std::string compressed(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    // Goes in as the buffer's capacity and comes back as the length written, which the resize then
    // cuts to.
    std::size_t size = compressed.size();
    if (compressed.empty() ||
        !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               bytes.data(), &size, reinterpret_cast<std::uint8_t*>(compressed.data())))
        inputOutputError("Brotli compression failed");
    compressed.resize(size);
    return compressed;
}

} // namespace bundletool
