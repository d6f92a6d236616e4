/*
 * Unpacks a zip in one walk over its directory: each entry is read, its target checked against the
 * root, and only then is a folder made or a file written. A nested zip is first written out as a
 * plain file, then walked by the same code with the same root and removed. Folder dates are
 * collected during the walk and applied at the end, because writing into a folder changes its
 * date. A failure throws out of the walk and leaves what was already unpacked, so cleaning up the
 * destination is the caller's part.
 */
#include "TidewellKeelsonUpdater/Download/BundleArchive.h"

#include "TidewellKeelsonUpdater/Core/CustomError.h"
#include "TidewellKeelsonUpdater/Core/UpdaterError.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tidewell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t readChunkSize = 256 * 1024;
constexpr int unixHost = 3; // "version made by" high byte of archives made on Unix

struct ZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

[[noreturn]] void throwKind(CustomError::Kind kind) { throw CustomError(kind); }

struct EntryInfo {
    std::string name;
    bool isDirectory = false;
    bool isSymlink = false;
    mode_t mode = 0;
    std::time_t modified = 0;
};

// Asks minizip twice: the first call gives the name's length, the second fills a string of just
// that length. A NUL byte inside the name survives this way, and checkedTarget can refuse it.
EntryInfo currentEntry(unzFile zip)
{
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        throwKind(CustomError::Kind::cannotUnzip);
    std::string name(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
        throwKind(CustomError::Kind::cannotUnzip);

    EntryInfo entry;
    entry.name = std::move(name);
    entry.isDirectory = entry.name.ends_with('/') || entry.name.ends_with('\\');
    // Archives made on Unix keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755, a
    // regular file with permissions 0755. Other hosts put no such mode there, hence the fromUnix
    // test on both uses.
    auto unixMode = static_cast<mode_t>(info.external_fa >> 16);
    bool fromUnix = (info.version >> 8) == unixHost;
    entry.isSymlink = fromUnix && S_ISLNK(unixMode);
    mode_t permissions = fromUnix ? (unixMode & 0777) : 0;
    // An entry without permission bits gets the usual defaults, and so does a Unix entry stored
    // with mode 000.
    entry.mode = permissions ? permissions : (entry.isDirectory ? 0755 : 0644);
    // Zip dates are local wall-clock times.
    std::tm local{};
    local.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
    local.tm_min = static_cast<int>(info.tmu_date.tm_min);
    local.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
    local.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
    local.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
    // minizip gives the full year while tm counts from 1900, so 2024 becomes 124. Months count
    // from 0 in both and need no shift.
    local.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
    // A negative value lets mktime work out whether daylight saving time applied on that date.
    local.tm_isdst = -1;
    entry.modified = std::mktime(&local);
    return entry;
}

void applyModificationTime(const fs::path& path, std::time_t modified)
{
    // mktime answers -1 for a date it cannot represent; the file then keeps the time it was
    // written.
    if (modified < 0)
        return;
    // The access time is left alone and only the modification time is set. The call's result is
    // not looked at, so a date that cannot be set does not fail the unpack.
    timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// "lib/Data.ZIP" counts as a zip, but a file named just ".zip" does not, since std::filesystem
// sees no extension in it.
bool hasZipExtension(const std::string& name)
{
    std::string extension = fs::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return extension == ".zip";
}

// One Unpacker serves one unpackArchive call, nested archives included: they share the root, the
// folder list and the read buffer.
class Unpacker {
public:
    Unpacker(fs::path root, const ArchiveEntryHooks& hooks) : root_(fs::path(root).lexically_normal()), hooks_(hooks)
    {
        // The closing slash makes the prefix test respect folder borders: without it
        // "/data/app2/x" would pass as lying in "/data/app".
        rootPrefix_ = root_.string();
        if (!rootPrefix_.ends_with('/'))
            rootPrefix_ += '/';
    }

    // Unpacks into `into`, which lies in the root; only top-level archives report
    // progress and open nested archives.
    void unpack(const fs::path& archive, const fs::path& into, bool topLevel)
    {
        ZipHandle zip(unzOpen64(archive.c_str()));
        if (!zip)
            throwKind(CustomError::Kind::cannotUnzip);
        unz_global_info64 global{};
        if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK)
            throwKind(CustomError::Kind::cannotUnzip);
        std::uint64_t entryNumber = 0;
        for (int status = unzGoToFirstFile(zip.get()); status != UNZ_END_OF_LIST_OF_FILE;
             status = unzGoToNextFile(zip.get())) {
            if (status != UNZ_OK)
                throwKind(CustomError::Kind::cannotUnzip);
            // Counted before the "__MACOSX/" skip, so the number keeps step with the archive's own
            // total; skipped entries show up as gaps in the reported numbers.
            ++entryNumber;
            EntryInfo entry = currentEntry(zip.get());
            if (entry.name.starts_with("__MACOSX/"))
                continue;
            fs::path target = checkedTarget(entry, into);
            // The end record's count is the archive's word: a damaged one may claim
            // fewer entries than the directory holds, even none.
            if (topLevel && hooks_.progress)
                hooks_.progress(entryNumber, std::max<std::uint64_t>(global.number_entry, entryNumber));
            if (entry.isDirectory) {
                makeDirectory(target, entry);
                continue;
            }
            writeFile(zip.get(), target, entry);
            if (topLevel && hasZipExtension(entry.name)) {
                // writeFile has closed the file by now, so it can be opened as an archive of its
                // own. Passing false keeps a zip inside this one as an ordinary file.
                unpack(target, target.parent_path(), false);
                std::error_code ignored;
                fs::remove(target, ignored);
            }
        }
    }

    // Directories get their dates once nothing more is written into them.
    void finishDirectories()
    {
        // A folder's path is longer than that of its parent, so inner folders are dated before
        // outer ones.
        std::sort(directories_.begin(), directories_.end(),
                  [](const auto& a, const auto& b) { return a.first.native().size() > b.first.native().size(); });
        for (const auto& [path, modified] : directories_)
            applyModificationTime(path, modified);
    }

private:
    // Gives the normalized path an entry is written to, or throws. With the root "/b/x",
    // "a/../c.js" becomes "/b/x/c.js" and passes, while "../y" becomes "/b/y" and is refused.
    fs::path checkedTarget(const EntryInfo& entry, const fs::path& into)
    {
        if (entry.name.find('\\') != std::string::npos && hooks_.windowsPath)
            hooks_.windowsPath(entry.name);
        // An absolute name would replace `into` altogether when joined, so it is refused even if
        // it points into the root.
        bool unsafeName =
            entry.name.empty() || entry.name.starts_with('/') || entry.name.find('\0') != std::string::npos;
        fs::path target = (into / entry.name).lexically_normal();
        std::string text = target.string();
        bool inside = text.starts_with(rootPrefix_) && text.size() > rootPrefix_.size();
        // Normalizing keeps a trailing slash, so the root can appear with or without one. A
        // directory entry such as "./" names the root itself and is accepted; a file entry that
        // does so is not.
        bool isRoot = text == root_.string() || text == rootPrefix_;
        if (unsafeName || entry.isSymlink || !(inside || (isRoot && entry.isDirectory))) {
            if (hooks_.canonicalPathFailure)
                hooks_.canonicalPathFailure(entry.name);
            throw UpdaterError(
                platform::Error{canonicalPathErrorDomain, 0,
                                "The entry " + entry.name + " lies outside the folder it is unpacked into"});
        }
        return target;
    }

    void makeDirectory(const fs::path& target, const EntryInfo& entry)
    {
        std::error_code error;
        fs::create_directories(target, error);
        if (error || !fs::is_directory(target))
            throwKind(CustomError::Kind::cannotCreateDirectory);
        // Owner access stays, so the unpack can go on inside and the bundle be removed later.
        ::chmod(target.c_str(), entry.mode | 0700);
        // The date waits for finishDirectories, as later entries may still be written into this
        // folder.
        directories_.emplace_back(target, entry.modified);
    }

    void writeFile(unzFile zip, const fs::path& target, const EntryInfo& entry)
    {
        std::error_code error;
        // An archive may list a file without listing its folder. A folder made only here has no
        // stored date or mode to apply.
        fs::create_directories(target.parent_path(), error);
        if (error) {
            if (hooks_.directoryPathFailure)
                hooks_.directoryPathFailure(entry.name);
            throw UpdaterError(
                platform::Error{"platform.file", error.value(),
                                "Cannot create the folder " + target.parent_path().string() + ": " + error.message()});
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            throwKind(CustomError::Kind::cannotUnzip);
        // The file stays private to its owner until its contents have been checked, and takes its
        // stored mode after that. O_NOFOLLOW makes the open fail if a symbolic link already stands
        // at the target's name.
        int descriptor = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            unzCloseCurrentFile(zip);
            throwKind(CustomError::Kind::cannotWrite);
        }
        bool written = copyCurrentEntry(zip, descriptor);
        bool closed = ::close(descriptor) == 0;
        // minizip compares the CRC only once the entry has been read to its end, so this follows
        // the full copy.
        int checked = unzCloseCurrentFile(zip); // UNZ_CRCERROR on a mismatch
        if (!written || checked != UNZ_OK)
            throwKind(CustomError::Kind::cannotUnzip);
        if (!closed)
            throwKind(CustomError::Kind::cannotWrite);
        ::chmod(target.c_str(), entry.mode);
        // Comes last, since writing the data would set the time anew.
        applyModificationTime(target, entry.modified);
    }

    // False when the entry's data cannot be read; a write failure throws.
    bool copyCurrentEntry(unzFile zip, int descriptor)
    {
        // Allocates on the first file only; later entries find the buffer at this size already.
        buffer_.resize(readChunkSize);
        for (;;) {
            int count = unzReadCurrentFile(zip, buffer_.data(), static_cast<unsigned>(buffer_.size()));
            if (count < 0)
                return false;
            if (count == 0)
                return true;
            // A write may take only part of the data: if 100,000 of 262,144 bytes go, the next
            // round writes the remaining 162,144 from offset 100,000.
            for (int offset = 0; offset < count;) {
                ssize_t put = ::write(descriptor, buffer_.data() + offset, static_cast<std::size_t>(count - offset));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0) {
                    ::close(descriptor);
                    // The throw skips the closing in writeFile, so both the descriptor and the zip
                    // entry are closed here; a return of false leaves that to writeFile.
                    unzCloseCurrentFile(zip);
                    throwKind(CustomError::Kind::cannotWrite);
                }
                offset += static_cast<int>(put);
            }
        }
    }

    fs::path root_;
    std::string rootPrefix_;
    // Held by reference: the hooks must outlive the Unpacker.
    const ArchiveEntryHooks& hooks_;
    std::vector<std::pair<fs::path, std::time_t>> directories_;
    std::vector<char> buffer_;
};

} // namespace

void unpackArchive(const fs::path& archive, const fs::path& destination, const ArchiveEntryHooks& hooks)
{
    Unpacker unpacker(destination, hooks);
    unpacker.unpack(archive, destination, true);
    unpacker.finishDirectories();
}

} // namespace tidewell
