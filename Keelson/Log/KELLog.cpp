#include "Keelson/Log/KELLog.h"

#include "Platform/Text/UnicodeText.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace keelson {

namespace {

std::atomic<bool> loggingEnabled{true};

// Serialises the writes so one line is never split by another thread's.
std::mutex& outputMutex()
{
    static std::mutex mutex;
    return mutex;
}

void writeLine(const std::string& line)
{
    std::lock_guard lock(outputMutex());
    // Whatever the program wrote through stdio before this line comes out first.
    std::fflush(stdout);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(STDOUT_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // a closed or broken standard output loses the line
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

template <typename Items>
void printItems(const Items& items, std::string_view separator, std::string_view terminator)
{
    if (!KELLog::enableLogging())
        return;
    std::string line;
    std::size_t index = 0;
    for (const auto& item : items) {
        if (index++ > 0)
            line += separator;
        line += platform::prefixOfCharacters(item, KELLog::maxItemCharacters);
    }
    line += terminator;
    writeLine(line);
}

} // namespace

bool KELLog::enableLogging() { return loggingEnabled.load(std::memory_order_relaxed); }

void KELLog::setEnableLogging(bool enabled) { loggingEnabled.store(enabled, std::memory_order_relaxed); }

void KELLog::print(std::initializer_list<std::string_view> items, std::string_view separator,
                   std::string_view terminator)
{
    printItems(items, separator, terminator);
}

void KELLog::print(const std::vector<std::string>& items, std::string_view separator, std::string_view terminator)
{
    printItems(items, separator, terminator);
}

} // namespace keelson
