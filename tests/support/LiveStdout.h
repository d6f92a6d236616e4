#pragma once

// Standard output (file descriptor 1) read while the test goes on: what the code
// under test prints from any thread can be waited for with MainLoop::runUntil,
// and whatever was printed before text() is asked for is in it. Everything read
// still goes on to the old output, so the test's own report stays visible. One at
// a time; the old output is back when it goes, even while processes started in
// the meantime (a web view's) still hold the pipe.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

class LiveStdout {
public:
    LiveStdout()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("no pipe for standard output");
        input_ = ends[0];
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        // Keeps the pipe from filling up while nobody asks for the text.
        reader_ = std::thread([this] {
            for (bool open = true; open;) {
                pollfd ready[2] = {{input_, POLLIN, 0}, {stop_, POLLIN, 0}};
                ::poll(ready, 2, -1);
                std::lock_guard lock(mutex_);
                open = drain() && !(ready[1].revents & POLLIN);
            }
        });
    }

    ~LiveStdout()
    {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        // Child processes may keep the pipe open: the reader takes what is there and stops.
        const std::uint64_t one = 1;
        [[maybe_unused]] auto signalled = ::write(stop_, &one, sizeof one);
        reader_.join();
        ::close(stop_);
        ::close(input_);
        ::close(saved_);
    }

    LiveStdout(const LiveStdout&) = delete;
    LiveStdout& operator=(const LiveStdout&) = delete;

    std::string text() const
    {
        std::lock_guard lock(mutex_);
        drain();
        return text_;
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    std::size_t occurrences(const std::string& part) const
    {
        const std::string all = text();
        std::size_t count = 0;
        for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size()))
            ++count;
        return count;
    }

private:
    // Reads what the pipe holds, under the mutex; false once every writer is gone.
    bool drain() const
    {
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(input_, chunk, sizeof chunk);
            if (got == 0)
                return false;
            if (got < 0)
                return true; // nothing more for now
            text_.append(chunk, static_cast<std::size_t>(got));
            for (ssize_t written = 0, once; written < got; written += once)
                if ((once = ::write(saved_, chunk + written, static_cast<std::size_t>(got - written))) <= 0)
                    break;
        }
    }

    int input_ = -1;
    int stop_ = -1;
    int saved_ = -1;
    mutable std::mutex mutex_;
    mutable std::string text_;
    std::thread reader_;
};

} // namespace testing_support
