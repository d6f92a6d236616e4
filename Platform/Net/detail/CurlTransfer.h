#pragma once

// One HTTP exchange on a libcurl easy handle, driven by a CurlNetworkThread. Only the
// network thread touches a transfer once it has been handed over; what it learns goes
// to a TransferSink, also on the network thread.

#include "Platform/Base/Error.h"
#include "Platform/Net/UrlRequest.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>

namespace platform {

class TransferSink {
public:
    virtual ~TransferSink() = default;
    // Once, before any data: the final answer's status line and fields.
    virtual void response(HttpResponse response) = 0;
    virtual void data(std::span<const std::uint8_t> bytes) = 0;
    // Asked before each chunk: true holds the transfer (libcurl keeps the chunk and
    // reads no further) until CurlNetworkThread::resume(). For a sink whose reader
    // is slower than the network, so unread data cannot pile up in memory.
    virtual bool wantsPause() { return false; }
    // Exactly once; nullopt on success.
    virtual void complete(std::optional<Error> error) = 0;
};

class CurlTransfer {
public:
    CurlTransfer(UrlRequest request, std::unique_ptr<TransferSink> sink);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // A request libcurl would read too leniently (it takes "http:///x" to name host
    // "x"); nullopt when it may go.
    std::optional<Error> urlProblem() const;
    // The configured easy handle, its private pointer set to this transfer. Once.
    CURL* begin();
    bool hasBegun() const { return begun_; }
    bool isFinished() const { return finished_; }
    CURL* handle() const { return easy_; }

    // Reports curl's result to the sink and releases the handle (already taken out
    // of its multi handle).
    void finish(CURLcode result);
    // Ends the transfer with this error, whatever curl would have said.
    void fail(Error error);

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent);
    void headerLine(std::string_view line);
    void sendResponseOnce();
    Error errorFor(CURLcode result) const;
    void release();

    UrlRequest request_;
    std::unique_ptr<TransferSink> sink_;
    CURL* easy_ = nullptr;
    curl_slist* headerList_ = nullptr;
    HttpHeaders received_; // of the latest response head
    bool begun_ = false;
    bool responseSent_ = false;
    bool finished_ = false;
    // The idle time-out: when bytes last moved, and whether it ended the transfer.
    std::chrono::steady_clock::time_point lastActivity_;
    curl_off_t bytesMoved_ = 0;
    bool idleTimedOut_ = false;
    char errorText_[CURL_ERROR_SIZE] = {};
};

} // namespace platform
