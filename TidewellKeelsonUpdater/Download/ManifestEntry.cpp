#include "TidewellKeelsonUpdater/Download/ManifestEntry.h"

#include <algorithm>

namespace tidewell {

std::optional<std::filesystem::path> pathInsideBundle(std::string_view fileName)
{
    std::filesystem::path path(fileName);
    if (fileName.empty() || path.is_absolute() || fileName.back() == '/')
        return std::nullopt;
    std::filesystem::path normal = path.lexically_normal();
    if (normal.empty() || *normal.begin() == ".." || normal.filename() == "." || normal.filename() == ".." ||
        normal.filename().empty())
        return std::nullopt;
    return normal;
}

bool isSha256Hex(std::string_view hash)
{
    return hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

} // namespace tidewell
