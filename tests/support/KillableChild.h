#pragma once

// A program run as a child process that the test may kill at any moment: its
// standard output and error, merged, are read line by line on a thread of their
// own, each line with the time it arrived, so a test can tell what the child was
// doing when it died.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class KillableChild {
public:
    using Clock = std::chrono::steady_clock;
    struct Line {
        Clock::duration at; // since the start
        std::string text;
    };

    // `words` is the program's path and then its arguments. With a file-size limit,
    // the child's writes past that size fail (EFBIG) as they would on a full disk.
    explicit KillableChild(std::vector<std::string> words, std::optional<rlim_t> fileSizeLimit = std::nullopt)
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe for the child");
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        started_ = Clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (fileSizeLimit) {
                ::signal(SIGXFSZ, SIG_IGN); // a failed write, not a killed process
                const rlimit limit{*fileSizeLimit, *fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::dup2(pipeEnds[1], STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        if (pid_ < 0) {
            ::close(pipeEnds[0]);
            throw std::runtime_error("cannot start the child");
        }
        reader_ = std::thread([this, readEnd = pipeEnds[0]] { readLines(readEnd); });
    }
    ~KillableChild()
    {
        kill();
        wait();
    }
    KillableChild(const KillableChild&) = delete;
    KillableChild& operator=(const KillableChild&) = delete;

    void kill()
    {
        if (!reaped_)
            ::kill(pid_, SIGKILL);
    }

    // The exit status, or -1 for a child that did not exit by itself.
    int wait()
    {
        if (!reaped_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            reaped_ = true;
        }
        if (reader_.joinable())
            reader_.join(); // the pipe closes with the child and any grandchild
        return exitStatus_;
    }

    // True when the child ends by itself within the wait, from now.
    bool exitedWithin(Clock::duration wait)
    {
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                reaped_ = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    // True once a line holding the text has arrived; false when the child ended
    // or the wait passed first.
    bool waitForLine(const std::string& text, Clock::duration wait)
    {
        const auto deadline = Clock::now() + wait;
        for (std::size_t seen = 0; Clock::now() < deadline;) {
            {
                std::lock_guard lock(mutex_);
                for (; seen < lines_.size(); ++seen)
                    if (lines_[seen].text.find(text) != std::string::npos)
                        return true;
                if (ended_)
                    return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }

    Clock::time_point started() const { return started_; }
    std::vector<Line> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string output() const
    {
        std::string text;
        for (const Line& line : lines())
            text += line.text + "\n";
        return text;
    }

private:
    void readLines(int readEnd)
    {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(readEnd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            const auto now = Clock::now() - started_;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                std::lock_guard lock(mutex_);
                lines_.push_back({now, pending.substr(0, end)});
            }
        }
        ::close(readEnd);
        std::lock_guard lock(mutex_);
        ended_ = true;
    }

    pid_t pid_ = -1;
    Clock::time_point started_;
    bool reaped_ = false;
    int exitStatus_ = -1;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    bool ended_ = false; // the output has closed
    std::thread reader_;
};

} // namespace testing_support
