#pragma once

// The platform's HTTP client. A session runs its transfers on one network thread of
// its own (libcurl's multi interface, one connection cache, so keep-alive connections
// are reused) and hands every callback to its delegate queue, in order.
//
// Tasks start suspended: resume() starts one. Each task completes exactly once: with
// the answer, with a failure of the URL error domain (UrlError.h), or with
// `cancelled` after cancel(). An HTTP error status is an answer, not a failure.
// Destroying a session drops its unfinished tasks without completing them: once the
// destructor returns, none of its callbacks runs again. A callback may release the
// session it was called by.

#include "Platform/Base/Error.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Store/PropertyValue.h"
#include "Platform/Threads/Dispatch.h"

#include <functional>
#include <memory>
#include <optional>

namespace platform {

class CurlNetworkThread;
class CurlTransfer;
class OrderedDelivery;

class UrlSessionTask {
public:
    UrlSessionTask(std::shared_ptr<CurlTransfer> transfer, std::weak_ptr<CurlNetworkThread> network);
    UrlSessionTask(const UrlSessionTask&) = delete;
    UrlSessionTask& operator=(const UrlSessionTask&) = delete;

    // Starts the task; later calls do nothing.
    void resume();
    // Completes an unfinished task with `cancelled`; does nothing to a finished one.
    void cancel();

private:
    std::shared_ptr<CurlTransfer> transfer_;
    std::weak_ptr<CurlNetworkThread> network_;
};

// Callbacks of a streaming task, all on the delegate queue. The network reads ahead
// of the delegate by a bounded window (a few MiB): when the delegate falls behind,
// the transfer waits, so a large body never piles up in memory.
struct StreamingHandlers {
    // The answer's head, before any chunk. False cancels the task: no more chunks,
    // and the completion reports `cancelled`.
    std::function<bool(const HttpResponse&)> response;
    // The body in the order it arrives.
    std::function<void(Bytes chunk)> data;
    std::function<void(std::optional<Error>)> completion;
};

class UrlSession {
public:
    struct Configuration {
        // Where callbacks run; null gives the session a serial queue of its own. The
        // queue must outlive the session.
        Queue* delegateQueue = nullptr;
        // Further requests to a host wait for one of these connections. Where the
        // server speaks HTTP/2 (over TLS), requests share one connection instead.
        long maximumConnectionsPerHost = 6;
    };

    // The process-wide session (default configuration).
    static std::shared_ptr<UrlSession> shared();

    UrlSession();
    explicit UrlSession(Configuration configuration);
    ~UrlSession();
    UrlSession(const UrlSession&) = delete;
    UrlSession& operator=(const UrlSession&) = delete;

    // On failure the response is absent and the body empty.
    using DataCompletion = std::function<void(std::optional<HttpResponse>, Bytes body, std::optional<Error>)>;
    std::shared_ptr<UrlSessionTask> dataTask(UrlRequest request, DataCompletion completion);
    std::shared_ptr<UrlSessionTask> streamingTask(UrlRequest request, StreamingHandlers handlers);

    // As configured: how many requests to one host can be on the wire at once.
    long maximumConnectionsPerHost() const { return maximumConnectionsPerHost_; }

private:
    std::unique_ptr<SerialQueue> ownQueue_;
    std::shared_ptr<OrderedDelivery> delivery_;
    std::shared_ptr<CurlNetworkThread> network_;
    long maximumConnectionsPerHost_;
};

} // namespace platform
