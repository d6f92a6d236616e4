#include "tools/keelson-bundle/StagingLeftovers.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace bundletool {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view prefix = ".keelson-bundle-";

// The pid in ".keelson-bundle-<pid>-XXXXXX", nothing for another name.
std::optional<pid_t> ownerOf(const std::string& name)
{
    if (!name.starts_with(prefix))
        return std::nullopt;
    const char* begin = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    pid_t pid = 0;
    auto [rest, error] = std::from_chars(begin, end, pid);
    if (error != std::errc() || rest == begin || pid <= 0 || end - rest != 7 || *rest != '-')
        return std::nullopt;
    return pid;
}

// The recorded pid covers the moment between mkdtemp and flock, when a new folder
// is not held yet; the flock covers a run on another host sharing the disk, whose
// pid means nothing here.
bool isStale(const fs::path& folder, pid_t owner)
{
    if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
        return false;
    const int held = holdStagingFolder(folder);
    if (held < 0)
        return false;
    ::close(held);
    return true;
}

} // namespace

std::string stagingFolderPattern(const fs::path& parent)
{
    return (parent / (std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
}

int holdStagingFolder(const fs::path& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

void removeStaleStagingFolders(const fs::path& parent)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, error)) {
        const auto owner = ownerOf(entry.path().filename().string());
        std::error_code ignored;
        if (owner && entry.is_directory(ignored) && !entry.is_symlink(ignored) && isStale(entry.path(), *owner))
            fs::remove_all(entry.path(), ignored);
    }
}

} // namespace bundletool
