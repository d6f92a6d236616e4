/*
 * Maps a directory name with a path, or a full path alone, to a FileLocation: a ConfinedFolder and
 * the path inside it. The table of directories gives the folders below the data container's root.
 * Full paths are compared with those folders part by part, relative ones are taken as they come,
 * and both kinds pass through located(), where ConfinedFolder::insidePath has the last word.
 */
#include "Keelson/Plugins/Filesystem/FilesystemDirectories.h"

#include "Platform/App/DataContainer.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

namespace keelson {

namespace fs = std::filesystem;

namespace {

struct Directory {
    std::string_view name;
    // Inside the data container.
    std::string_view folder;
};

// No folder here lies inside another, so the order does not decide which one a full path belongs
// to; it does set the order in namesText(). With nested folders, the first match in locateFullPath
// would win.
constexpr std::array<Directory, 5> directories{{
    {"Documents", "Documents"},
    {"Data", "Data"},
    {"Library", "Library/Files"},
    {"Cache", "Library/Caches/Files"},
    {"External", "External"},
}};

// The path below the folder ("" for the folder itself), or nullopt when it lies elsewhere.
std::optional<fs::path> below(const fs::path& path, const fs::path& folder)
{
    // Whole path parts are compared, not characters: "/c/Data2/x" is not below "/c/Data", while
    // "/c/Data/a/b" is and leaves "a/b".
    auto [folderPart, pathPart] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    // Parts of the folder are left over, so the path is shorter or turned off earlier.
    if (folderPart != folder.end())
        return std::nullopt;
    fs::path rest;
    for (; pathPart != path.end(); ++pathPart)
        rest /= *pathPart;
    return rest;
}

// The same path below the folder as written or as it really is (the data container
// may be reached through a link).
std::optional<fs::path> belowFolder(const fs::path& path, const fs::path& folder)
{
    if (auto rest = below(path, folder))
        return rest;
    std::error_code error;
    // weakly_canonical resolves the part that exists, so a folder not made yet is no error. Only
    // the folder is resolved; links in the given path are not followed here.
    const fs::path real = fs::weakly_canonical(folder, error);
    return error ? std::nullopt : below(path, real);
}

FileResult<FileLocation> located(ConfinedFolder folder, const fs::path& rest)
{
    // A relative path from the page has had no check before this point, so a path refused here
    // must not be let through by another way.
    auto inside = ConfinedFolder::insidePath(rest.string());
    if (!inside)
        return platform::unexpected(inside.error());
    return FileLocation{std::move(folder), std::move(*inside)};
}

FileResult<FileLocation> outside(const fs::path& path, const std::string& where)
{
    return fileFailure(FileFailureCode::outsideDirectory, "The path \"" + path.string() + "\" is not inside " + where);
}

} // namespace

std::string FilesystemDirectories::namesText()
{
    std::string text;
    for (const Directory& directory : directories)
        text += (text.empty() ? "" : ", ") + std::string(directory.name);
    return text;
}

std::optional<ConfinedFolder> FilesystemDirectories::folderOf(std::string_view directory)
{
    // Names must match exactly, including upper and lower case.
    for (const Directory& known : directories)
        if (known.name == directory)
            return ConfinedFolder(platform::DataContainer::root() / known.folder);
    return std::nullopt;
}

FileResult<FileLocation> FilesystemDirectories::locate(std::string_view path, std::string_view directory)
{
    auto folder = folderOf(directory);
    if (!folder)
        return fileFailure(FileFailureCode::unknownDirectory,
                           "Unknown directory \"" + std::string(directory) + "\"; it must be one of " + namesText());
    const fs::path given(path);
    if (!given.is_absolute())
        return located(std::move(*folder), given);
    // Normalizing first takes out "..": "/c/Data/../x" becomes "/c/x" and no longer counts as
    // below "/c/Data". This works on the text alone, without looking at the disk.
    auto rest = belowFolder(given.lexically_normal(), folder->root());
    if (!rest)
        return outside(given, "the directory " + std::string(directory));
    return located(std::move(*folder), *rest);
}

FileResult<FileLocation> FilesystemDirectories::locateFullPath(const fs::path& path)
{
    // Without a directory name there is nothing a relative path could start from.
    if (!path.is_absolute())
        return fileFailure(FileFailureCode::outsideDirectory,
                           "Without a directory the path must be a full path inside one of " + namesText() + ": \"" +
                               path.string() + "\"");
    for (const Directory& directory : directories) {
        ConfinedFolder folder(platform::DataContainer::root() / directory.folder);
        // The rest may be empty, when the path names the directory itself; that is still a match.
        if (auto rest = belowFolder(path.lexically_normal(), folder.root()))
            return located(std::move(folder), *rest);
    }
    return outside(path, "any of the directories " + namesText());
}

} // namespace keelson
