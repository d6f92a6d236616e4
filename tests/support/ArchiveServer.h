#pragma once

// A loopback server of bundle archives with Range support (cpp-httplib answers a
// "Range: bytes=N-" request with 206 and the rest), which can fail on purpose: an
// error status, a connection dropped after some bytes, or a body held back after
// some bytes until released.

#include "tests/support/LoopbackHttpServer.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ArchiveServer {
public:
    struct Archive {
        std::string bytes;
        int status = 200; // anything else is answered with a short text
        std::optional<std::size_t> dropAt; // the connection closes at this byte
        std::optional<std::size_t> holdAt; // the body waits at this byte until release()
    };

    struct Request {
        std::string path;
        std::string range;
        std::string userAgent;
    };

    ArchiveServer()
    {
        http_.server().Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        });
    }
    ~ArchiveServer()
    {
        release();
        http_.stop();
    }

    void start() { http_.start(); }
    std::string url(const std::string& path) const { return http_.url(path); }

    void serve(const std::string& path, Archive archive)
    {
        std::lock_guard lock(mutex_);
        archives_[path] = std::move(archive);
    }

    // Lets every held body go on, now and later.
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool isHolding() const
    {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    std::vector<Request> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void answer(const httplib::Request& request, httplib::Response& response)
    {
        std::unique_lock lock(mutex_);
        requests_.push_back({request.path, request.get_header_value("Range"), request.get_header_value("User-Agent")});
        auto found = archives_.find(request.path);
        if (found == archives_.end() || found->second.status != 200) {
            response.status = found == archives_.end() ? 404 : found->second.status;
            response.set_content("no archive here", "text/plain");
            return;
        }
        Archive archive = found->second;
        lock.unlock();
        std::size_t size = archive.bytes.size();
        response.set_content_provider(
            size, "application/zip",
            [this, archive = std::move(archive)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (archive.dropAt && offset >= *archive.dropAt)
                    return false;
                std::size_t end = offset + std::min<std::size_t>(length, 64 * 1024);
                if (archive.dropAt)
                    end = std::min(end, *archive.dropAt);
                if (archive.holdAt && offset >= *archive.holdAt)
                    waitForRelease();
                else if (archive.holdAt)
                    end = std::min(end, *archive.holdAt);
                return sink.write(archive.bytes.data() + offset, end - offset);
            });
    }

    void waitForRelease()
    {
        std::unique_lock lock(mutex_);
        holding_ = true;
        changed_.wait(lock, [this] { return released_; });
        holding_ = false;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Archive> archives_;
    std::vector<Request> requests_;
    bool released_ = false;
    bool holding_ = false;
    LoopbackHttpServer http_; // last: stops before what its handlers use goes
};

} // namespace testing_support
