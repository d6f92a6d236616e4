#include "Platform/Store/FileContents.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

Error fileError(const std::string& what, const std::filesystem::path& file, int code)
{
    return Error{"platform.file", code, what + " " + file.string() + ": " + std::strerror(code)};
}

// "20250102T030405.678Z"
std::string utcTimestamp()
{
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(milliseconds));
    return text;
}

} // namespace

Result<std::string> readWholeFile(const std::filesystem::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return unexpected(fileError("cannot open", file, errno));
    std::string contents;
    char buffer[16384];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            ::close(fd);
            return unexpected(fileError("cannot read", file, code));
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return contents;
}

Result<std::filesystem::path> moveCorruptFileAside(const std::filesystem::path& file)
{
    std::filesystem::path aside = file;
    aside += ".corrupt-" + utcTimestamp();
    if (::rename(file.c_str(), aside.c_str()) != 0)
        return unexpected(fileError("cannot move aside", file, errno));
    return aside;
}

} // namespace platform
