#include "Keelson/Bridge/UTF8File.h"

#include "Platform/Store/FileContents.h"

#include <glib.h>


namespace keelson {

std::optional<std::string> readUTF8File(const std::filesystem::path& path)
{
    auto contents = platform::readWholeFile(path);
    if (!contents || !g_utf8_validate(contents->data(), static_cast<gssize>(contents->size()), nullptr))
        return std::nullopt;
    return std::move(contents).value();
}

} // namespace keelson
