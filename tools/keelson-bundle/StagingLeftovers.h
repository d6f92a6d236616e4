#pragma once

// The staging folders of keelson-bundle runs: ".keelson-bundle-<pid>-XXXXXX", held
// with an flock on the folder by the run that made it for as long as it lives. A
// run killed on the way (SIGKILL, a power cut) leaves its folder, half an archive
// that can be as big as the bundle; the next run that stages beside it removes it.

#include <filesystem>
#include <string>

namespace bundletool {

// The mkdtemp pattern of this process's staging folders inside `parent`.
std::string stagingFolderPattern(const std::filesystem::path& parent);

// Holds the folder for this process: an open descriptor with an exclusive flock,
// released when it is closed (or the process ends). -1 when it cannot be locked.
int holdStagingFolder(const std::filesystem::path& folder);

// Removes the staging folders in `parent` whose run is over: its process is gone
// and nobody holds the folder (another host's run on a shared disk holds it).
// A folder that cannot be told for sure is left alone.
void removeStaleStagingFolders(const std::filesystem::path& parent);

} // namespace bundletool
