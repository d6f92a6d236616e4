/*
 * Drives all transfers of a session from one loop: run the posted commands, let libcurl move data,
 * settle finished exchanges, then sleep until a socket, a wakeup or the poll limit ends the wait.
 * The active map keeps a transfer alive while its easy handle is in the multi handle. The mutex
 * guards the command list, the stop flag, and wakeups against the cleanup of the multi handle.
 */
#include "Platform/Net/detail/CurlNetworkThread.h"

#include "Platform/Net/UrlError.h"

namespace platform {

namespace {

// Commands wake the poll at once; this only bounds how long curl's own timers wait.
constexpr int pollMilliseconds = 1000;

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

CurlNetworkThread::CurlNetworkThread(long maximumConnectionsPerHost)
{
    initialiseCurlOnce();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, maximumConnectionsPerHost);
    // Requests to an HTTP/2 server go as streams of one connection, not one each.
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // Started last, since run() uses the multi handle at once.
    thread_ = std::thread([this] { run(); });
}

// After an explicit stop() the thread is no longer joinable, so it is not joined twice.
CurlNetworkThread::~CurlNetworkThread()
{
    if (thread_.joinable())
        stop();
}

void CurlNetworkThread::post(Command command)
{
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    commands_.push_back(std::move(command));
    // Under the lock, so the multi handle cannot be cleaned up meanwhile.
    curl_multi_wakeup(multi_);
}

void CurlNetworkThread::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        curl_multi_wakeup(multi_);
    }
    thread_.join();
}

void CurlNetworkThread::start(const std::shared_ptr<CurlTransfer>& transfer)
{
    if (transfer->hasBegun() || transfer->isFinished())
        return;
    // A URL that cannot be sent completes its task here, before any curl handle exists.
    if (auto problem = transfer->urlProblem()) {
        transfer->fail(*problem);
        return;
    }
    CURL* easy = transfer->begin();
    active_.emplace(easy, transfer);
    curl_multi_add_handle(multi_, easy);
}

void CurlNetworkThread::cancel(const std::shared_ptr<CurlTransfer>& transfer)
{
    if (transfer->isFinished())
        return;
    // The handle must leave the multi handle before fail() cleans it up. A transfer that never
    // started has no handle, so nothing is removed and it still completes as `cancelled`.
    remove(*transfer);
    transfer->fail(urlError(UrlErrorCode::cancelled));
}

void CurlNetworkThread::resume(const std::shared_ptr<CurlTransfer>& transfer)
{
    if (!transfer->isFinished() && transfer->handle())
        curl_easy_pause(transfer->handle(), CURLPAUSE_CONT);
}

void CurlNetworkThread::remove(CurlTransfer& transfer)
{
    if (CURL* easy = transfer.handle()) {
        curl_multi_remove_handle(multi_, easy);
        active_.erase(easy);
    }
}

void CurlNetworkThread::run()
{
    for (;;) {
        runCommands();
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        collectFinished();
        // A command posted after runCommands() is not left waiting: its wakeup makes this poll
        // return at once.
        curl_multi_poll(multi_, nullptr, 0, pollMilliseconds, nullptr);
    }
    for (auto& [easy, transfer] : active_)
        curl_multi_remove_handle(multi_, easy);
    active_.clear(); // the transfers release their handles
    // Declared outside the locked block, so the dropped commands and the transfers they hold are
    // destroyed after the mutex is released.
    std::vector<Command> unrun;
    {
        std::lock_guard lock(mutex_);
        unrun.swap(commands_);
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }
}

void CurlNetworkThread::runCommands()
{
    std::vector<Command> commands;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that commands run without the lock; one that posts again does not
        // deadlock, and its command waits for the next pass.
        commands.swap(commands_);
    }
    for (auto& command : commands)
        command(*this);
}

void CurlNetworkThread::collectFinished()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // Both values are copied now because removing the handle invalidates the message.
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;
        auto found = active_.find(easy);
        if (found == active_.end())
            continue;
        // This copy keeps the transfer alive when remove() erases its map entry.
        std::shared_ptr<CurlTransfer> transfer = found->second;
        remove(*transfer);
        // A followed redirect yields a fresh handle, registered under the same transfer; null
        // means the transfer has completed.
        if (CURL* next = transfer->exchangeEnded(result)) {
            active_.emplace(next, transfer);
            curl_multi_add_handle(multi_, next);
        }
    }
}

} // namespace platform
