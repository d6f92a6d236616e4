#include "RequestLog.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace update_server {

namespace {

// Short lines are written at once beside each other; a line too long for one
// atomic write is written alone.
std::shared_mutex writing;

void writeAll(const std::string& text)
{
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t wrote = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return; // nobody reads the log any more
        written += static_cast<std::size_t>(wrote);
    }
}

// UTC to the millisecond, "2026-12-21T09:30:00.125Z".
std::string timestamp()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1'000'000);
    return text;
}

} // namespace

// Paths and device ids come from the request: no control character of theirs
// may start a forged line.
std::string RequestLog::printable(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return text;
}

void RequestLog::line(const std::string& text)
{
    // One unbuffered write per line, so whoever reads the log through a pipe sees
    // each line as it happens. The kernel keeps a pipe write of up to PIPE_BUF
    // bytes whole (and an appending write to a file), so the request threads do
    // not queue behind a lock to keep their lines apart.
    const std::string whole = timestamp() + " " + text + '\n';
    if (whole.size() <= PIPE_BUF) {
        std::shared_lock lock(writing);
        writeAll(whole);
        return;
    }
    std::unique_lock lock(writing);
    writeAll(whole);
}

void RequestLog::request(const std::string& method, const std::string& path, int status, const std::string& deviceId)
{
    line(printable(method) + " " + printable(path) + " " + std::to_string(status) +
         " device=" + (deviceId.empty() ? "-" : printable(deviceId)));
}

} // namespace update_server
