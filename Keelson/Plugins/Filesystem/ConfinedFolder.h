#pragma once

// File work that cannot leave one folder. Every path is relative to the folder and
// resolved by the kernel beneath it (openat2 with RESOLVE_BENEATH): ".." that
// climbs out, and symbolic links that lead out (absolute ones included), fail,
// also when a link is swapped in between two calls, because each operation walks
// the path again from the folder's own descriptor and then works on descriptors.
// Links that stay inside are followed. Removal walks folders by descriptor and
// never follows a link.
//
// Needs Linux 5.6 or later (openat2).

#include "Keelson/Plugins/Filesystem/FileFailure.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace keelson {

// An open file descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int descriptor) : descriptor_(descriptor) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : descriptor_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            descriptor_ = other.release();
        }
        return *this;
    }

    int get() const { return descriptor_; }
    int release()
    {
        int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }
    void reset();

private:
    int descriptor_ = -1;
};

struct EntryStatus {
    bool isDirectory = false;
    std::uint64_t size = 0;
    // Milliseconds since 1970. The creation time where the file system keeps one,
    // else the time of the last change of the file's status.
    std::int64_t modified = 0;
    std::int64_t created = 0;
};

struct FolderEntry {
    std::string name;
    EntryStatus status;
};

class ConfinedFolder {
public:
    // The folder is made (mode 0700, with its parents) when first used.
    explicit ConfinedFolder(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    // A page's path as a path inside the folder: "." and ".." taken out, no leading
    // or trailing "/"; "" names the folder itself. Refused: a ".." that climbs out
    // (outsideDirectory) and a NUL character (invalidPath).
    static FileResult<std::filesystem::path> insidePath(std::string_view path);

    // Writes what the file gets; called with the descriptor of the file.
    using Fill = std::function<FileResult<void>(int descriptor)>;

    // Open for reading; a folder is refused (isDirectory).
    FileResult<UniqueFd> openForReading(const std::filesystem::path& path) const;
    FileResult<EntryStatus> status(const std::filesystem::path& path) const;
    // The entries that lie inside the folder (links that lead out are left out), by name.
    FileResult<std::vector<FolderEntry>> list(const std::filesystem::path& path) const;
    // With makeParents the missing folders on the way are made; without it an
    // existing entry fails (exists).
    FileResult<void> makeFolder(const std::filesystem::path& path, bool makeParents) const;
    FileResult<void> removeFile(const std::filesystem::path& path) const;
    // Without recursive a folder with entries fails (notEmpty).
    FileResult<void> removeFolder(const std::filesystem::path& path, bool recursive) const;
    // The file's contents replaced whole: written to a temporary file beside it,
    // flushed, renamed over it, and the folder flushed. A failure or a crash at any
    // moment leaves the old file as it was.
    FileResult<void> replaceFile(const std::filesystem::path& path, bool makeParents, const Fill& fill) const;
    // Appended to the end of the file, which is made when missing.
    FileResult<void> appendToFile(const std::filesystem::path& path, bool makeParents, const Fill& fill) const;
    // The entry moved to `to` inside `target` (this folder or another), replacing a
    // file there.
    FileResult<void> move(const std::filesystem::path& from, const ConfinedFolder& target,
                          const std::filesystem::path& to) const;
    // A file copied to `to` inside `target`, replacing a file there as replaceFile does.
    FileResult<void> copyFile(const std::filesystem::path& from, const ConfinedFolder& target,
                              const std::filesystem::path& to) const;

private:
    FileResult<UniqueFd> openRoot() const;
    // openat2 beneath the folder; "" opens the folder itself.
    FileResult<UniqueFd> resolve(int rootFd, const std::filesystem::path& path, std::uint64_t flags,
                                 std::uint64_t mode = 0) const;
    struct Opened {
        UniqueFd root;
        UniqueFd entry;
    };
    FileResult<Opened> open(const std::filesystem::path& path, std::uint64_t flags, std::uint64_t mode = 0) const;
    FileResult<void> makeFolders(int rootFd, const std::filesystem::path& path) const;
    // The folder holding the entry, opened, and the entry's name in it; the folder
    // itself cannot be the entry (invalidPath).
    struct Parent {
        UniqueFd root;
        UniqueFd folder;
        std::string name;
    };
    FileResult<Parent> openParent(const std::filesystem::path& path, bool makeParents) const;

    std::filesystem::path root_;
};

} // namespace keelson
