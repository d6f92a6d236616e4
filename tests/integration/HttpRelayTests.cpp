/*
 * Drives HTTP requests through the relay from end to end. A headless web view starts scheme tasks
 * on the interceptor path, whose u query item carries the real target, and a loopback server plays
 * the remote side. Most tests build that URL with the fixture's relay(), turn the main loop in
 * completes() until the task is done, then read the recorded response, body or failure. Cookies
 * live in process-wide shared storage, which the fixture replaces before each test. The last test
 * calls the relay directly with its own session, queue and stop marks, so that it can stop a task
 * while the answer is still held back.
 */
#include "Keelson/Plugins/Http/HttpRelay.h"
#include "Keelson/Web/KeelsonRouter.h"
#include "Keelson/Web/WebViewAssetHandler.h"
#include "Platform/Headless/HeadlessWebView.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Net/PercentEncoding.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Patience.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <future>

using namespace keelson;
using namespace std::chrono_literals;
using platform::headless::HeadlessWebView;
using platform::headless::RecordedSchemeTask;

namespace {

using testing_support::patience;

// Compresses the text in one deflate call. Window bits of 15 + 16 = 31 ask zlib for a gzip header
// and trailer instead of the zlib wrapper, which is what Content-Encoding: gzip promises.
std::string gzipped(const std::string& text)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, and its worst-case size lets a single Z_FINISH
    // call write everything.
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the buffer from its worst-case size to the bytes written, read from the stream before
    // deflateEnd releases its state.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The text as one value of a query item.
std::string percentEncoded(const std::string& text)
{
    // A target has its own ?, & and escapes, which must stay inside u. For /echo?q=a%26b the relay
    // has to get %26 back unchanged, or the remote would not see q as a&b.
    return platform::PercentEncoding::encode(text, platform::PercentEncodingSet::urlQueryItemAllowed);
}

// What the relay reaches: an echo of what arrived, a redirect to it, a gzip answer,
// and an answer held back until the test lets it go.
class RemoteServer {
public:
    // Registers the routes before the server starts. The handlers capture this, so they depend on
    // the members below for as long as the server runs.
    RemoteServer()
    {
        http_.server().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            // 201 rather than the usual 200, so a test can tell that the remote's own status came
            // through.
            response.status = 201;
            response.set_header("X-Method", request.method);
            response.set_header("X-Seen-Token", request.get_header_value("X-Token"));
            response.set_header("X-Seen-Type", request.get_header_value("Content-Type"));
            response.set_header("X-Seen-Query", request.get_param_value("q"));
            response.set_header("Access-Control-Allow-Origin", "https://remote.example");
            response.set_header("X-Repeated", "one");
            // headers is a multimap, so this adds a second X-Repeated entry beside the first. The
            // echo test expects the page to see both as "one, two".
            response.headers.emplace("X-Repeated", "two");
            response.set_content("echo:" + request.body, "text/plain");
        });
        http_.server().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/landing", 302);
        });
        http_.server().Get("/landing", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("landed", "text/plain");
        });
        // A login whose cookie comes with its redirect, the page that shows which
        // cookies arrive, and a redirect away to another host of this server.
        http_.server().Post("/sign-in", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "sid=r1; Path=/");
            response.set_redirect("/whoami", 302);
        });
        http_.server().Get("/whoami", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("Cookie"), "text/plain");
        });
        http_.server().Get("/leave", [this](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "left=1; Path=/");
            // The same server and port under the name localhost. Cookies are matched by host, so
            // those set for the host in url() do not belong to this one.
            response.set_redirect("http://localhost:" + std::to_string(http_.port()) + "/whoami", 302);
        });
        http_.server().Get("/gzip", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Encoding", "gzip");
            response.set_content(gzipped("unpacked text"), "text/plain");
        });
        // A shared future can be copied, which the handler needs because httplib stores it in a
        // std::function. It also lets several held requests wait for the one release.
        auto released = release_.get_future().share();
        http_.server().Get("/held", [this, released](const httplib::Request&, httplib::Response& response) {
            // Counted before the wait, so a test that sees 1 knows the request has arrived and is
            // still unanswered.
            ++heldRequests_;
            // The wait is bounded: if nobody releases it, the handler still answers after patience
            // runs out.
            released.wait_for(patience);
            response.set_content("late", "text/plain");
        });
        // One request a connection: stop() would wait out the session's idle keep-alives.
        http_.server().set_keep_alive_max_count(1);
        http_.start();
    }

    ~RemoteServer()
    {
        // A held handler holds a server thread, which stop() waits for.
        releaseHeld();
        http_.stop();
    }

    std::string url(const std::string& path) const { return http_.url(path); }
    int heldRequests() const { return heldRequests_.load(); }
    void releaseHeld()
    {
        // Only the first call sets the promise, as a second set_value would throw. The stop test
        // releases by hand and the destructor then calls this again.
        if (!released_.exchange(true))
            release_.set_value();
    }

private:
    std::promise<void> release_;
    std::atomic<bool> released_{false};
    std::atomic<int> heldRequests_{0};
    // Declared last and so destroyed first, while the promise and counters its handlers use still
    // exist.
    testing_support::LoopbackHttpServer http_;
};

class HttpRelayTest : public testing::Test {
protected:
    // Starts every test with new shared storage, so cookies from one test cannot reach the next.
    void SetUp() override { platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>()); }

    // Sends the target through the view as the page would. Method, headers and body come from the
    // given request, but its url is overwritten.
    std::shared_ptr<RecordedSchemeTask> relay(const std::string& target, platform::SchemeRequest request = {})
    {
        request.url = "keelson://localhost/_keelson_http_interceptor_/?u=" + percentEncoded(target);
        return view.startSchemeTask(std::move(request));
    }

    // Turns the main loop until the task is complete. It returns false if patience runs out first,
    // so callers assert on it before they read the task.
    static bool completes(const std::shared_ptr<RecordedSchemeTask>& task)
    {
        return platform::MainLoop::runUntil([&] { return task->isComplete(); }, patience);
    }

    static std::string text(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

    // Declared before the handler and the view, so it is destroyed after them and the remote
    // outlives whatever they still have under way.
    RemoteServer remote;
    std::shared_ptr<WebViewAssetHandler> handler =
        std::make_shared<WebViewAssetHandler>(std::make_unique<KeelsonRouter>());
    HeadlessWebView view{platform::WebViewConfiguration{{{"keelson", handler}}}};
};

TEST_F(HttpRelayTest, PassesThePagesRequestOnAndTheRemoteAnswerBack)
{
    platform::SchemeRequest request;
    request.method = "POST";
    request.headers = {{"X-Token", "t-42"}, {"Content-Type", "application/json"}};
    request.body = {'{', '}'};
    auto task = relay(remote.url("/echo?q=a%26b"), request);
    ASSERT_TRUE(completes(task));

    ASSERT_FALSE(task->failure()) << task->failure()->message;
    auto response = task->response();
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->isPlain);
    EXPECT_EQ(response->statusCode, 201);
    EXPECT_EQ(response->url, remote.url("/echo?q=a%26b"));
    EXPECT_EQ(response->headers.at("X-Method"), "POST");
    EXPECT_EQ(response->headers.at("X-Seen-Token"), "t-42");
    EXPECT_EQ(response->headers.at("X-Seen-Type"), "application/json");
    EXPECT_EQ(response->headers.at("X-Seen-Query"), "a&b");
    EXPECT_EQ(response->headers.at("X-Repeated"), "one, two");
    // With no server URL set on the handler, the remote's cross-origin field passes unchanged and
    // no Allow-Methods field is added.
    EXPECT_EQ(response->headers.at("Access-Control-Allow-Origin"), "https://remote.example");
    EXPECT_FALSE(response->headers.contains("Access-Control-Allow-Methods"));
    EXPECT_EQ(text(task->body()), "echo:{}");
}

TEST_F(HttpRelayTest, ReportsTheUrlAfterRedirectsAndDecodedBodiesWithoutTheirEncodingFields)
{
    // Both tasks start before either is awaited, so the two relayed requests may overlap.
    auto moved = relay(remote.url("/moved"));
    auto packed = relay(remote.url("/gzip"));
    ASSERT_TRUE(completes(moved));
    ASSERT_TRUE(completes(packed));

    EXPECT_EQ(moved->response()->url, remote.url("/landing"));
    EXPECT_EQ(text(moved->body()), "landed");

    EXPECT_EQ(text(packed->body()), "unpacked text");
    // The body is already unpacked, so the encoding and the compressed length no longer describe
    // what the page receives.
    EXPECT_FALSE(packed->response()->headers.contains("Content-Encoding"));
    EXPECT_FALSE(packed->response()->headers.contains("Content-Length"));
}

TEST_F(HttpRelayTest, RelayedRequestsKeepTheirSessionInTheSharedCookieStorage)
{
    platform::SchemeRequest post;
    post.method = "POST";
    platform::SchemeRequest ownCookie;
    // A Cookie field set by the page is sent in place of the stored sid=r1, not joined to it.
    ownCookie.headers = {{"Cookie", "mine=1"}};
    struct Case {
        std::string path;
        platform::SchemeRequest request;
        std::string seen; // by the hop that answered
    } cases[] = {
        {"/sign-in", post, "sid=r1"}, // the redirect's cookie goes with its follow-up
        {"/whoami", {}, "sid=r1"}, // and with the next request
        {"/whoami", ownCookie, "mine=1"}, // the page's own Cookie field wins
        {"/leave", {}, ""}, // another host gets none of them
    };
    // The order matters, as all cases share one storage. The sign-in stores sid=r1, which the
    // second case relies on and which the last one shows is not sent to the other host.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto task = relay(remote.url(c.path), c.request);
        ASSERT_TRUE(completes(task));
        ASSERT_FALSE(task->failure()) << task->failure()->message;
        EXPECT_EQ(text(task->body()), c.seen);
    }
    std::vector<std::string> stored;
    for (const auto& cookie : platform::CookieStorage::shared().cookies(*platform::Url::parse(remote.url("/"))))
        stored.push_back(cookie.name + "=" + cookie.value);
    // left=1 was set by the redirecting hop, so it is stored for this host although the final
    // answer came from the other one. The page's mine=1 was sent but not stored.
    EXPECT_EQ(stored, (std::vector<std::string>{"sid=r1", "left=1"}));
}

TEST_F(HttpRelayTest, LiveReloadAddsTheServersCrossOriginFieldsOverTheRemoteOnes)
{
    // Setting a server URL is what turns the extra fields on. The remote's own Allow-Origin value
    // must then give way to this URL's origin.
    handler->setServerUrl(platform::Url::parse("http://192.168.1.5:8100"));
    platform::SchemeRequest request;
    request.method = "POST";
    auto task = relay(remote.url("/echo"), request);
    ASSERT_TRUE(completes(task));
    EXPECT_EQ(task->response()->headers.at("Access-Control-Allow-Origin"), "http://192.168.1.5:8100");
    EXPECT_EQ(task->response()->headers.at("Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS, TRACE");
}

// The cases are, in order: no u item, an empty u beside another item, a u that decodes to
// something that is no URL, a port that refuses the connection, and a scheme other than HTTP. The
// first two fail in the relay's own error domain, the rest in the URL error domain.
TEST_F(HttpRelayTest, FailsRequestsWithoutAUsableTargetAndTransportErrors)
{
    struct Case {
        std::string url;
        std::string domain;
        long code;
    } cases[] = {
        {"keelson://localhost/_keelson_http_interceptor_/", HttpRelayErrorDomain,
         static_cast<long>(HttpRelayErrorCode::missingTarget)},
        {"keelson://localhost/_keelson_http_interceptor_/?u=&v=1", HttpRelayErrorDomain,
         static_cast<long>(HttpRelayErrorCode::missingTarget)},
        {"keelson://localhost/_keelson_http_interceptor_/?u=not%20a%20url", platform::urlErrorDomain,
         static_cast<long>(platform::UrlErrorCode::badUrl)},
        {"keelson://localhost/_keelson_http_interceptor_/?u=" + percentEncoded("http://127.0.0.1:1/"),
         platform::urlErrorDomain, static_cast<long>(platform::UrlErrorCode::cannotConnectToHost)},
        {"keelson://localhost/_keelson_http_interceptor_/?u=" + percentEncoded("file:///etc/passwd"),
         platform::urlErrorDomain, static_cast<long>(platform::UrlErrorCode::unsupportedUrl)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto task = view.startSchemeTask({c.url});
        ASSERT_TRUE(completes(task));
        ASSERT_TRUE(task->failure());
        EXPECT_EQ(task->failure()->domain, c.domain);
        EXPECT_EQ(task->failure()->code, c.code);
        // The failure must be the only outcome, with no response recorded before it.
        EXPECT_FALSE(task->response());
    }
}

// Counts the deliveries of a session whose callbacks run on the main queue.
class CountingMainQueue final : public platform::Queue {
public:
    // Forwards to the main queue and counts after the task has run, so delivered == 1 means that
    // callback has returned. The count is a plain int because it changes on the main thread, where
    // the test reads it. The posted closure holds this, so the queue must outlive it.
    void async(platform::Task task) override
    {
        platform::Dispatch::main().async([this, task = std::move(task)] {
            task();
            ++delivered;
        });
    }
    const std::string& label() const override { return label_; }

    int delivered = 0;

private:
    std::string label_ = "counting main";
};

// Every call the task gets, stopped or not.
class CallCountingTask final : public platform::SchemeTask {
public:
    // Keeps the request in the task itself, since request() hands out a reference to it.
    explicit CallCountingTask(std::string url) : request_{std::move(url)} {}
    const platform::SchemeRequest& request() const override { return request_; }
    void didReceiveResponse(const platform::SchemeResponse&) override { ++calls; }
    void didReceiveData(platform::SharedBytes) override { ++calls; }
    void didFinish() override { ++calls; }
    void didFail(const platform::Error&) override { ++calls; }

    platform::SchemeRequest request_;
    int calls = 0;
};

TEST_F(HttpRelayTest, AStoppedTaskGetsNothingWhenTheAnswerArrives)
{
    // Declared before the session, which gets only a pointer to it, so the queue is destroyed
    // later.
    CountingMainQueue queue;
    auto session = std::make_shared<platform::UrlSession>(platform::UrlSession::Configuration{&queue});
    auto marks = std::make_shared<SchemeTaskStopMarks>();
    auto url = "keelson://localhost/_keelson_http_interceptor_?u=" + percentEncoded(remote.url("/held"));
    auto task = std::make_shared<CallCountingTask>(url);

    // Called without the view, so the test holds the marks and can choose the moment of the stop.
    relayHttpRequest(SchemeTaskAnswer(marks, task), *platform::Url::parse(url), {}, session);
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return remote.heldRequests() == 1; }, patience));
    // Marked while the remote still holds its answer. Releasing first could let the answer reach
    // the task before the stop.
    marks->mark(task);
    remote.releaseHeld();
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return queue.delivered == 1; }, patience));
    // The completion hands its answer to the main queue; one more turn runs it.
    bool turned = false;
    // The main queue runs in order, so this flag is set only after work posted before it,
    // including what the completion handed over.
    platform::Dispatch::main().async([&] { turned = true; });
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return turned; }, patience));
    // Zero covers all four callbacks: a stopped task must not even hear of a failure.
    EXPECT_EQ(task->calls, 0);
}

} // namespace
