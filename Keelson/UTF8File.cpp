/*
 * Returns a file's bytes unaltered when they are valid UTF-8; a NUL byte fails too, because
 * g_utf8_validate is given the length.
 */
#include "Keelson/UTF8File.h"

#include <glib.h>

#include <fstream>
#include <iterator>

namespace keelson {

std::optional<std::string> readUTF8File(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A folder opens but does not read.
    if (file.bad() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::nullopt;
    return text;
}

} // namespace keelson
