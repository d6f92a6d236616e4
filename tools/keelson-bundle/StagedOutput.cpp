/*
 * Builds output in a locked temporary folder and renames it into place. A StagingFolder first
 * checks the destination, then makes its TemporaryFolder; the caller fills path() and calls
 * commit(). Without a successful commit() the destructor deletes the folder and its contents.
 */
#include "tools/keelson-bundle/StagedOutput.h"

#include "tools/keelson-bundle/StagingLeftovers.h"
#include "tools/keelson-bundle/ToolError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace bundletool {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void alreadyThere(const fs::path& path)
{
    inputOutputError(path.string() + " already exists (--force replaces it)");
}

} // namespace

void moveIntoPlace(const fs::path& from, const fs::path& to, bool replace)
{
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    // The exchange needs both names to exist, so a first-time destination falls through to the
    // plain rename. After a swap `from` names the old content, which is what gets deleted.
    if (replace && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        fs::remove_all(from, error);
        return;
    }
    // The kernel refuses an existing `to` within the rename itself, so a destination that appeared
    // after the constructor's check is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EEXIST)
        alreadyThere(to);
    inputOutputError("cannot move " + from.string() + " to " + to.string() + ": " + std::strerror(errno));
}

TemporaryFolder::TemporaryFolder(const fs::path& parent)
{
    std::error_code error;
    fs::create_directories(parent, error);
    removeStaleStagingFolders(parent);
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable string.
    std::string pattern = stagingFolderPattern(parent);
    if (!::mkdtemp(pattern.data()))
        inputOutputError("cannot create a folder in " + parent.string() + ": " + std::strerror(errno));
    path_ = pattern;
    // A failed lock (-1) does not stop the run: the pid in the name still keeps other runs on this
    // host from removing the folder.
    held_ = holdStagingFolder(path_);
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    if (!released_)
        fs::remove_all(path_, ignored);
    // Closed after the deletion, so the folder stays held while it is being emptied.
    if (held_ >= 0)
        ::close(held_);
}

namespace {

// Checked before the folder is made, so a refusal leaves nothing behind.
const fs::path& refusedWhenPresent(const fs::path& destination, bool replace)
{
    std::error_code error;
    // symlink_status does not follow links, so a dangling link also counts as present.
    if (!replace && fs::exists(fs::symlink_status(destination, error)))
        alreadyThere(destination);
    return destination;
}

} // namespace

// Relies on destination_ being declared before folder_: members are initialised in that order, and
// the refusal must come first.
StagingFolder::StagingFolder(const fs::path& parent, const fs::path& destination, bool replace)
    : destination_(refusedWhenPresent(destination, replace)), replace_(replace), folder_(parent)
{
}

void StagingFolder::commit()
{
    // mkdtemp makes the folder 0700; a published folder is read by the server's user too.
    std::error_code ignored;
    fs::permissions(path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ignored);
    // Released only once the move has worked; if it throws, the destructor still deletes the
    // folder.
    moveIntoPlace(path(), destination_, replace_);
    folder_.release();
}

} // namespace bundletool
