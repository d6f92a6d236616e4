/*
 * Turns requests into tasks that run on the network thread and report on the delegate queue. A
 * task only posts commands to that thread; there the transfer calls its sink, and the sink posts
 * the user's callbacks to the shared ordered delivery. One sink collects a whole body, the other
 * streams chunks and holds the transfer back when the delegate is slow. Tasks refer to the network
 * thread weakly, so a task that outlives its session does nothing.
 */
#include "Platform/Net/UrlSession.h"

#include "Platform/Net/UrlError.h"
#include "Platform/Net/detail/CurlNetworkThread.h"
#include "Platform/Net/detail/OrderedDelivery.h"

#include <atomic>

namespace platform {

namespace {

// The command owns a reference to the transfer, which keeps it alive until the network thread has
// run the cancel.
void postCancel(const std::weak_ptr<CurlNetworkThread>& network, std::shared_ptr<CurlTransfer> transfer)
{
    if (auto thread = network.lock())
        thread->post([transfer = std::move(transfer)](CurlNetworkThread& thread) { thread.cancel(transfer); });
}

// Gathers the whole body on the network thread and delivers it with the completion.
class DataTaskSink final : public TransferSink {
public:
    DataTaskSink(std::shared_ptr<OrderedDelivery> delivery, UrlSession::DataCompletion completion)
        : delivery_(std::move(delivery)), completion_(std::move(completion))
    {
    }

    void response(HttpResponse response) override { response_ = std::move(response); }
    void data(std::span<const std::uint8_t> bytes) override { body_.insert(body_.end(), bytes.begin(), bytes.end()); }

    void complete(std::optional<Error> error) override
    {
        // A transfer can fail after its head and part of its body have arrived; both are dropped
        // so that a failure never comes with a partial answer.
        if (error) {
            response_.reset();
            body_.clear();
        }
        // Everything is moved out of the sink, so the callback does not depend on the sink still
        // existing when it runs.
        delivery_->post([completion = std::move(completion_), response = std::move(response_), body = std::move(body_),
                         error = std::move(error)]() mutable {
            if (completion)
                completion(std::move(response), std::move(body), std::move(error));
        });
    }

private:
    std::shared_ptr<OrderedDelivery> delivery_;
    UrlSession::DataCompletion completion_;
    std::optional<HttpResponse> response_;
    Bytes body_;
};

// Hands the head and each chunk to the delegate queue as they come, holding the
// transfer while more than a window of chunks waits there.
class StreamingTaskSink final : public TransferSink {
public:
    // The gap between the two limits keeps the transfer from stopping and starting at every chunk:
    // it pauses above 8 MiB and goes on once 2 MiB or less wait. The limit is tested before a
    // chunk is taken, so the last one accepted may carry the count past 8 MiB.
    static constexpr std::size_t pauseAbove = 8 << 20;
    static constexpr std::size_t resumeAtOrBelow = 2 << 20;

    // Touched only by callbacks on the delivery, one at a time (the two atomics
    // also by the network thread).
    struct DelegateSide {
        StreamingHandlers handlers;
        // Set on the delivery when the delegate refuses the head; chunks already queued behind it
        // are then skipped, even before the cancel reaches the network thread.
        bool declined = false;
        std::function<void()> cancelTask;
        std::function<void()> resumeTask;
        // Bytes posted to the delivery whose callback has not finished with them yet.
        std::atomic<std::size_t> waitingBytes = 0;
        std::atomic<bool> paused = false;
    };

    StreamingTaskSink(std::shared_ptr<OrderedDelivery> delivery, StreamingHandlers handlers)
        : delivery_(std::move(delivery)), delegate_(std::make_shared<DelegateSide>())
    {
        delegate_->handlers = std::move(handlers);
    }

    // Before the transfer reaches the network thread.
    void setCancelTask(std::function<void()> cancelTask) { delegate_->cancelTask = std::move(cancelTask); }
    void setResumeTask(std::function<void()> resumeTask) { delegate_->resumeTask = std::move(resumeTask); }

    // Without a response handler the answer counts as accepted.
    void response(HttpResponse response) override
    {
        delivery_->post([delegate = delegate_, response = std::move(response)] {
            if (delegate->handlers.response && !delegate->handlers.response(response)) {
                delegate->declined = true;
                delegate->cancelTask();
            }
        });
    }

    void data(std::span<const std::uint8_t> bytes) override
    {
        // Counted before posting: otherwise the callback could subtract first and wrap the
        // unsigned count. The bytes are then copied, because the span views libcurl's buffer,
        // which is valid only during this call.
        delegate_->waitingBytes += bytes.size();
        delivery_->post([delegate = delegate_, chunk = Bytes(bytes.begin(), bytes.end())]() mutable {
            // Read before the chunk is moved into the handler. A skipped chunk is subtracted as
            // well, so the count still falls.
            std::size_t size = chunk.size();
            if (!delegate->declined && delegate->handlers.data)
                delegate->handlers.data(std::move(chunk));
            std::size_t stillWaiting = (delegate->waitingBytes -= size);
            if (stillWaiting <= resumeAtOrBelow && delegate->paused.exchange(false))
                delegate->resumeTask();
        });
    }

    bool wantsPause() override
    {
        if (delegate_->waitingBytes <= pauseAbove)
            return false;
        // The flag is set before the count is read again, while the delegate lowers the count
        // before it reads the flag, so at least one side notices the other. If 5 MiB still wait at
        // the second look, the pause stands and a later chunk callback ends it.
        delegate_->paused = true;
        // The delegate may have drained meanwhile without seeing the flag: then
        // nobody would resume, so take the flag back and go on reading.
        if (delegate_->waitingBytes <= resumeAtOrBelow && delegate_->paused.exchange(false))
            return false;
        return true;
    }

    // A transfer may finish before the cancel of a refused answer reaches it; the completion
    // reports `cancelled` all the same.
    void complete(std::optional<Error> error) override
    {
        delivery_->post([delegate = delegate_, error = std::move(error)]() mutable {
            // Released after this call, so captures that hold the session let it go.
            StreamingHandlers handlers = std::move(delegate->handlers);
            // A moved-from std::function has an unspecified value, so the handlers are emptied
            // explicitly.
            delegate->handlers = {};
            if (delegate->declined)
                error = urlError(UrlErrorCode::cancelled);
            if (handlers.completion)
                handlers.completion(std::move(error));
        });
    }

private:
    std::shared_ptr<OrderedDelivery> delivery_;
    // Shared with the posted callbacks, which may run after the transfer has destroyed this sink.
    std::shared_ptr<DelegateSide> delegate_;
};

} // namespace

// ---- UrlSessionTask ----

UrlSessionTask::UrlSessionTask(std::shared_ptr<CurlTransfer> transfer, std::weak_ptr<CurlNetworkThread> network)
    : transfer_(std::move(transfer)), network_(std::move(network))
{
}

// Repeated calls post again, but start() ignores a transfer that has begun or finished, which
// includes one cancelled before its first resume().
void UrlSessionTask::resume()
{
    if (auto thread = network_.lock())
        thread->post([transfer = transfer_](CurlNetworkThread& thread) { thread.start(transfer); });
}

void UrlSessionTask::cancel() { postCancel(network_, transfer_); }

// ---- UrlSession ----

std::shared_ptr<UrlSession> UrlSession::shared()
{
    // Destroyed at exit, which stops its thread before libcurl's libraries clean up.
    static auto session = std::make_shared<UrlSession>();
    return session;
}

UrlSession::UrlSession() : UrlSession(Configuration{}) {}

// The delivery refers to the queue, so the queue member must stay declared before it: it is then
// built first and destroyed last.
UrlSession::UrlSession(Configuration configuration)
    : ownQueue_(configuration.delegateQueue ? nullptr : std::make_unique<SerialQueue>("url-session")),
      delivery_(
          std::make_shared<OrderedDelivery>(configuration.delegateQueue ? *configuration.delegateQueue : *ownQueue_)),
      network_(std::make_shared<CurlNetworkThread>(configuration.maximumConnectionsPerHost)),
      maximumConnectionsPerHost_(configuration.maximumConnectionsPerHost)
{
}

// The delivery is closed first because the network thread may go on posting to it until stop() has
// joined. As stop() joins, the last reference to a session must not be released on its network
// thread.
UrlSession::~UrlSession()
{
    delivery_->close();
    network_->stop();
}

std::shared_ptr<UrlSessionTask> UrlSession::dataTask(UrlRequest request, DataCompletion completion)
{
    auto transfer = std::make_shared<CurlTransfer>(std::move(request),
                                                   std::make_unique<DataTaskSink>(delivery_, std::move(completion)));
    return std::make_shared<UrlSessionTask>(std::move(transfer), network_);
}

std::shared_ptr<UrlSessionTask> UrlSession::streamingTask(UrlRequest request, StreamingHandlers handlers)
{
    auto sink = std::make_unique<StreamingTaskSink>(delivery_, std::move(handlers));
    // Moving the unique_ptr into the transfer does not move the sink itself, so this reference
    // stays good for setting the callbacks, which need the transfer to exist first.
    StreamingTaskSink& sinkRef = *sink;
    auto transfer = std::make_shared<CurlTransfer>(std::move(request), std::move(sink));
    std::weak_ptr<CurlNetworkThread> network = network_;
    // Weak, because the transfer owns the sink and the sink's state owns these callbacks; a strong
    // pointer would close a cycle and leak all of them.
    std::weak_ptr<CurlTransfer> weakTransfer = transfer;
    sinkRef.setCancelTask([network, weakTransfer] {
        if (auto transfer = weakTransfer.lock())
            postCancel(network, std::move(transfer));
    });
    sinkRef.setResumeTask([network, weakTransfer] {
        auto thread = network.lock();
        auto transfer = weakTransfer.lock();
        if (thread && transfer)
            thread->post([transfer = std::move(transfer)](CurlNetworkThread& thread) { thread.resume(transfer); });
    });
    return std::make_shared<UrlSessionTask>(std::move(transfer), network_);
}

} // namespace platform
