#pragma once

// Output that appears whole or not at all: everything is written into a fresh
// folder beside the destination and renamed into place at the end, so a reader (the
// update server) never sees half a release, and a failed run leaves nothing behind.

#include <filesystem>

namespace bundletool {

// Renames `from` to `to` (files or folders, same file system). An existing `to` is
// refused unless `replace`, in which case the two are swapped in one step and the
// old one deleted. Throws ToolError (input/output).
void moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);

// A new empty folder inside `parent` (mode 0700), held for this run and deleted
// with all it holds at the end unless released. Making one first removes what
// killed runs left in `parent` (StagingLeftovers.h).
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::filesystem::path& parent);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void release() { released_ = true; }

private:
    std::filesystem::path path_;
    bool released_ = false;
    int held_ = -1; // the descriptor holding the folder's lock
};

class StagingFolder {
public:
    // A new empty folder inside `parent`; refuses at once an existing destination
    // that may not be replaced, before any work is done.
    StagingFolder(const std::filesystem::path& parent, const std::filesystem::path& destination, bool replace);

    const std::filesystem::path& path() const { return folder_.path(); }

    // Moves the folder itself into place as the destination.
    void commit();

private:
    std::filesystem::path destination_;
    bool replace_;
    TemporaryFolder folder_;
};

} // namespace bundletool
