// A streaming task whose delegate falls behind the network: the transfer waits for
// the delegate instead of piling the body up in memory, and goes on whole and in
// order once the delegate catches up.

#include "Platform/Net/UrlSession.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using platform::MainLoop;

namespace {

constexpr std::size_t bodySize = 32 << 20;
// More than the session reads ahead of its delegate (8 MiB): by then the delegate
// is behind by a full window and the transfer has been held.
constexpr std::size_t pastTheWindow = (8 << 20) + (64 << 10);

std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index)
        bytes[index] = static_cast<char>((index * 2654435761u) >> 13);
    return bytes;
}

TEST(UrlSessionStreaming, ADelegateThatFallsBehindStillGetsTheWholeBodyInOrder)
{
    const std::string body = patterned(bodySize);
    std::atomic<std::size_t> served = 0;
    testing_support::LoopbackHttpServer http;
    http.server().Get("/large", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(body.size(), "application/octet-stream",
                                      [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          std::size_t count = std::min<std::size_t>(length, 64 << 10);
                                          served = offset + count;
                                          return sink.write(body.data() + offset, count);
                                      });
    });
    http.start();

    platform::Semaphore caughtUp;
    std::string received;
    std::atomic<bool> completed = false;
    std::optional<platform::Error> failure;
    platform::StreamingHandlers handlers;
    handlers.response = [](const platform::HttpResponse& response) { return response.status == 200; };
    handlers.data = [&](platform::Bytes chunk) {
        if (received.empty())
            caughtUp.wait(); // the delegate stalls on its first chunk
        received.append(chunk.begin(), chunk.end());
    };
    handlers.completion = [&](std::optional<platform::Error> error) {
        failure = std::move(error);
        completed = true;
    };
    platform::UrlSession session;
    platform::UrlRequest request(*platform::Url::parse(http.url("/large")));
    request.headers.set("Accept-Encoding", "identity");
    auto task = session.streamingTask(request, std::move(handlers));
    task->resume();

    bool ranAhead = MainLoop::runUntil([&] { return served >= pastTheWindow; }, 60s);
    caughtUp.signal();
    ASSERT_TRUE(ranAhead);
    ASSERT_TRUE(MainLoop::runUntil([&] { return completed.load(); }, 60s));

    EXPECT_FALSE(failure);
    EXPECT_EQ(received.size(), body.size());
    EXPECT_TRUE(received == body);
}

} // namespace
