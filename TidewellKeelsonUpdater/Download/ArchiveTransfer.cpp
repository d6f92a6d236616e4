#include "TidewellKeelsonUpdater/Download/ArchiveTransfer.h"

#include "Platform/Net/NetworkReachability.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Core/UpdaterError.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace tidewell {

namespace {

// A whole text read as a signed decimal integer; -1 when it is not one.
std::int64_t decimal(std::string_view text)
{
    std::int64_t value = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : -1;
}

// The Content-Length; -1 when missing or not a number.
std::int64_t contentLength(const platform::HttpResponse& response)
{
    auto text = response.headers.value("Content-Length");
    return text ? decimal(*text) : -1;
}

// The total of a Content-Range "bytes */<total>", the answer to a range beyond the
// end; -1 when the field is missing or of another form.
std::int64_t unsatisfiedRangeTotal(const platform::HttpResponse& response)
{
    constexpr std::string_view prefix = "bytes */";
    auto text = response.headers.value("Content-Range");
    return text && text->starts_with(prefix) ? decimal(std::string_view(*text).substr(prefix.size())) : -1;
}

std::int64_t floorDivide(std::int64_t dividend, std::int64_t divisor)
{
    std::int64_t quotient = dividend / divisor;
    bool inexactNegative = (dividend % divisor != 0) && ((dividend < 0) != (divisor < 0));
    return inexactNegative ? quotient - 1 : quotient;
}

struct WriteOutcome {
    std::size_t written = 0; // from the position, whole in the file
    int error = 0; // the errno that stopped the write
};

// Opened, written and closed for each chunk, so what reached the file is all there
// when the process dies. A missing file is made holding just these bytes.
WriteOutcome writeAt(const std::filesystem::path& file, std::uint64_t position, const platform::Bytes& bytes)
{
    int descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0 && errno == ENOENT) {
        descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        position = 0;
    }
    if (descriptor < 0)
        return {0, errno};
    WriteOutcome outcome;
    while (outcome.written < bytes.size()) {
        ssize_t put = ::pwrite(descriptor, bytes.data() + outcome.written, bytes.size() - outcome.written,
                               static_cast<off_t>(position + outcome.written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            outcome.error = errno;
            break;
        }
        outcome.written += static_cast<std::size_t>(put);
    }
    if (::close(descriptor) != 0 && outcome.error == 0) {
        // What the kernel could not flush is not known to be there.
        outcome.error = errno;
        outcome.written = 0;
    }
    return outcome;
}

// Everything the stream's handlers share; touched on the main thread only.
struct TransferState {
    const ArchiveTransferRequest& request;
    Logger& logger;
    std::uint64_t received = 0;
    std::int64_t total = -1;
    int lastReported = 0;
    bool alreadyComplete = false; // the partial file held the whole archive
    std::optional<platform::Error> failure; // decided here rather than by the session
    std::weak_ptr<platform::UrlSessionTask> task;
    std::unique_ptr<platform::NetworkReachabilityWatch> reachability;

    // The first reason to stop is the one reported.
    void stop(platform::Error error)
    {
        if (!failure)
            failure = std::move(error);
        if (auto running = task.lock())
            running->cancel();
    }

    bool takeResponse(const platform::HttpResponse& response)
    {
        if (response.status == rangeNotSatisfiable && request.offset > 0 &&
            unsatisfiedRangeTotal(response) == static_cast<std::int64_t>(request.offset)) {
            // The range starts right after the archive's last byte: an earlier run
            // transferred it all and ended before it was unpacked.
            alreadyComplete = true;
            received = request.offset;
            total = static_cast<std::int64_t>(received);
            reportProgress();
            return false;
        }
        if (response.status < 200 || response.status > 299) {
            failure = platform::Error{httpStatusErrorDomain, response.status,
                                      "The server answered with status " + std::to_string(response.status)};
            return false;
        }
        bool restarts = request.offset > 0 && response.status != 206;
        std::int64_t length = contentLength(response);
        std::uint64_t kept = restarts ? 0 : request.offset;
        if (length >= 0 && request.admit) {
            if (auto admitted = request.admit(static_cast<std::uint64_t>(length) + kept); !admitted) {
                failure = admitted.error();
                return false;
            }
        }
        received = kept;
        if (restarts) {
            // The server sent the whole archive, not the rest: start the file anew.
            std::error_code ignored; // a file that stays longer is overwritten from 0 anyway
            std::filesystem::resize_file(request.partialFile, 0, ignored);
        }
        total = length + static_cast<std::int64_t>(received);
        return true;
    }

    void takeChunk(const platform::Bytes& chunk)
    {
        if (failure)
            return; // chunks already on their way when the transfer stopped
        const std::uint64_t start = received;
        WriteOutcome outcome = writeAt(request.partialFile, start, chunk);
        received += outcome.written;
        if (outcome.error != 0) {
            // A file that cannot take this chunk takes none of the rest: stop now
            // rather than transfer the archive for nothing.
            std::string reason = std::strerror(outcome.error);
            logger.error("Failed to write data starting at byte " + std::to_string(start) + ": " + reason);
            keepWrittenBytes();
            stop(platform::Error{"platform.file", outcome.error,
                                 "write " + request.partialFile.string() + " at byte " + std::to_string(received) +
                                     ": " + reason});
            return;
        }
        reportProgress();
    }

    // The partial file ends at the last byte written whole, where the next
    // download resumes.
    void keepWrittenBytes()
    {
        std::error_code error;
        std::filesystem::resize_file(request.partialFile, received, error);
        if (error)
            logger.error("Could not cut " + request.partialFile.string() + " to " + std::to_string(received) +
                         " bytes: " + error.message());
    }

    void reportProgress()
    {
        if (total == 0)
            return;
        std::int64_t percent = floorDivide(static_cast<std::int64_t>(received) * 70, total);
        int step = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(percent, 10), 1000) / 10 * 10);
        if (step > lastReported && (step <= 60 || step == 70)) {
            for (int value = lastReported + 10; value <= step; value += 10)
                request.progress(value, false);
            lastReported = step;
        }
    }
};

} // namespace

std::uint64_t transferArchive(const ArchiveTransferRequest& request, Logger& logger)
{
    if (platform::Dispatch::isMainThread())
        throw UpdaterError(
            platform::urlError(platform::UrlErrorCode::unknown,
                               "An archive download waits for events of the main thread and cannot run on it"));

    platform::UrlRequest urlRequest(request.url);
    urlRequest.headers.set("User-Agent", request.userAgent);
    urlRequest.headers.set("Range", "bytes=" + std::to_string(request.offset) + "-");
    urlRequest.timeout = request.timeout;

    auto state = std::make_shared<TransferState>(TransferState{request, logger});
    std::optional<platform::Error> outcome;
    platform::Semaphore finished;
    auto session = std::make_shared<platform::UrlSession>(
        platform::UrlSession::Configuration{.delegateQueue = &platform::Dispatch::main()});

    platform::StreamingHandlers handlers;
    handlers.response = [state](const platform::HttpResponse& response) { return state->takeResponse(response); };
    handlers.data = [state](platform::Bytes chunk) { state->takeChunk(chunk); };
    handlers.completion = [state, &outcome, &finished, &logger](std::optional<platform::Error> error) {
        state->reachability.reset();
        if (state->failure)
            error = state->failure;
        else if (state->alreadyComplete)
            error.reset(); // declined: there was nothing left to transfer
        if (error) {
            logger.error("Downloading failed - ClosureEventMonitor activated");
        } else {
            logger.info("Download complete, total received bytes: " + std::to_string(state->received));
            state->request.progress(70, true);
        }
        outcome = std::move(error);
        finished.signal();
    };
    auto task = session->streamingTask(std::move(urlRequest), std::move(handlers));
    state->task = task;

    platform::Dispatch::main().async([state] {
        state->reachability = std::make_unique<platform::NetworkReachabilityWatch>(
            [state] { state->stop(platform::urlError(platform::UrlErrorCode::notConnectedToInternet)); });
        if (auto task = state->task.lock())
            task->resume();
    });
    finished.wait();
    if (outcome)
        throw UpdaterError(*outcome);
    return state->received;
}

} // namespace tidewell
