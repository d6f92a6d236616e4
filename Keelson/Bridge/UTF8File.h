#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace keelson {

// The whole file as text; nothing when it cannot be read or is not valid UTF-8.
std::optional<std::string> readUTF8File(const std::filesystem::path& path);

} // namespace keelson
