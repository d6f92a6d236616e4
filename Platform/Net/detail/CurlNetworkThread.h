#pragma once

// One thread driving every transfer of a URL session on one libcurl multi handle, so
// the transfers share its connection cache (keep-alive connections are reused).
// Other threads talk to it only through post(); everything else runs on the thread.

#include "Platform/Net/detail/CurlTransfer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

class CurlNetworkThread {
public:
    explicit CurlNetworkThread(long maximumConnectionsPerHost);
    ~CurlNetworkThread();
    CurlNetworkThread(const CurlNetworkThread&) = delete;
    CurlNetworkThread& operator=(const CurlNetworkThread&) = delete;

    using Command = std::function<void(CurlNetworkThread&)>;
    // Runs the command on the network thread, in posting order; ignored after stop().
    void post(Command command);
    // Drops every transfer without completing it and joins the thread. Not from the
    // network thread.
    void stop();

    // Network thread only. Each does nothing to a finished transfer.
    void start(const std::shared_ptr<CurlTransfer>& transfer);
    void cancel(const std::shared_ptr<CurlTransfer>& transfer);
    // Lets a transfer its sink paused read on.
    void resume(const std::shared_ptr<CurlTransfer>& transfer);

private:
    void run();
    void runCommands();
    void collectFinished();
    void remove(CurlTransfer& transfer);

    CURLM* multi_;
    std::mutex mutex_;
    std::vector<Command> commands_;
    bool stopping_ = false;
    std::unordered_map<CURL*, std::shared_ptr<CurlTransfer>> active_;
    std::thread thread_;
};

} // namespace platform
