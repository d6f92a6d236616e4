/*
 * Replaces a file in fixed steps: create a temporary, fill and flush it, close it, rename it over
 * the target, flush the folder. The order carries the guarantee, because a rename before the flush
 * could leave the target's name on unwritten data after a crash. Any failure up to the rename
 * deletes the temporary and leaves the target as it was. The clean-up function finds leftovers by
 * the same name prefix the writer uses.
 */
#include "Platform/Store/AtomicFile.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

Error fileError(int code, std::string_view what, const fs::path& path)
{
    return Error{"platform.file", code, std::string(what) + " " + path.string() + ": " + std::strerror(code)};
}

// Hidden, and named after the target so that leftovers can be recognised.
std::string temporaryPrefix(const fs::path& file) { return "." + file.filename().string() + ".tmp-"; }

// A bare "a.json" has an empty parent path, which cannot be opened as a folder.
fs::path folderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Opens a new temporary file beside `file`; -1 with errno set on failure.
int createTemporary(const fs::path& file, fs::path& temporary)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[9];
        std::snprintf(suffix, sizeof suffix, "%08x", g_random_int());
        temporary = folderOf(file) / (temporaryPrefix(file) + suffix);
        // O_EXCL makes a taken name fail with EEXIST instead of opening a file that is already
        // there. Only that error earns another random name; others, such as a missing folder,
        // return at once.
        int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}

std::optional<Error> fillAndFlush(int descriptor, std::string_view contents, FileAccess access,
                                  const fs::path& temporary)
{
    // Done before the first write, so the contents never sit under wider permissions.
    if (access == FileAccess::ownerOnly && ::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0)
        return fileError(errno, "cannot restrict the permissions of", temporary);
    // One write may take only part: of 10 bytes it may accept 4, and the loop goes on with the
    // other 6.
    while (!contents.empty()) {
        ssize_t written = ::write(descriptor, contents.data(), contents.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return fileError(errno, "cannot write", temporary);
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(descriptor) != 0)
        return fileError(errno, "cannot flush", temporary);
    return std::nullopt;
}

std::optional<Error> flushFolder(const fs::path& folder)
{
    int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return fileError(errno, "cannot open the folder", folder);
    int result = ::fsync(descriptor);
    // Kept now because close may overwrite errno.
    int code = errno;
    ::close(descriptor);
    // Some file systems cannot flush a folder (EINVAL); the rename is done all the same.
    if (result != 0 && code != EINVAL)
        return fileError(code, "cannot flush the folder", folder);
    return std::nullopt;
}

} // namespace

std::optional<Error> writeFileAtomically(const fs::path& file, std::string_view contents, FileAccess access)
{
    fs::path temporary;
    int descriptor = createTemporary(file, temporary);
    if (descriptor < 0)
        return fileError(errno, "cannot create a temporary file for", file);

    std::optional<Error> error = fillAndFlush(descriptor, contents, access, temporary);
    // Closes on every path, but an earlier error is the one reported.
    if (::close(descriptor) != 0 && !error)
        error = fileError(errno, "cannot close", temporary);
    if (!error && ::rename(temporary.c_str(), file.c_str()) != 0)
        error = fileError(errno, "cannot rename a temporary file over", file);
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    // An error from here comes after the rename, so the target already holds the new contents.
    return flushFolder(folderOf(file));
}

void removeAtomicWriteLeftovers(const fs::path& file)
{
    const std::string prefix = temporaryPrefix(file);
    std::error_code ignored;
    // With the error code overloads, a folder that cannot be read ends the loop instead of
    // throwing.
    for (fs::directory_iterator entry(folderOf(file), ignored), end; entry != end; entry.increment(ignored)) {
        if (entry->path().filename().string().starts_with(prefix))
            fs::remove(entry->path(), ignored);
    }
}

} // namespace platform
