#pragma once

// The extension of a path's last component, the dot included, as
// std::filesystem::path::extension() gives it ("" for ".hidden", "." and ".."),
// without building a path object for every request.

#include <string_view>

namespace keelson {

inline std::string_view fileNameExtension(std::string_view path)
{
    auto name = path.substr(path.rfind('/') + 1);
    if (name == "." || name == "..")
        return {};
    auto dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos)
        return {};
    return name.substr(dot);
}

} // namespace keelson
