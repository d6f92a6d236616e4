#include "Keelson/Bridge/UTF8File.h"

#include "Platform/Store/FileContents.h"
#include "Platform/Text/UnicodeText.h"

#include <variant>

namespace keelson {

std::optional<std::string> readUTF8File(const std::filesystem::path& path)
{
    auto contents = platform::readWholeFile(path);
    auto* text = std::get_if<std::string>(&contents);
    if (!text || !platform::isNulFreeUtf8(*text))
        return std::nullopt;
    return std::move(*text);
}

} // namespace keelson
