#pragma once

// One HTTP request and the redirects it follows, each exchange on a libcurl easy
// handle of its own, driven by a CurlNetworkThread. The transfer follows redirects
// itself, not libcurl, so that each request of the chain carries the cookies of its
// own URL and each answer's cookies are stored as it arrives. Only the network thread
// touches a transfer once it has been handed over; what it learns goes to a
// TransferSink, also on the network thread.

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
    // Once, before any data: the final answer's status line and fields (a redirect
    // the transfer follows is not one).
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
    // The configured easy handle of the first request, its private pointer set to
    // this transfer. Once.
    CURL* begin();
    bool hasBegun() const { return begun_; }
    bool isFinished() const { return finished_; }
    CURL* handle() const { return easy_; }

    // After curl ended the exchange on the handle (already taken out of its multi
    // handle) with this result. When its answer was a redirect the transfer follows:
    // the handle of the next request, the old one released. Otherwise nullptr: the
    // transfer has reported to its sink and released the handle.
    CURL* exchangeEnded(CURLcode result);
    // Ends the transfer with this error, whatever curl would have said.
    void fail(Error error);

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent);
    CURL* openHandle();
    HttpHeaders fieldsToSend() const;
    void headerLine(std::string_view line);
    void headEnded();
    std::optional<Error> moveToRedirectTarget();
    void sendResponseOnce();
    void finish(CURLcode result);
    Error errorFor(CURLcode result) const;
    void release();

    UrlRequest request_; // of the exchange under way
    std::unique_ptr<TransferSink> sink_;
    CURL* easy_ = nullptr;
    curl_slist* headerList_ = nullptr;
    HttpHeaders received_; // of the latest response head
    int receivedStatus_ = 0; // of the latest response head
    bool inHead_ = false;
    // The answer under way is a redirect the transfer follows.
    bool followsRedirect_ = false;
    long redirectsFollowed_ = 0;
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
