#pragma once

// A tmpfs of a chosen size mounted on a folder for the object's life, to play a
// small or a full disk under a real file system. Mounting needs CAP_SYS_ADMIN:
// where it is refused, mounted() is false and whyNot() says why (for GTEST_SKIP).

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace testing_support {

class SmallFileSystem {
public:
    SmallFileSystem(std::filesystem::path folder, std::uint64_t bytes) : folder_(std::move(folder))
    {
        std::filesystem::create_directories(folder_);
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, sizeOption(bytes).c_str()) != 0)
            whyNot_ = "cannot mount a tmpfs on " + folder_.string() + ": " + std::strerror(errno);
    }
    ~SmallFileSystem()
    {
        if (mounted())
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return whyNot_.empty(); }
    const std::string& whyNot() const { return whyNot_; }

    // Grows (or shrinks) the file system, keeping what it holds.
    void resize(std::uint64_t bytes)
    {
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, sizeOption(bytes).c_str()) !=
            0)
            throw std::runtime_error("cannot resize the tmpfs on " + folder_.string() + ": " + std::strerror(errno));
    }
    std::uint64_t available() const
    {
        struct statvfs space {};
        if (::statvfs(folder_.c_str(), &space) != 0)
            throw std::runtime_error("cannot ask " + folder_.string() + " for its space");
        return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    }
    // A file that takes all the room but `bytes`; removeFiller() frees it again.
    void fillLeaving(std::uint64_t bytes)
    {
        std::uint64_t room = available();
        int descriptor = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool filled = descriptor >= 0 && (room <= bytes || ::posix_fallocate(descriptor, 0, room - bytes) == 0);
        if (descriptor >= 0)
            ::close(descriptor);
        if (!filled)
            throw std::runtime_error("cannot fill " + folder_.string());
    }
    void removeFiller() { std::filesystem::remove(filler()); }

private:
    static std::string sizeOption(std::uint64_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0755"; }
    std::filesystem::path filler() const { return folder_ / ".filler"; }

    std::filesystem::path folder_;
    std::string whyNot_;
};

} // namespace testing_support
