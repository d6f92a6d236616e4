#include "tools/keelson-bundle/ManifestFiles.h"

#include "tools/keelson-bundle/ToolError.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace bundletool {

namespace {

constexpr std::array<std::string_view, 16> textExtensions{".html", ".htm", ".js", ".mjs", ".cjs", ".css", ".json",
    ".map", ".svg", ".txt", ".xml", ".csv", ".md", ".webmanifest", ".glsl", ".atlas"};

} // namespace

bool isTextAsset(const std::string& name)
{
    std::string lower = name;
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
    std::size_t size = compressed.size();
    if (compressed.empty() ||
        !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
            bytes.data(), &size, reinterpret_cast<std::uint8_t*>(compressed.data())))
        inputOutputError("Brotli compression failed");
    compressed.resize(size);
    return compressed;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        inputOutputError("SHA-256 failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int index = 0; index < length; ++index) {
        text += digits[digest[index] >> 4];
        text += digits[digest[index] & 0xf];
    }
    return text;
}

} // namespace bundletool
