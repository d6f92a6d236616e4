#pragma once

// A cpp-httplib server on 127.0.0.1 serving on a thread of its own. Routes and
// settings go on server() before start(); stop() (or the destructor) ends it.
// A class that holds one declares it after whatever its handlers use, so that the
// server stops before those are destroyed.

#include "Platform/Threads/Dispatch.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

class LoopbackHttpServer {
public:
    LoopbackHttpServer() = default;
    ~LoopbackHttpServer() { stop(); }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    httplib::Server& server() { return server_; }

    // Binds a free port and returns once the server runs. Main thread only: it
    // pumps the main loop while it waits.
    void start()
    {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ < 0)
            throw std::runtime_error("no free port on 127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only ends a server that has started running.
        if (!platform::MainLoop::runUntil([this] { return server_.is_running(); }, std::chrono::seconds(30)))
            throw std::runtime_error("the loopback server did not start");
    }

    // Waits for the handlers still running: release any that are held back first.
    void stop()
    {
        if (!thread_.joinable())
            return;
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return origin() + path; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

} // namespace testing_support
