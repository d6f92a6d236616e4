/*
 * Turns a folder given by a person into an absolute package and resources pair, or into an error
 * text that ends with what was expected. The path is normalised first and must prove to be a
 * directory; after that its content and name decide which of the two folders it is.
 */
#include "Platform/App/PackageFolders.h"

#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

const std::string expected =
    "expected an app package (a folder holding Resources/) or its Resources/ folder itself (the one holding "
    "keelson.config.json, Info.json and public/)";

// An absolute, normal form without a trailing separator.
fs::path absoluteFolder(const fs::path& folder)
{
    fs::path normal = fs::absolute(folder).lexically_normal();
    // Normalising /a/b/ keeps the trailing slash and so an empty filename; parent_path gives /a/b,
    // whose own parent is then really /a.
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

bool isResourcesFolder(const fs::path& folder)
{
    if (folder.filename() == "Resources")
        return true;
    std::error_code error;
    for (const char* member : {"keelson.config.json", "Info.json", "public"})
        if (fs::exists(folder / member, error))
            return true;
    return false;
}

} // namespace

Result<PackageFolders, std::string> findPackageFolders(const fs::path& named)
{
    const fs::path folder = absoluteFolder(named);
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (error)
        return unexpected(named.string() + ": " + error.message() + "; " + expected);
    if (!fs::is_directory(status))
        return unexpected(named.string() + " is no folder; " + expected);
    // Tested before the name, so a folder called Resources that itself holds Resources/ counts as
    // the package.
    if (fs::is_directory(folder / "Resources", error))
        return PackageFolders{folder, folder / "Resources"};
    if (isResourcesFolder(folder))
        return PackageFolders{folder.parent_path(), folder};
    return unexpected(named.string() + " holds neither Resources/ nor keelson.config.json; " + expected);
}

} // namespace platform
