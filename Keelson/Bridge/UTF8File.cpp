/*
 * Passes a file's contents on only when they are UTF-8 without a NUL, so an embedded NUL also
 * gives nullopt.
 */
#include "Keelson/Bridge/UTF8File.h"

#include "Platform/Store/FileContents.h"
#include "Platform/Text/UnicodeText.h"

namespace keelson {

std::optional<std::string> readUTF8File(const std::filesystem::path& path)
{
    auto contents = platform::readWholeFile(path);
    if (!contents || !platform::isNulFreeUtf8(*contents))
        return std::nullopt;
    return std::move(contents).value();
}

} // namespace keelson
