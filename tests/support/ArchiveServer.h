#pragma once

// A loopback server of bundle archives that answers "Range: bytes=N-" itself, as
// common servers do: 206 with the rest and its Content-Range, or 416 with
// "bytes */<size>" for a range that starts at or after the end. It can fail on
// purpose: an error status, connections dropped after some bytes, a body held back
// after some bytes until released, a Range ignored, a Content-Length that does not
// match the body, a byte spoiled on the way.

#include "tests/support/LoopbackHttpServer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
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
        std::optional<std::size_t> dropAt; // every connection closes at this byte
        std::optional<std::size_t> holdAt; // the body waits at this byte until release()
        // One per answer, in order: its connection closes at this byte; the answers
        // after the last drop nothing.
        std::vector<std::size_t> dropsAt;
        bool ignoresRange = false; // every answer is the whole archive with 200
        // Content-Length says this many bytes more (or, negative, fewer) than the
        // answer's body; a longer claim ends with the connection closed.
        long lengthError = 0;
        std::optional<std::size_t> flippedByte; // goes out with its bits inverted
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
    // The body bytes handed to connections, over every answer.
    std::size_t bytesServed() const { return bytesServed_; }

private:
    void answer(const httplib::Request& request, httplib::Response& response)
    {
        // Ranges are answered here: cpp-httplib would cut this class's answers again.
        const_cast<httplib::Request&>(request).ranges.clear();
        std::unique_lock lock(mutex_);
        requests_.push_back({request.path, request.get_header_value("Range"), request.get_header_value("User-Agent")});
        auto found = archives_.find(request.path);
        if (found == archives_.end() || found->second.status != 200) {
            response.status = found == archives_.end() ? 404 : found->second.status;
            response.set_content("no archive here", "text/plain");
            return;
        }
        Archive archive = found->second;
        if (!found->second.dropsAt.empty()) {
            archive.dropAt = found->second.dropsAt.front();
            found->second.dropsAt.erase(found->second.dropsAt.begin());
        }
        lock.unlock();

        const std::size_t size = archive.bytes.size();
        std::optional<std::size_t> range =
            archive.ignoresRange || size == 0 ? std::nullopt : rangeStart(request.get_header_value("Range"));
        std::size_t start = range.value_or(0);
        if (range && start >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            response.set_content("", "text/plain");
            return;
        }
        response.status = range ? 206 : 200;
        if (range)
            response.set_header("Content-Range",
                                "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" +
                                    std::to_string(size));
        auto declared = static_cast<std::size_t>(static_cast<long>(size - start) + archive.lengthError);
        response.set_content_provider(declared, "application/zip",
                                      [this, start, shared = std::make_shared<const Archive>(std::move(archive))](
                                          std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          return sendPiece(*shared, start + offset, length, sink);
                                      });
    }

    // The start of "bytes=N-"; none without one.
    static std::optional<std::size_t> rangeStart(const std::string& range)
    {
        const std::string prefix = "bytes=";
        if (!range.starts_with(prefix) || !range.ends_with('-'))
            return std::nullopt;
        return static_cast<std::size_t>(std::stoull(range.substr(prefix.size())));
    }

    // Up to `length` bytes of the archive from `position`; false closes the connection.
    bool sendPiece(const Archive& archive, std::size_t position, std::size_t length, httplib::DataSink& sink)
    {
        if (position >= archive.bytes.size() || (archive.dropAt && position >= *archive.dropAt))
            return false;
        std::size_t end = std::min({position + length, position + 64 * 1024, archive.bytes.size()});
        if (archive.dropAt)
            end = std::min(end, *archive.dropAt);
        if (archive.holdAt && position >= *archive.holdAt)
            waitForRelease();
        else if (archive.holdAt)
            end = std::min(end, *archive.holdAt);
        std::string piece = archive.bytes.substr(position, end - position);
        if (archive.flippedByte && *archive.flippedByte >= position && *archive.flippedByte < end)
            piece[*archive.flippedByte - position] = static_cast<char>(~piece[*archive.flippedByte - position]);
        if (!sink.write(piece.data(), piece.size()))
            return false;
        bytesServed_ += piece.size();
        return true;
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
    std::atomic<std::size_t> bytesServed_ = 0;
    LoopbackHttpServer http_; // last: stops before what its handlers use goes
};

} // namespace testing_support
