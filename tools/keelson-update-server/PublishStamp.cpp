/*
 * Builds the text that tells two states of the publish folder apart. publishStamp takes the
 * generation file's text when it can be read; otherwise folderStamp joins stat results from
 * identity, one for each path that matters.
 */
#include "PublishStamp.h"

#include "Platform/Store/FileContents.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace update_server {

namespace fs = std::filesystem;

namespace {

// "-" for what is missing: its appearing is a change too.
std::string identity(const fs::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return "-";
    return std::to_string(status.st_dev) + "." + std::to_string(status.st_ino) + "." + std::to_string(status.st_size) +
        "." + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

std::string folderStamp(const fs::path& root)
{
    std::string stamp = "folder " + identity(root / "channels.json") + " " + identity(root / "bundles");
    std::vector<std::string> versions;
    std::error_code error;
    // Given an error code, a bundles folder that cannot be opened lists nothing instead of
    // throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "bundles", error))
        versions.push_back(entry.path().filename().string());
    // Directory order is unspecified: unsorted, an unchanged folder could give two different
    // stamps.
    std::sort(versions.begin(), versions.end());
    for (const std::string& version : versions) {
        const fs::path folder = root / "bundles" / version;
        stamp += " " + version + "=" + identity(folder) + "," + identity(folder / "release.json");
    }
    return stamp;
}

} // namespace

PublishStamp publishStamp(const fs::path& root)
{
    // The number ends at the first space or newline: "12 ab" gives "12".
    if (auto generation = platform::readWholeFile(root / generationFileName))
        return {"generation " + *generation, generation->substr(0, generation->find_first_of(" \n"))};
    return {folderStamp(root), ""};
}

} // namespace update_server
