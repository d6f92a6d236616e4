#pragma once

// A loopback server of manifest bundle files, one path each, which can fail on
// purpose (an error status with a given body, or a connection dropped after the
// head), and records the paths asked for. With the digests and the Brotli
// compression a bundle's server would apply.

#include "tests/support/LoopbackHttpServer.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class ManifestServer {
public:
    struct File {
        std::string bytes;
        int status = 200;
        bool dropConnection = false; // the head, then the connection closes
    };

    // Enough threads for every connection a client keeps open at once (each holds
    // one while it stays alive; the updater keeps up to 24 to a host), and no waiting
    // for delayed acknowledgements between the head and the body of an answer.
    explicit ManifestServer(std::size_t threads = 32)
    {
        http_.server().new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        http_.server().set_socket_options([this](socket_t socket) {
            httplib::default_socket_options(socket);
            listeningSocket_ = socket;
        });
        http_.server().set_tcp_nodelay(true);
        http_.server().set_keep_alive_max_count(100000);
        http_.server().Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        });
    }

    // cpp-httplib listens with a backlog of 5: more clients connecting at once wait
    // for SYN retries (a second each), so the queue is widened once it listens.
    void start()
    {
        http_.start();
        ::listen(listeningSocket_, SOMAXCONN);
    }
    void stop() { http_.stop(); }
    std::string url(const std::string& path) const { return http_.url(path); }

    void serve(const std::string& path, File file)
    {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(file);
    }

    // From now on each answer waits until `count` requests have been answered at once
    // (or, once, a few seconds have passed), so that how many requests a client keeps
    // on the wire shows in mostAnswersAtOnce().
    void holdAnswersUntilConcurrent(std::size_t count)
    {
        std::lock_guard lock(mutex_);
        holdUntil_ = count;
    }
    std::size_t mostAnswersAtOnce() const
    {
        std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }

    std::vector<std::string> requestedPaths() const
    {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    std::vector<std::string> userAgents() const
    {
        std::lock_guard lock(mutex_);
        return userAgents_;
    }

private:
    void answer(const httplib::Request& request, httplib::Response& response)
    {
        std::unique_lock lock(mutex_);
        requested_.push_back(request.path);
        userAgents_.push_back(request.get_header_value("User-Agent"));
        mostAtOnce_ = std::max(mostAtOnce_, ++answering_);
        enough_.notify_all();
        // A client that never gets there is held once, not at every answer.
        if (!enough_.wait_for(lock, std::chrono::seconds(3), [this] { return mostAtOnce_ >= holdUntil_; })) {
            holdUntil_ = 0;
            enough_.notify_all();
        }
        --answering_;
        auto found = files_.find(request.path);
        if (found == files_.end()) {
            response.status = 404;
            response.set_content("no such file", "text/plain");
            return;
        }
        File file = found->second;
        lock.unlock();
        response.status = file.status;
        if (file.dropConnection) {
            response.set_content_provider(file.bytes.size(), "application/octet-stream",
                                          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        response.set_content(file.bytes, "application/octet-stream");
    }

    mutable std::mutex mutex_;
    std::map<std::string, File> files_;
    std::vector<std::string> requested_;
    std::vector<std::string> userAgents_;
    std::condition_variable enough_;
    std::size_t holdUntil_ = 0;
    std::size_t answering_ = 0;
    std::size_t mostAtOnce_ = 0;
    socket_t listeningSocket_ = -1;
    LoopbackHttpServer http_; // last: stops before what its handlers use goes
};

// Lower-case hexadecimal SHA-256.
inline std::string sha256Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("no SHA-256");
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int index = 0; index < length; ++index) {
        text += digits[digest[index] >> 4];
        text += digits[digest[index] & 0xf];
    }
    return text;
}

// libbrotli's encoder at its best quality.
inline std::string brotliCompressed(const std::string& bytes)
{
    std::string compressed(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t size = compressed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(compressed.data())))
        throw std::runtime_error("Brotli compression failed");
    compressed.resize(size);
    return compressed;
}

} // namespace testing_support
