#pragma once

// The files of a game's web folder, as bundles carry them: every regular file below
// the folder, named by its relative path with "/" separators, in name order. The
// folder must hold index.html at its top; symbolic links and special files are
// refused rather than followed, so nothing from outside the folder gets in.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bundletool {

struct WebFile {
    std::string name; // "js/app.js"
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::perms permissions = std::filesystem::perms::none;
    std::filesystem::file_time_type modified;
};

// Throws ToolError (input/output) naming the first offending path.
std::vector<WebFile> listWebFolder(const std::filesystem::path& folder);

std::uintmax_t totalSize(const std::vector<WebFile>& files);

} // namespace bundletool
