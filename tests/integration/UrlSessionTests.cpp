/*
 * Runs the URL session against a real HTTP server on the loopback interface and checks what is
 * sent, what comes back and when the callbacks run. The server's routes echo requests, redirect,
 * go quiet or stream a known byte pattern, and a test compares the answer with what that route
 * must have produced. Most tests send a request through fetch(), which starts a data task and
 * pumps the main loop until its completion has stored an outcome. The fixture's session delivers
 * on the main queue, so its callbacks run only while a test pumps, and test locals need no lock
 * there. Tests that use another session say where it delivers.
 */
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlSession.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Patience.h"
#include "tests/support/RefusingPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

using testing_support::patience;

// The pattern repeats every 251 bytes, a length that does not divide the 16 KiB and 64 KiB pieces,
// so a lost, repeated or swapped piece shows up in a comparison. Index 0 gives 3, index 35 gives
// 248, and index 36 wraps from 255 to 4.
std::uint8_t patternByte(std::size_t index) { return static_cast<std::uint8_t>((index * 7 + 3) % 251); }

// The bytes depend on the absolute offset, so pieces made separately by the server join up to
// exactly pattern(0, total) on the client's side.
Bytes pattern(std::size_t offset, std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = patternByte(offset + i);
    return bytes;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The answers the tests ask for, on a cpp-httplib server on 127.0.0.1.
class LoopbackServer {
public:
    // Together these set the length of /steady: 25 pieces of 65,536 bytes make 1,638,400 bytes.
    // The test for it relies on the number of pieces times the 100 ms pause being well above its
    // time-out.
    static constexpr std::size_t steadyChunks = 25;
    static constexpr std::size_t steadyChunkSize = 64 * 1024;

    // Routes and settings are in place before start(), so no request can meet a half-configured
    // server.
    LoopbackServer()
    {
        addEcho();
        addRedirects();
        addStalls();
        addBodies();
        // Answers with the client's own address and port as the server sees them. Two requests
        // that report the same port came over the same connection.
        http_.server().Get("/connection", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.remote_addr + ":" + std::to_string(request.remote_port), "text/plain");
        });
        http_.server().set_tcp_nodelay(true); // no delayed-ACK stall between head and body
        // A client's idle keep-alive connection holds a server thread, and stop() waits
        // for it; the reuse test needs only a few requests on one connection.
        http_.server().set_keep_alive_timeout(1);
        http_.server().set_keep_alive_max_count(100);
        http_.start();
    }

    ~LoopbackServer()
    {
        // The stalled handlers hold server threads, which stop() waits for.
        releaseStalls_.set_value();
        http_.stop();
    }

    std::string urlText(const std::string& path) const { return http_.url(path); }
    // The parse result is dereferenced unchecked, so path has to give a valid URL.
    Url url(const std::string& path) const { return *Url::parse(urlText(path)); }
    // Counts requests that have reached /stall, not those still waiting there; the number does not
    // go down. Tests use it to know that a request is in flight before they act on it.
    int stalledRequests() const { return stalledRequests_.load(); }

private:
    // Echoes the body and reports what arrived in headers; ?status= picks the status.
    void addEcho()
    {
        auto echo = [](const httplib::Request& request, httplib::Response& response) {
            // Without a status parameter the answer is 200. A value that is not a number would
            // make std::stoi throw inside the handler.
            response.status = request.has_param("status") ? std::stoi(request.get_param_value("status")) : 200;
            response.set_header("X-Method", request.method);
            response.set_header("X-Seen-Content-Type",
                                request.has_header("Content-Type") ? request.get_header_value("Content-Type")
                                                                   : "(none)");
            // Joins repeated X-Custom fields with a bar, so that "a" and "b" sent separately come
            // back as "a|b". A client that dropped one or merged them with a comma would give a
            // different text.
            std::string custom;
            auto [first, last] = request.headers.equal_range("X-Custom");
            for (auto it = first; it != last; ++it)
                custom += (custom.empty() ? "" : "|") + it->second;
            response.set_header("X-Seen-Custom", custom);
            // The marker "(none)" tells a field that did not arrive from one that arrived empty.
            for (const char* name : {"Authorization", "Cookie"})
                response.set_header(std::string("X-Seen-") + name,
                                    request.has_header(name) ? request.get_header_value(name) : "(none)");
            // The second call adds a field instead of replacing the first, so the answer carries
            // two Set-Cookie lines, which the client must keep apart.
            response.set_header("Set-Cookie", "first=1");
            response.set_header("Set-Cookie", "second=2");
            response.set_content(request.body, "application/octet-stream");
        };
        // HEAD has no route of its own: cpp-httplib serves it through the GET handler and leaves
        // the body out.
        http_.server().Get("/echo", echo);
        http_.server().Post("/echo", echo);
        http_.server().Put("/echo", echo);
        http_.server().Patch("/echo", echo);
        http_.server().Delete("/echo", echo);
    }

    void addRedirects()
    {
        http_.server().Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/echo?from=redirect", 302);
        });
        http_.server().Post("/see-other", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/echo", 303);
        });
        // /moved?status=N: to /echo with that status; /moved-away: to /echo on
        // another host of this server; /loop: to itself.
        auto moved = [](const httplib::Request& request, httplib::Response& response) {
            // The status parameter is required here, unlike in /echo.
            response.set_redirect("/echo", std::stoi(request.get_param_value("status")));
        };
        http_.server().Get("/moved", moved);
        http_.server().Post("/moved", moved);
        http_.server().Put("/moved", moved);
        http_.server().Get("/moved-away", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("http://localhost:" + std::to_string(http_.port()) + "/echo", 302);
        });
        http_.server().Get(
            "/loop", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop", 302); });
    }

    // Answers that go quiet until the server is torn down: before the head, or after
    // the first bytes of the body.
    void addStalls()
    {
        // A promise hands out its future only once, so it is shared here and copied into both
        // handlers. A single set_value() in the destructor then wakes every stalled handler.
        auto released = releaseStalls_.get_future().share();
        http_.server().Get("/stall", [this, released](const httplib::Request&, httplib::Response& response) {
            // Counted before the wait, so a test can see that the request has arrived while it is
            // still unanswered.
            ++stalledRequests_;
            // The wait has an upper bound, so a server thread gets free in the end even if nobody
            // releases it.
            released.wait_for(patience);
            response.set_content("late", "text/plain");
        });
        http_.server().Get("/stall-body", [released](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [released](std::size_t, httplib::DataSink& sink) {
                // By now the head and seven bytes of body are on their way, so the client goes
                // quiet in the middle of an answer rather than before it.
                sink.write("partial", 7);
                released.wait_for(patience);
                // Returning false breaks the transfer off, so this body does not end as a complete
                // one even after the release.
                return false;
            });
        });
    }

    // /bytes?size=N: N pattern bytes in 16 KiB pieces. /steady: a slow link, one
    // 64 KiB piece every 100 ms, longer in total than the tests' time-outs.
    void addBodies()
    {
        http_.server().Get("/bytes", [](const httplib::Request& request, httplib::Response& response) {
            std::size_t size = std::stoul(request.get_param_value("size"));
            // The length is not announced, so the client learns the end from the last chunk. The
            // library calls the provider again and again with the offset reached so far. For
            // size=300000 that gives 18 full pieces of 16,384 bytes, one of 5,088, and then a call
            // with offset 300000 that ends the body.
            response.set_chunked_content_provider(
                "application/octet-stream", [size](std::size_t offset, httplib::DataSink& sink) {
                    // Checked before a piece is made, so size=0 ends at once with an empty body.
                    if (offset == size) {
                        sink.done();
                        return true;
                    }
                    Bytes piece = pattern(offset, std::min<std::size_t>(16 * 1024, size - offset));
                    return sink.write(reinterpret_cast<const char*>(piece.data()), piece.size());
                });
        });
        http_.server().Get("/steady", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                    // Tested ahead of the sleep, so the end of the body follows the last piece
                    // without another pause.
                    if (offset == steadyChunks * steadyChunkSize) {
                        sink.done();
                        return true;
                    }
                    std::this_thread::sleep_for(100ms); // the link's pace, not a wait for a result
                    Bytes piece = pattern(offset, steadyChunkSize);
                    return sink.write(reinterpret_cast<const char*>(piece.data()), piece.size());
                });
        });
    }

    // Declared before http_, so that this and the counter, which the handlers use, are destroyed
    // after the server that runs those handlers.
    std::promise<void> releaseStalls_;
    std::atomic<int> stalledRequests_{0};
    testing_support::LoopbackHttpServer http_;
};

// What a data task hands to its completion. The tests expect a failure to bring an error with no
// response, and an answer of whatever status to bring a response with no error.
struct Outcome {
    std::optional<HttpResponse> response;
    Bytes body;
    std::optional<Error> error;
};

// Runs a data task to its completion, pumping the main loop meanwhile.
Outcome fetch(UrlSession& session, UrlRequest request)
{
    // Shared with the completion, so one that arrives after fetch() has given up still writes to
    // live memory. The mutex lets fetch() also serve a session that delivers off the main thread.
    struct Box {
        std::mutex mutex;
        std::optional<Outcome> outcome;
    };
    auto box = std::make_shared<Box>();
    auto task = session.dataTask(std::move(request),
                                 [box](std::optional<HttpResponse> response, Bytes body, std::optional<Error> error) {
                                     std::lock_guard lock(box->mutex);
                                     box->outcome = Outcome{std::move(response), std::move(body), std::move(error)};
                                 });
    task->resume();
    // Callbacks queued for the main thread run inside this loop; blocking here instead would keep
    // the completion from ever being delivered.
    bool completed = MainLoop::runUntil(
        [&] {
            std::lock_guard lock(box->mutex);
            return box->outcome.has_value();
        },
        patience);
    EXPECT_TRUE(completed) << "no completion for the request";
    std::lock_guard lock(box->mutex);
    // After a failed wait the caller gets an outcome with neither response nor error, so a test
    // that goes on to assert either of them stops there.
    return box->outcome.value_or(Outcome{});
}

class UrlSessionTest : public testing::Test {
protected:
    UrlRequest request(const std::string& path, std::string method = "GET") const
    {
        UrlRequest request(server.url(path));
        request.method = std::move(method);
        return request;
    }

    // Members are destroyed in reverse order, so the session and its transfers go first, while the
    // server is still running; then the server releases its stalled handlers.
    LoopbackServer server;
    // Callbacks on the main queue, which the tests pump.
    UrlSession session{{.delegateQueue = &Dispatch::main()}};
};

// ---- what is sent and what comes back ----

TEST_F(UrlSessionTest, SendsMethodHeadersAndBodyAsGiven)
{
    // Holds each byte value once, zero included, so a body treated as text or cut at a zero byte
    // would not survive the round trip.
    Bytes everyByte(256);
    for (int i = 0; i < 256; ++i)
        everyByte[i] = static_cast<std::uint8_t>(i);
    struct Case {
        std::string method;
        Bytes body;
        std::optional<std::string> contentType;
    };
    // The pairs with and without a body matter: a POST, PUT or PATCH with nothing to send must
    // still go out under its own method, and a DELETE may carry a body.
    const std::vector<Case> cases = {
        {"GET", {}, {}},
        {"POST", bytesOf("posted"), {}},
        {"POST", {}, {}},
        {"POST", everyByte, "application/octet-stream"},
        {"PUT", bytesOf("{\"a\":1}"), "application/json"},
        {"PUT", {}, {}},
        {"PATCH", bytesOf("patched"), "text/plain"},
        {"PATCH", {}, {}},
        {"DELETE", {}, {}},
        {"DELETE", bytesOf("gone"), {}},
        {"HEAD", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " with " + std::to_string(c.body.size()) + " bytes");
        UrlRequest sent = request("/echo", c.method);
        sent.body = c.body;
        if (c.contentType)
            sent.headers.add("Content-Type", *c.contentType);
        sent.headers.add("X-Custom", "a");
        sent.headers.add("X-Custom", "b");

        Outcome outcome = fetch(session, sent);

        ASSERT_FALSE(outcome.error) << outcome.error->message;
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->status, 200);
        EXPECT_EQ(outcome.response->headers.value("X-Method"), c.method);
        // libcurl's own form content type must not creep in.
        EXPECT_EQ(outcome.response->headers.value("X-Seen-Content-Type"), c.contentType.value_or("(none)"));
        EXPECT_EQ(outcome.response->headers.value("X-Seen-Custom"), "a|b");
        // The handler sets the same body for HEAD, but an answer to HEAD carries none, so the
        // client must report it as empty instead of waiting for bytes.
        EXPECT_EQ(outcome.body, c.method == "HEAD" ? Bytes{} : c.body);
    }
}

TEST_F(UrlSessionTest, ReportsStatusAndHeadersOfTheAnswer)
{
    // A 404 or a 500 is an answer like the others here: it arrives with its body and headers, and
    // without an error.
    for (int status : {200, 201, 404, 418, 500}) {
        SCOPED_TRACE(status);
        UrlRequest sent = request("/echo?status=" + std::to_string(status), "POST");
        sent.body = bytesOf("body");

        Outcome outcome = fetch(session, sent);

        ASSERT_FALSE(outcome.error) << outcome.error->message;
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->status, status);
        EXPECT_EQ(textOf(outcome.body), "body");
        // Looked up in lower case although the server writes Content-Type, so this also checks
        // that field names match regardless of case.
        EXPECT_EQ(outcome.response->headers.value("content-type"), "application/octet-stream");
        EXPECT_THAT(outcome.response->headers.values("set-cookie"), testing::ElementsAre("first=1", "second=2"));
        EXPECT_EQ(outcome.response->url, sent.url);
    }
}

TEST_F(UrlSessionTest, FollowsRedirectsOnlyWhenAskedAndReportsTheFinalUrl)
{
    struct Case {
        std::string method;
        std::string path;
        bool follow;
        int status;
        std::string finalPath;
        // Empty when the redirect is not followed: /echo is then not reached, so no X-Method field
        // comes back.
        std::optional<std::string> method_seen;
    };
    const std::vector<Case> cases = {
        {"GET", "/redirect", true, 200, "/echo?from=redirect", "GET"},
        {"GET", "/redirect", false, 302, "/redirect", std::nullopt},
        {"POST", "/see-other", true, 200, "/echo", "GET"},
        {"POST", "/see-other", false, 303, "/see-other", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + (c.follow ? " followed" : " not followed"));
        UrlRequest sent = request(c.path, c.method);
        sent.followRedirects = c.follow;

        Outcome outcome = fetch(session, sent);

        ASSERT_FALSE(outcome.error) << outcome.error->message;
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->status, c.status);
        EXPECT_EQ(outcome.response->url, server.url(c.finalPath));
        EXPECT_EQ(outcome.response->headers.value("X-Method"), c.method_seen);
        // The answer must hold the last hop's headers alone. A Location left over from the
        // redirect would show that the headers of both hops had been mixed.
        EXPECT_EQ(outcome.response->headers.contains("Location"), !c.follow);
    }
}

TEST_F(UrlSessionTest, ARedirectKeepsOrChangesTheMethodAndBodyAsBrowsersDo)
{
    struct Case {
        std::string method;
        int status;
        std::string methodSeen;
        bool keepsBody; // and the fields that describe it
    };
    // A POST turns into a GET on 301, 302 and 303, while 307 and 308 repeat it as it was. A PUT
    // changes on 303 but not on 302, so a rule based on the status alone would fail one of these
    // rows.
    const std::vector<Case> cases = {
        {"POST", 301, "GET", false}, {"POST", 302, "GET", false}, {"POST", 303, "GET", false},
        {"POST", 307, "POST", true}, {"POST", 308, "POST", true}, {"PUT", 302, "PUT", true},
        {"PUT", 303, "GET", false},  {"GET", 303, "GET", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " answered " + std::to_string(c.status));
        UrlRequest sent = request("/moved?status=" + std::to_string(c.status), c.method);
        // The GET row is sent without a body, so its keepsBody of false means that none may
        // appear, not that one was dropped.
        if (c.method != "GET") {
            sent.body = bytesOf("payload");
            sent.headers.add("Content-Type", "text/plain");
        }
        sent.headers.add("X-Custom", "kept");

        Outcome outcome = fetch(session, sent);

        ASSERT_FALSE(outcome.error) << outcome.error->message;
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->url, server.url("/echo"));
        EXPECT_EQ(outcome.response->headers.value("X-Method"), c.methodSeen);
        EXPECT_EQ(textOf(outcome.body), c.keepsBody ? "payload" : "");
        // When the body goes, its Content-Type has to go too, while the unrelated X-Custom must
        // outlast every one of these redirects.
        EXPECT_EQ(outcome.response->headers.value("X-Seen-Content-Type"),
                  std::string(c.keepsBody ? "text/plain" : "(none)"));
        EXPECT_EQ(outcome.response->headers.value("X-Seen-Custom"), "kept");
    }
}

TEST_F(UrlSessionTest, ARedirectToAnotherOriginDropsTheRequestsOwnCredentials)
{
    struct Case {
        std::string path;
        std::string finalHost;
        std::string seen;
    };
    // The first row stays on the same origin and must keep both fields, so a session that dropped
    // them on any redirect would fail too.
    const std::vector<Case> cases = {
        {"/moved?status=302", "127.0.0.1", "secret"},
        {"/moved-away", "localhost", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        UrlRequest sent = request(c.path);
        sent.headers.add("Authorization", "secret");
        sent.headers.add("Cookie", "secret");
        sent.headers.add("X-Custom", "kept");

        Outcome outcome = fetch(session, sent);

        ASSERT_FALSE(outcome.error) << outcome.error->message;
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->url.host(), c.finalHost);
        EXPECT_EQ(outcome.response->headers.value("X-Seen-Authorization"), c.seen);
        EXPECT_EQ(outcome.response->headers.value("X-Seen-Cookie"), c.seen);
        EXPECT_EQ(outcome.response->headers.value("X-Seen-Custom"), "kept");
    }
}

TEST_F(UrlSessionTest, ARedirectLoopEndsWithTooManyRedirects)
{
    Outcome outcome = fetch(session, request("/loop"));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, urlErrorDomain);
    EXPECT_EQ(outcome.error->code, static_cast<long>(UrlErrorCode::tooManyRedirects));
    // Each hop brought a complete 302 answer, yet none of them is handed out along with the error.
    EXPECT_FALSE(outcome.response);
}

// ---- time-outs ----

TEST_F(UrlSessionTest, AnAnswerThatGoesQuietForTheTimeOutTimesOut)
{
    // The first path goes quiet before the head, the second after it. In the second case a head
    // and some bytes had already come in, and the completion must still report neither.
    for (std::string path : {"/stall", "/stall-body"}) {
        SCOPED_TRACE(path);
        UrlRequest sent = request(path);
        sent.timeout = 1s;

        Outcome outcome = fetch(session, sent);

        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, urlErrorDomain);
        EXPECT_EQ(outcome.error->code, -1001);
        EXPECT_FALSE(outcome.response);
        EXPECT_TRUE(outcome.body.empty());
    }
}

TEST_F(UrlSessionTest, ASteadyDownloadLongerThanTheTimeOutCompletes)
{
    UrlRequest sent = request("/steady");
    // The time-out limits silence, not the whole transfer: the gaps are about 100 ms, far below
    // one second. A limit on the total time would cut this download off before its end.
    sent.timeout = 1s; // the whole answer takes 2.5 s

    Outcome outcome = fetch(session, sent);

    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(outcome.body, pattern(0, LoopbackServer::steadyChunks * LoopbackServer::steadyChunkSize));
}

// ---- transport failures ----

TEST_F(UrlSessionTest, TransportFailuresCarryTheUrlDomainCodes)
{
    testing_support::RefusingPort refusing;
    struct Case {
        std::string url;
        long code;
    };
    // In order: a refused connection, a host name that cannot resolve because .invalid is
    // reserved, a URL without a host, and a scheme the session does not serve. Parsing has to
    // accept all four, since the result is dereferenced; turning the last two down is left to the
    // session.
    const std::vector<Case> cases = {
        {refusing.url(), -1004},
        {"http://nonexistent.invalid/", -1003},
        {"http:///no-host", -1000},
        {"ftp://127.0.0.1/", -1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        UrlRequest sent(*Url::parse(c.url));
        sent.timeout = 10s;

        Outcome outcome = fetch(session, sent);

        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, urlErrorDomain);
        EXPECT_EQ(outcome.error->code, c.code) << outcome.error->message;
        EXPECT_FALSE(outcome.error->message.empty());
        EXPECT_FALSE(outcome.response);
    }
}

// ---- cancelling ----

TEST_F(UrlSessionTest, CancelCompletesOnceWithCancelledAndNothingAfterCompletion)
{
    std::vector<Error> runningErrors;
    std::vector<Error> unstartedErrors;
    // The callback keeps a reference to the vector, so both vectors must outlive their tasks. A
    // completion without an error is stored as a made-up "none" error, which makes it count and
    // then fail the comparison with cancelled.
    auto collect = [](std::vector<Error>& errors) {
        return [&errors](std::optional<HttpResponse>, Bytes, std::optional<Error> error) {
            errors.push_back(error.value_or(Error{"none", 0, "completed without error"}));
        };
    };
    auto running = session.dataTask(request("/stall"), collect(runningErrors));
    auto unstarted = session.dataTask(request("/stall"), collect(unstartedErrors));
    running->resume();
    // Waits until the server holds the request, so the cancel below hits a transfer under way and
    // not one still being set up.
    ASSERT_TRUE(MainLoop::runUntil([&] { return server.stalledRequests() == 1; }, patience));

    running->cancel();
    running->cancel();
    // Cancelled first and resumed afterwards: the task still has to complete with cancelled, but
    // its request must not go out.
    unstarted->cancel();
    unstarted->resume();
    // The sum alone could be two completions of the same task, which is why the sizes are checked
    // one by one further down.
    ASSERT_TRUE(MainLoop::runUntil([&] { return runningErrors.size() + unstartedErrors.size() == 2; }, patience));
    running->cancel();
    // Callbacks arrive in order, so a second completion would come before this one's.
    EXPECT_FALSE(fetch(session, request("/echo")).error);

    ASSERT_THAT(runningErrors, testing::SizeIs(1));
    ASSERT_THAT(unstartedErrors, testing::SizeIs(1));
    EXPECT_EQ(runningErrors[0], urlError(UrlErrorCode::cancelled));
    EXPECT_EQ(unstartedErrors[0], urlError(UrlErrorCode::cancelled));
    EXPECT_EQ(runningErrors[0].domain, urlErrorDomain);
    EXPECT_EQ(runningErrors[0].code, -999);
    EXPECT_EQ(server.stalledRequests(), 1) << "a task cancelled before resume() must never be sent";
}

TEST_F(UrlSessionTest, CancelAfterCompletionChangesNothing)
{
    // A success is recorded as an empty optional, so a list with exactly one empty entry means one
    // completion, without an error.
    std::vector<std::optional<Error>> errors;
    auto task = session.dataTask(request("/echo"), [&](std::optional<HttpResponse>, Bytes, std::optional<Error> error) {
        errors.push_back(std::move(error));
    });
    task->resume();
    ASSERT_TRUE(MainLoop::runUntil([&] { return !errors.empty(); }, patience));
    task->cancel();
    task->resume();
    // A round trip on the same queue gives a late second completion the chance to run before the
    // list is checked.
    EXPECT_FALSE(fetch(session, request("/echo")).error);

    EXPECT_THAT(errors, testing::ElementsAre(std::nullopt));
}

// ---- streaming ----

struct StreamRecord {
    std::optional<HttpResponse> response;
    // Stays set once a chunk has come ahead of the head, so a single breach of the order is not
    // lost.
    bool chunkBeforeResponse = false;
    std::vector<Bytes> chunks;
    // Two levels: the outer one is empty until the completion has run, the inner one is empty when
    // it ran without an error.
    std::optional<std::optional<Error>> completion;
    int completions = 0;
};

// The handlers write to record by reference, so it must live until the last callback has run. The
// accept flag becomes the response handler's result, which decides whether the body is delivered.
StreamingHandlers recordingHandlers(StreamRecord& record, bool accept)
{
    return StreamingHandlers{
        .response =
            [&record, accept](const HttpResponse& response) {
                record.response = response;
                return accept;
            },
        .data =
            [&record](Bytes chunk) {
                record.chunkBeforeResponse |= !record.response;
                record.chunks.push_back(std::move(chunk));
            },
        .completion =
            [&record](std::optional<Error> error) {
                // An empty error still fills the outer optional, and this is what the waiting
                // tests look for.
                record.completion = std::move(error);
                ++record.completions;
            },
    };
}

TEST_F(UrlSessionTest, StreamingDeliversTheHeadThenChunksInOrderThatMakeTheBody)
{
    // Far more than one 16 KiB piece, so the body is expected in several chunks. Where the chunks
    // are cut is left open; their joined bytes are what counts.
    constexpr std::size_t size = 300'000;
    StreamRecord record;
    auto task = session.streamingTask(request("/bytes?size=" + std::to_string(size)), recordingHandlers(record, true));
    task->resume();
    ASSERT_TRUE(MainLoop::runUntil([&] { return record.completion.has_value(); }, patience));

    ASSERT_TRUE(record.response);
    EXPECT_EQ(record.response->status, 200);
    EXPECT_EQ(record.response->headers.value("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(record.chunkBeforeResponse);
    EXPECT_GT(record.chunks.size(), 1u);
    Bytes joined;
    for (const Bytes& chunk : record.chunks)
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(joined, pattern(0, size));
    EXPECT_EQ(*record.completion, std::nullopt);
    EXPECT_EQ(record.completions, 1);
}

TEST_F(UrlSessionTest, StreamingResponseHandlerCanDeclineTheBody)
{
    StreamRecord record;
    auto task = session.streamingTask(request("/bytes?size=3000000"), recordingHandlers(record, false));
    task->resume();
    ASSERT_TRUE(MainLoop::runUntil([&] { return record.completion.has_value(); }, patience));
    // Declining has already ended the task, so this cancel must not add a second completion. The
    // request after it flushes out any straggling chunk.
    task->cancel();
    EXPECT_FALSE(fetch(session, request("/echo")).error);

    ASSERT_TRUE(record.response);
    EXPECT_EQ(record.response->status, 200);
    EXPECT_TRUE(record.chunks.empty());
    // Declining the body ends the task with the same error as cancel(), not with a success.
    EXPECT_EQ(*record.completion, urlError(UrlErrorCode::cancelled));
    EXPECT_EQ(record.completions, 1);
}

// ---- many requests, one connection ----

TEST_F(UrlSessionTest, ManyConcurrentRequestsAllCompleteWithTheirOwnAnswers)
{
    constexpr int count = 200;
    struct Results {
        std::mutex mutex;
        std::map<int, std::string> bodies;
        int offMain = 0;
    };
    // Owned jointly with the callbacks, so those that come after a failed wait still find it
    // alive.
    auto results = std::make_shared<Results>();
    std::vector<std::shared_ptr<UrlSessionTask>> tasks;
    // The shared session delivers on its own queue, off the main thread.
    auto shared = UrlSession::shared();
    for (int i = 0; i < count; ++i) {
        UrlRequest sent = request("/echo", "POST");
        sent.body = bytesOf("request " + std::to_string(i));
        tasks.push_back(shared->dataTask(
            sent, [results, i](std::optional<HttpResponse> response, Bytes body, std::optional<Error> error) {
                std::lock_guard lock(results->mutex);
                results->bodies[i] =
                    error ? "error " + error->message : std::to_string(response->status) + " " + textOf(body);
                results->offMain += !Dispatch::isMainThread();
            }));
    }
    // Started only once all of them exist, so that the requests overlap as much as possible.
    for (auto& task : tasks)
        task->resume();

    ASSERT_TRUE(MainLoop::runUntil(
        [&] {
            // The callbacks run on another thread, so the map is read under the lock. Its keys are
            // the request numbers, and a size of 200 means that each request has completed.
            std::lock_guard lock(results->mutex);
            return results->bodies.size() == count;
        },
        patience));
    std::lock_guard lock(results->mutex);
    // Request 17 must give "200 request 17"; an answer handed to the wrong task would carry
    // another number.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(results->bodies[i], "200 request " + std::to_string(i));
    // One delivery on the main thread would make this 199, and a repeated completion seen by now
    // would make it 201.
    EXPECT_EQ(results->offMain, count);
}

TEST_F(UrlSessionTest, SequentialRequestsReuseOneConnection)
{
    std::set<std::string> connections;
    for (int i = 0; i < 5; ++i) {
        Outcome outcome = fetch(session, request("/connection"));
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        connections.insert(textOf(outcome.body));
    }
    // Five requests, one distinct address and port: a new connection would normally come from
    // another port and add a second entry.
    EXPECT_EQ(connections.size(), 1u) << "connections seen: " << testing::PrintToString(connections);
}

// ---- the session's lifetime ----

TEST_F(UrlSessionTest, DestroyingTheSessionDropsItsTasksWithoutCompletingThem)
{
    auto doomed = std::make_unique<UrlSession>(UrlSession::Configuration{.delegateQueue = &Dispatch::main()});
    int completions = 0;
    auto task = doomed->dataTask(request("/stall"),
                                 [&](std::optional<HttpResponse>, Bytes, std::optional<Error>) { ++completions; });
    task->resume();
    ASSERT_TRUE(MainLoop::runUntil([&] { return server.stalledRequests() == 1; }, patience));

    // The task object outlives its session here, so cancel() and resume() on it must do no harm
    // and must not bring about a completion.
    doomed.reset();
    task->cancel();
    task->resume();
    // Runs what is already queued for the main thread, so a completion posted during the teardown
    // would be counted before the check.
    MainLoop::drain();

    EXPECT_EQ(completions, 0);
}

TEST_F(UrlSessionTest, ACompletionMayReleaseItsOwnSession)
{
    // Hides the fixture's session. This pointer is the sole owner, so the reset in the callback
    // really destroys the session. The main thread must not touch the pointer after resume(),
    // because the callback changes it on another thread.
    auto session = std::make_shared<UrlSession>(); // its own delegate queue
    std::atomic<bool> released{false};
    std::atomic<int> status{0};
    auto task =
        session->dataTask(request("/echo"), [&](std::optional<HttpResponse> response, Bytes, std::optional<Error>) {
            status = response ? response->status : -1;
            session.reset(); // destroys the session on its own delegate queue
            // Set after the reset has returned, so seeing it proves that the destructor did not
            // wait for the very queue it was running on.
            released = true;
        });
    task->resume();

    ASSERT_TRUE(MainLoop::runUntil([&] { return released.load(); }, patience));
    EXPECT_EQ(status.load(), 200);
}

} // namespace
