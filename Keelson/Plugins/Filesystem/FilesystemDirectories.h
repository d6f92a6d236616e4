#pragma once

// The directories a page names and where they lie in the app's data container:
//   Documents  Documents/
//   Data       Data/
//   Library    Library/Files/          (the runtime's own state in Library/ stays out of reach)
//   Cache      Library/Caches/Files/   (the updater's download cache beside it stays out)
//   External   External/               (a desktop has no external storage)
// A file is named by a directory and a path inside it, or by a full path that lies
// inside one of the directories.

#include "Keelson/Plugins/Filesystem/ConfinedFolder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

struct FileLocation {
    ConfinedFolder folder;
    // Inside the folder; "" is the folder itself.
    std::filesystem::path inside;

    std::filesystem::path fullPath() const { return inside.empty() ? folder.root() : folder.root() / inside; }
};

class FilesystemDirectories {
public:
    FilesystemDirectories() = delete;

    // "Documents, Data, Library, Cache, External".
    static std::string namesText();
    // nullopt for a name that is none of them.
    static std::optional<ConfinedFolder> folderOf(std::string_view directory);

    // The page's path inside the named directory. A full path must lie inside that
    // directory.
    static FileResult<FileLocation> locate(std::string_view path, std::string_view directory);
    // A full path, inside whichever directory holds it.
    static FileResult<FileLocation> locateFullPath(const std::filesystem::path& path);
};

} // namespace keelson
