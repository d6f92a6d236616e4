#pragma once

// The built keelson-update-server as a child process of the test: started with the
// given arguments and "--port 0" (or the port given, to start one again where it
// was), its standard output read live (the port comes from its "listening on"
// line), stopped with a signal.

#include "Platform/Threads/Dispatch.h"
#include "tests/support/Patience.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

class KeelsonUpdateServerProcess {
public:
    // The path is compiled in by the test's build.
    static inline const std::string program = KEELSON_UPDATE_SERVER_PATH;

    explicit KeelsonUpdateServerProcess(std::vector<std::string> arguments, int port = 0)
    {
        arguments.insert(arguments.end(), {"--port", std::to_string(port)});
        start(arguments);
        const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)\n");
        std::smatch found;
        platform::MainLoop::runUntil(
            [&] {
                std::lock_guard lock(mutex_);
                return std::regex_search(output_, found, listening) || ended_;
            },
            patience);
        std::unique_lock lock(mutex_);
        if (!std::regex_search(output_, found, listening)) {
            lock.unlock();
            // No destructor runs for a constructor that throws: end the process here.
            stop(SIGKILL);
            throw std::runtime_error("the server did not start: " + output());
        }
        port_ = std::stoi(found[1].str());
    }

    ~KeelsonUpdateServerProcess() { stop(SIGTERM); }

    KeelsonUpdateServerProcess(const KeelsonUpdateServerProcess&) = delete;
    KeelsonUpdateServerProcess& operator=(const KeelsonUpdateServerProcess&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return baseUrl() + path; }

    std::string output() const
    {
        std::lock_guard lock(mutex_);
        return output_;
    }
    std::size_t occurrences(const std::string& text) const
    {
        const std::string all = output();
        std::size_t count = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
            ++count;
        return count;
    }
    // Pumps the main loop until the log holds the text.
    bool waitForOutput(const std::string& text) const
    {
        return platform::MainLoop::runUntil([&] { return output().find(text) != std::string::npos; }, patience);
    }

    // Pumps the main loop until the server has read the publish folder as
    // keelson-bundle last changed it: its log names the generation it read.
    bool waitForPublication(const std::filesystem::path& publishFolder) const
    {
        std::string generation;
        std::ifstream(publishFolder / "publish.generation") >> generation;
        return !generation.empty() && waitForOutput("publish folder: read generation " + generation + "\n");
    }

    // Sends the signal and waits for the process: its exit status, or 128 + the
    // signal that ended it; -1 once stopped.
    int stop(int signal)
    {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, signal);
        return waitForExit();
    }

    // The signal alone, for a test that acts before it waits for the exit.
    void sendSignal(int signal)
    {
        if (pid_ > 0)
            ::kill(pid_, signal);
    }

    // Waits for the process to end by itself: as stop() answers.
    int waitForExit()
    {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
        reader_.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    void start(const std::vector<std::string>& arguments)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe for the server's output");
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        const int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (failed != 0) {
            ::close(ends[0]);
            throw std::runtime_error("cannot start " + program);
        }
        reader_ = std::thread([this, input = ends[0]] {
            char buffer[4096];
            for (ssize_t got; (got = ::read(input, buffer, sizeof buffer)) != 0;) {
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    break;
                std::lock_guard lock(mutex_);
                output_.append(buffer, static_cast<std::size_t>(got));
            }
            ::close(input);
            std::lock_guard lock(mutex_);
            ended_ = true;
        });
    }

    pid_t pid_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::string output_;
    bool ended_ = false;
    std::thread reader_;
};

} // namespace testing_support
