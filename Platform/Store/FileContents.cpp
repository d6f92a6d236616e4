/*
 * Loads files by two routes and renames damaged ones. readWholeFile uses plain system calls and
 * returns a string of its own, while loadFileBytes leaves the work to GLib and wraps the resulting
 * buffer or mapping together with its owner. The two report errors in different domains, so the
 * helpers that build refusals for loadFileBytes callers use GLib's domain.
 */
#include "Platform/Store/FileContents.h"

#include "Platform/Base/GObjectPtr.h"

#include <glib.h>
#include <sys/stat.h>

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
    // The part below a second: 1735787045678 % 1000 gives 678, which strftime cannot print.
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &parts);
    // strftime wrote 15 characters, so the fraction starts at their end, over the terminating NUL.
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
        // Reads until a count of 0 instead of trusting a size asked beforehand, so a file that
        // grows or reports no size is still read to its end.
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // Saved before close, which may change errno.
            int code = errno;
            ::close(fd);
            return unexpected(fileError("cannot read", file, code));
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return contents;
}

Result<SharedBytes> loadFileBytes(const std::filesystem::path& file, FileBytesAccess access)
{
    GError* failure = nullptr;
    if (access == FileBytesAccess::mapped) {
        GlibHandle<GMappedFile, g_mapped_file_unref> mapping(g_mapped_file_new(file.c_str(), FALSE, &failure));
        if (!mapping)
            return unexpected(takeError(failure));
        // GLib may give a null pointer for an empty file, with a length of 0. Both values are
        // fetched before the move below empties the handle.
        auto* data = reinterpret_cast<const std::uint8_t*>(g_mapped_file_get_contents(mapping.get()));
        auto size = g_mapped_file_get_length(mapping.get());
        // The mapping's ownership passes to the result, since data points into its pages and would
        // dangle once it was unmapped.
        return SharedBytes(std::shared_ptr<GMappedFile>(std::move(mapping)), data, size);
    }
    char* contents = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &size, &failure))
        return unexpected(takeError(failure));
    auto* data = reinterpret_cast<const std::uint8_t*>(contents);
    return SharedBytes(std::shared_ptr<char>(GlibText(contents)), data, size);
}

bool isDeviceOrPipe(const std::filesystem::path& file)
{
    // stat follows symbolic links, so a link to a device counts as one. When stat fails the answer
    // is false, so a missing file is left for the later open to report.
    struct stat status;
    return ::stat(file.c_str(), &status) == 0 &&
        (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

Error notRegularFileError(const std::filesystem::path& file)
{
    return Error{g_quark_to_string(G_FILE_ERROR), G_FILE_ERROR_PERM, "not a regular file: " + file.string()};
}

Error missingFileError(const std::filesystem::path& file)
{
    return Error{g_quark_to_string(G_FILE_ERROR), G_FILE_ERROR_NOENT,
                 "Failed to open file “" + file.string() + "”: " + g_strerror(ENOENT)};
}

Result<std::filesystem::path> moveCorruptFileAside(const std::filesystem::path& file)
{
    std::filesystem::path aside = file;
    // += appends to the file name without a separator, so the rename stays within the folder.
    aside += ".corrupt-" + utcTimestamp();
    if (::rename(file.c_str(), aside.c_str()) != 0)
        return unexpected(fileError("cannot move aside", file, errno));
    return aside;
}

} // namespace platform
