#include "RequestLog.h"

#include <cstdio>
#include <mutex>

namespace update_server {

namespace {

std::mutex outputMutex;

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
    std::lock_guard lock(outputMutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Whoever reads the log through a pipe sees each line as it happens.
    std::fflush(stdout);
}

void RequestLog::request(const std::string& method, const std::string& path, int status, const std::string& deviceId)
{
    line(printable(method) + " " + printable(path) + " " + std::to_string(status) +
         " device=" + (deviceId.empty() ? "-" : printable(deviceId)));
}

} // namespace update_server
