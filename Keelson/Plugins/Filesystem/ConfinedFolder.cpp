/*
 * Carries out file operations beneath one root folder, working on descriptors instead of full path
 * names. An operation opens the root afresh with openRoot and walks its path from there with
 * resolve; openParent splits off the last name, so that making, removing and renaming act on a
 * name inside a folder that is already open. The operations do not call insidePath themselves, so
 * a page's path has to pass through it first. System call failures become a FileFailure through
 * failureOf, and a descriptor closes with the UniqueFd that holds it.
 */
#include "Keelson/Plugins/Filesystem/ConfinedFolder.h"

#include "Platform/Base/SystemRandom.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace keelson {

namespace fs = std::filesystem;

namespace {

// Bytes read at a time by copyBytes: 1 << 20 is 1 MiB, held on the heap.
constexpr std::size_t copyChunk = 1 << 20;
// Long names leave room for the temporary file's prefix within NAME_MAX.
constexpr std::size_t temporaryNameKept = 200;

// Besides messages, resolve uses this for the kernel call: openat2 fails on an empty path, while
// "." opens the starting folder itself.
std::string shown(const fs::path& path) { return path.empty() ? "." : path.string(); }

// Reads errno, so call it right after the failed system call, before another call can overwrite
// the value.
FileFailure failureOf(const std::string& what, const fs::path& path) { return systemFailure(errno, what, shown(path)); }

// The nanoseconds are cut, not rounded: 2 s and 345678901 ns give 2345.
std::int64_t milliseconds(const statx_timestamp& time) { return time.tv_sec * 1000 + time.tv_nsec / 1000000; }

FileResult<EntryStatus> statusOf(int descriptor, const fs::path& path)
{
    struct statx info {};
    // The empty name with AT_EMPTY_PATH asks about the descriptor itself, so no path is walked a
    // second time; this also works for descriptors opened with O_PATH.
    if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return platform::unexpected(failureOf("Cannot read the status of", path));
    EntryStatus status;
    status.isDirectory = S_ISDIR(info.stx_mode);
    status.size = info.stx_size;
    status.modified = milliseconds(info.stx_mtime);
    // The kernel sets STATX_BTIME in the returned mask only when it filled in the birth time, so
    // the mask has to be tested before stx_btime is used.
    status.created = milliseconds((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime);
    return status;
}

// Reports a failing close too, since some file systems deliver write errors only there. The
// descriptor is released before the close, so that UniqueFd does not close the same number again;
// if fsync fails, it stays with the UniqueFd, which closes it later.
FileResult<void> flushAndClose(UniqueFd& file, const std::string& what, const fs::path& path)
{
    if (::fsync(file.get()) != 0)
        return platform::unexpected(failureOf(what, path));
    if (::close(file.release()) != 0)
        return platform::unexpected(failureOf(what, path));
    return {};
}

// Removes what the folder holds, descending by descriptor; links are removed, never followed.
FileResult<void> removeContents(int folder, const fs::path& path)
{
    // The directory stream takes over the descriptor it is given and closes it in closedir. The
    // duplicate goes to the stream, so the caller's folder stays open for the unlinkat calls
    // below; it is released from UniqueFd only once fdopendir has succeeded.
    UniqueFd listing(::dup(folder));
    DIR* entries = listing.get() >= 0 ? ::fdopendir(listing.get()) : nullptr;
    if (!entries)
        return platform::unexpected(failureOf("Cannot list", path));
    listing.release();
    FileResult<void> result;
    while (result) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it first is what tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (!entry) {
            if (errno != 0)
                result = platform::unexpected(failureOf("Cannot list", path));
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Removal is tried before asking for the type: files and links go at once, and Linux
        // answers EISDIR for a folder, which then takes the longer way below.
        if (::unlinkat(folder, name.c_str(), 0) == 0)
            continue;
        if (errno != EISDIR) {
            result = platform::unexpected(failureOf("Cannot remove", path / name));
            break;
        }
        // If the folder was swapped for a link after the unlinkat above, O_NOFOLLOW makes this
        // open fail instead of emptying the link's target.
        UniqueFd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.get() < 0) {
            result = platform::unexpected(failureOf("Cannot open the folder", path / name));
            break;
        }
        result = removeContents(child.get(), path / name);
        // AT_REMOVEDIR removes only an empty folder, so the recursion has to succeed first.
        if (result && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0)
            result = platform::unexpected(failureOf("Cannot remove", path / name));
    }
    ::closedir(entries);
    return result;
}

FileResult<void> copyBytes(int from, int to, const fs::path& source)
{
    std::string buffer(copyChunk, '\0');
    for (;;) {
        ssize_t count = ::read(from, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return platform::unexpected(failureOf("Cannot read", source));
        if (count == 0)
            return {};
        // write may take less than it was given. With 1000 bytes read and 600 written, the next
        // round writes the remaining 400 from offset 600.
        for (ssize_t done = 0; done < count;) {
            ssize_t written = ::write(to, buffer.data() + done, static_cast<std::size_t>(count - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return platform::unexpected(failureOf("Cannot write the copy of", source));
            done += written;
        }
    }
}

} // namespace

void UniqueFd::reset()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
}

FileResult<fs::path> ConfinedFolder::insidePath(std::string_view path)
{
    // The kernel's path ends at the first NUL, so the name opened would be shorter than the name
    // checked here.
    if (path.find('\0') != std::string_view::npos)
        return fileFailure(FileFailureCode::invalidPath, "The path holds a NUL character");
    fs::path inside;
    // Purely textual, no disk access. "/a/./b/../c/" normalizes to "/a/c/", and skipping the "/"
    // and the empty last part leaves "a/c". "a/../../b" normalizes to "../b" and is refused, while
    // in "/../b" the leading "/" absorbs the "..", which gives "b".
    for (const fs::path& part : fs::path(path).lexically_normal()) {
        if (part == "/" || part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (inside.empty())
                return fileFailure(FileFailureCode::outsideDirectory,
                                   "The path \"" + std::string(path) + "\" leads outside its directory");
            inside = inside.parent_path();
            continue;
        }
        inside /= part;
    }
    return inside;
}

FileResult<UniqueFd> ConfinedFolder::openRoot() const
{
    std::error_code ignored;
    // create_directories returns true only when it made the folder, so the rights of an existing
    // one are left alone. Its error is ignored because the open below then fails and reports the
    // reason.
    if (fs::create_directories(root_, ignored))
        fs::permissions(root_, fs::perms::owner_all, ignored);
    UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return platform::unexpected(failureOf("Cannot open the directory", root_));
    return root;
}

// The single place where a path is walked. The mode must stay 0 unless the flags create a file:
// openat2, unlike open, rejects a stray mode with EINVAL.
FileResult<UniqueFd> ConfinedFolder::resolve(int rootFd, const fs::path& path, std::uint64_t flags,
                                             std::uint64_t mode) const
{
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.mode = mode;
    // RESOLVE_BENEATH makes a walk that leaves rootFd fail with EXDEV, which becomes
    // outsideDirectory below; RESOLVE_NO_MAGICLINKS also refuses the jumping links found under
    // /proc.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string text = shown(path);
    long descriptor;
    do
        descriptor = ::syscall(SYS_openat2, rootFd, text.c_str(), &how, sizeof how);
    while (descriptor < 0 && errno == EAGAIN);
    if (descriptor < 0 && errno == EXDEV)
        return fileFailure(FileFailureCode::outsideDirectory,
                           "The path \"" + text + "\" leads outside its directory through a symbolic link");
    if (descriptor < 0)
        return platform::unexpected(failureOf("Cannot open", path));
    return UniqueFd(static_cast<int>(descriptor));
}

FileResult<ConfinedFolder::Opened> ConfinedFolder::open(const fs::path& path, std::uint64_t flags,
                                                        std::uint64_t mode) const
{
    auto root = openRoot();
    if (!root)
        return platform::unexpected(root.error());
    auto entry = resolve(root->get(), path, flags, mode);
    if (!entry)
        return platform::unexpected(entry.error());
    // The root is handed back along with the entry, so that list can resolve further names from
    // the same folder.
    return Opened{std::move(*root), std::move(*entry)};
}

FileResult<void> ConfinedFolder::makeFolders(int rootFd, const fs::path& path) const
{
    fs::path made;
    // For "a/b" the root is opened and "a" made in it, then "a" is opened and "b" made in it. Each
    // parent is resolved again from the root, so a link that leads out stops the walk before
    // anything is made behind it. An existing name is accepted, also when another process has just
    // made it.
    for (const fs::path& part : path) {
        auto parent = resolve(rootFd, made, O_RDONLY | O_DIRECTORY);
        if (!parent)
            return platform::unexpected(parent.error());
        made /= part;
        if (::mkdirat(parent->get(), part.c_str(), 0777) != 0 && errno != EEXIST)
            return platform::unexpected(failureOf("Cannot make the folder", made));
    }
    // An entry of that name that is no folder (or a link out) fails here.
    auto last = resolve(rootFd, made, O_RDONLY | O_DIRECTORY);
    if (!last)
        return platform::unexpected(last.error());
    return {};
}

// "a/b.txt" gives the folder "a" and the name "b.txt"; "b.txt" has an empty parent path, which
// resolves to the root. The entry itself is neither opened nor required to exist.
FileResult<ConfinedFolder::Parent> ConfinedFolder::openParent(const fs::path& path, bool makeParents) const
{
    if (path.empty())
        return fileFailure(FileFailureCode::invalidPath, "The path names the directory itself");
    auto root = openRoot();
    if (!root)
        return platform::unexpected(root.error());
    if (makeParents) {
        if (auto made = makeFolders(root->get(), path.parent_path()); !made)
            return platform::unexpected(made.error());
    }
    auto folder = resolve(root->get(), path.parent_path(), O_RDONLY | O_DIRECTORY);
    if (!folder)
        return platform::unexpected(folder.error());
    return Parent{std::move(*root), std::move(*folder), path.filename().string()};
}

FileResult<UniqueFd> ConfinedFolder::openForReading(const fs::path& path) const
{
    auto file = open(path, O_RDONLY);
    if (!file)
        return platform::unexpected(file.error());
    // Opening a folder with O_RDONLY succeeds, so the type is checked afterwards, on the very
    // descriptor that is returned; nothing can be swapped in between.
    auto status = statusOf(file->entry.get(), path);
    if (!status)
        return platform::unexpected(status.error());
    if (status->isDirectory)
        return fileFailure(FileFailureCode::isDirectory, "\"" + shown(path) + "\" is a folder, not a file");
    return std::move(file->entry);
}

FileResult<EntryStatus> ConfinedFolder::status(const fs::path& path) const
{
    // O_PATH locates the entry without opening its contents, so a file that may not be read still
    // gives its status.
    auto entry = open(path, O_PATH);
    if (!entry)
        return platform::unexpected(entry.error());
    return statusOf(entry->entry.get(), path);
}

FileResult<std::vector<FolderEntry>> ConfinedFolder::list(const fs::path& path) const
{
    auto folder = open(path, O_RDONLY | O_DIRECTORY);
    if (!folder)
        return platform::unexpected(folder.error());
    DIR* entries = ::fdopendir(folder->entry.get());
    if (!entries)
        return platform::unexpected(failureOf("Cannot list", path));
    // From here the stream owns the descriptor and closedir closes it; releasing it earlier would
    // leak it if fdopendir failed.
    folder->entry.release();
    std::vector<FolderEntry> listed;
    for (const dirent* entry; (entry = ::readdir(entries));) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Resolved again from the root, so a link out is seen as one.
        auto opened = resolve(folder->root.get(), path / name, O_PATH);
        // Entries that cannot be opened are skipped and the listing goes on: links that lead out,
        // links to nothing, and names removed since they were read.
        if (!opened)
            continue;
        if (auto status = statusOf(opened->get(), path / name))
            listed.push_back(FolderEntry{name, *status});
    }
    ::closedir(entries);
    return listed;
}

FileResult<void> ConfinedFolder::makeFolder(const fs::path& path, bool makeParents) const
{
    if (makeParents) {
        auto root = openRoot();
        if (!root)
            return platform::unexpected(root.error());
        // Here the last folder may exist already and the call still succeeds, unlike the mkdirat
        // below, where EEXIST is a failure.
        return makeFolders(root->get(), path);
    }
    auto parent = openParent(path, false);
    if (!parent)
        return platform::unexpected(parent.error());
    if (::mkdirat(parent->folder.get(), parent->name.c_str(), 0777) != 0)
        return platform::unexpected(failureOf("Cannot make the folder", path));
    return {};
}

FileResult<void> ConfinedFolder::removeFile(const fs::path& path) const
{
    auto parent = openParent(path, false);
    if (!parent)
        return platform::unexpected(parent.error());
    // Without AT_REMOVEDIR this refuses a folder, and for a link it removes the link, not its
    // target.
    if (::unlinkat(parent->folder.get(), parent->name.c_str(), 0) != 0)
        return platform::unexpected(failureOf("Cannot delete", path));
    return {};
}

FileResult<void> ConfinedFolder::removeFolder(const fs::path& path, bool recursive) const
{
    auto parent = openParent(path, false);
    if (!parent)
        return platform::unexpected(parent.error());
    const int folder = parent->folder.get();
    const char* name = parent->name.c_str();
    if (recursive) {
        // A link named here is refused, even one to a folder inside the root, so its target is not
        // emptied.
        UniqueFd contents(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (contents.get() < 0)
            return platform::unexpected(failureOf("Cannot open the folder", path));
        if (auto removed = removeContents(contents.get(), path); !removed)
            return removed;
    }
    // Fails while the folder has entries, which is all the check the non-recursive case needs; an
    // entry added after the emptying above stops the removal as well.
    if (::unlinkat(folder, name, AT_REMOVEDIR) != 0)
        return platform::unexpected(failureOf("Cannot remove the folder", path));
    return {};
}

FileResult<void> ConfinedFolder::replaceFile(const fs::path& path, bool makeParents, const Fill& fill) const
{
    auto parent = openParent(path, makeParents);
    if (!parent)
        return platform::unexpected(parent.error());
    const int folder = parent->folder.get();
    // The rename would replace a link, never write through it; a link that leads out
    // is refused all the same, as reading it is.
    struct stat entry {};
    if (::fstatat(folder, parent->name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
        // Only a link that leads out is refused. One whose target is missing fails with another
        // code, passes this test and is replaced by the rename.
        if (auto target = resolve(parent->root.get(), path, O_PATH);
            !target && target.error().code == FileFailureCode::outsideDirectory)
            return platform::unexpected(target.error());
    }

    UniqueFd temporary;
    std::string temporaryName;
    // Only a name already taken (EEXIST) leads to another attempt, with a new random suffix;
    // another error ends the loop, and errno still holds it for the failure below.
    for (int attempt = 0; attempt < 100 && temporary.get() < 0; ++attempt) {
        char suffix[9];
        std::snprintf(suffix, sizeof suffix, "%08x",
                      static_cast<unsigned>(platform::SystemRandom::uniform(0xffffffffu)));
        // At most 1 + 200 + 5 + 8 = 214 bytes, within the 255 of NAME_MAX. The file sits in the
        // target's own folder because a rename cannot cross file systems.
        temporaryName = "." + parent->name.substr(0, temporaryNameKept) + ".tmp-" + suffix;
        temporary = UniqueFd(
            ::openat(folder, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (temporary.get() < 0 && errno != EEXIST)
            break;
    }
    if (temporary.get() < 0)
        return platform::unexpected(failureOf("Cannot make a temporary file for", path));

    FileResult<void> result = fill(temporary.get());
    // The contents must be on disk before the rename, or a crash could leave the name pointing at
    // a file whose data was never written.
    if (result)
        result = flushAndClose(temporary, "Cannot write", path);
    if (result && ::renameat(folder, temporaryName.c_str(), folder, parent->name.c_str()) != 0)
        result = platform::unexpected(failureOf("Cannot replace", path));
    // The failure is already stored in result, so the unlinkat may change errno without harm.
    if (!result) {
        ::unlinkat(folder, temporaryName.c_str(), 0);
        return result;
    }
    // The rename itself must survive a power cut; some file systems cannot flush a folder.
    if (::fsync(folder) != 0 && errno != EINVAL)
        return platform::unexpected(failureOf("Cannot flush the folder of", path));
    return {};
}

FileResult<void> ConfinedFolder::appendToFile(const fs::path& path, bool makeParents, const Fill& fill) const
{
    // The parent's checks and folders; the file itself is opened beneath the root.
    auto parent = openParent(path, makeParents);
    if (!parent)
        return platform::unexpected(parent.error());
    // O_APPEND places each write at the current end, also when another process is appending.
    // Unlike replaceFile, this works on the file in place and writes through a link that stays
    // inside.
    auto file = resolve(parent->root.get(), path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (!file)
        return platform::unexpected(file.error());
    // Whatever fill wrote before failing stays in the file.
    if (auto filled = fill(file->get()); !filled)
        return filled;
    return flushAndClose(*file, "Cannot write", path);
}

FileResult<void> ConfinedFolder::move(const fs::path& from, const ConfinedFolder& target, const fs::path& to) const
{
    auto source = openParent(from, false);
    if (!source)
        return platform::unexpected(source.error());
    auto destination = target.openParent(to, false);
    if (!destination)
        return platform::unexpected(destination.error());
    // Both sides are names in open folders, so a link is moved as a link. Nothing is copied: a
    // move between two file systems fails, and the destination's folder must already exist.
    if (::renameat(source->folder.get(), source->name.c_str(), destination->folder.get(), destination->name.c_str()) !=
        0)
        return platform::unexpected(failureOf("Cannot move", from));
    return {};
}

FileResult<void> ConfinedFolder::copyFile(const fs::path& from, const ConfinedFolder& target, const fs::path& to) const
{
    auto source = openForReading(from);
    if (!source)
        return platform::unexpected(source.error());
    // The source is open before the target is touched and the copy goes into a temporary file, so
    // copying a file onto itself reads the old contents to the end.
    return target.replaceFile(to, false, [&](int descriptor) { return copyBytes(source->get(), descriptor, from); });
}

} // namespace keelson
