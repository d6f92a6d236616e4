// "KeelsonHttp" end to end on the native side: the page's message into the real
// bridge, the request on the shared URL session to a cpp-httplib server on
// 127.0.0.1, and the answer script the web view is handed.

#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugins/Http/KELHttpPlugin.h"
#include "Keelson/Plugins/Http/KeelsonUrlRequestError.h"
#include "Platform/Headless/HeadlessWebCookieStore.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Text/Base64.h"
#include "tests/support/BridgeFixture.h"
#include "tests/support/ClearedEnvironment.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Patience.h"
#include "tests/support/RefusingPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace keelson;
using namespace testing_support;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

using testing_support::patience;

// Holds a NUL and bytes that are not valid UTF-8, so a step that treats a body as a C string or as
// text would damage it visibly.
std::string everyByte()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// What one request brought to the server.
struct Received {
    std::string method;
    std::string target; // path and query as sent
    // A multimap whose names compare without regard to case, so a repeated field stays visible as
    // two entries.
    httplib::Headers headers;
    std::string body;
    std::vector<httplib::MultipartFormData> parts; // a multipart body as the server parsed it

    // Gives the first field of that name. The "(none)" text keeps a missing field apart from one
    // sent empty.
    std::string header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? "(none)" : found->second;
    }
};

// Handlers run on the server's threads while the test reads on its own, so received_ is touched
// only under mutex_. The answers that only feed the decoding tests are not recorded, so the
// received count tells how many requests reached /record or /raw.
class HttpServer {
public:
    HttpServer()
    {
        auto record = [this](const httplib::Request& request, httplib::Response& response) {
            Received received{request.method, request.target, request.headers, request.body, {}};
            for (const auto& [name, part] : request.files)
                received.parts.push_back(part);
            // The record is stored before the handler returns and the answer goes out, so a test
            // that has its answer also finds the request in received().
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(received));
            response.set_content("recorded", "text/plain");
        };
        http_.server().Get("/record", record);
        http_.server().Post("/record", record);
        http_.server().Put("/record", record);
        http_.server().Patch("/record", record);
        http_.server().Delete("/record", record);
        http_.server().Options("/record", record);
        // The body as it came (not for multipart ones, which the server parses).
        http_.server().Post(
            "/raw",
            [this](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
                // The body starts empty because a handler with a content reader has to pull it in
                // itself. The pieces arrive in order and are joined below.
                Received received{request.method, request.target, request.headers, "", {}};
                reader([&](const char* data, std::size_t length) {
                    // Appending with the length keeps NUL bytes, which the base64 file case sends.
                    received.body.append(data, length);
                    // True asks for the next piece; false would break off the reading.
                    return true;
                });
                std::lock_guard lock(mutex_);
                received_.push_back(std::move(received));
                response.set_content("recorded", "text/plain");
            });
        // Must run once only, as it takes the future of releaseStalls_, and a promise gives out
        // its future a single time.
        addAnswers();
        // A client's idle keep-alive connection holds a server thread, and stop()
        // waits for it.
        http_.server().set_keep_alive_timeout(1);
        http_.start();
    }
    // The order matters: with stop() first, a handler in /stall would keep its thread until its
    // own wait ran out, and the test would hang that long.
    ~HttpServer()
    {
        // The stalled handlers hold server threads, which stop() waits for.
        releaseStalls_.set_value();
        http_.stop();
    }

    std::string url(const std::string& path) const { return http_.url(path); }
    int port() const { return http_.port(); }
    // Returns a copy taken under the lock, so callers can look through it while handlers go on
    // adding.
    std::vector<Received> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    Received last() const
    {
        auto all = received();
        // With nothing received, an empty record makes the caller's comparison fail instead of
        // reading past the end.
        return all.empty() ? Received{} : all.back();
    }

private:
    void addAnswers()
    {
        // Builds a handler for an answer that never changes. The inner lambda copies body, type
        // and status, since it outlives this call.
        auto fixed = [](std::string body, std::string type, int status = 200) {
            return [=](const httplib::Request&, httplib::Response& response) {
                response.status = status;
                // An empty body sets no content at all, so /empty goes out as a bare 204 without a
                // content type from here.
                if (!body.empty())
                    response.set_content(body, type.c_str());
            };
        };
        http_.server().Get("/json", fixed(R"({"a":1,"list":[true,null],"s":"é"})", "application/json"));
        // The odd case and the charset parameter check that the media type is recognised without
        // regard to either.
        http_.server().Get("/json-charset", fixed(R"({"b":[1,2]})", "Application/JSON; charset=utf-8"));
        http_.server().Get("/json-fragment", fixed(R"("just text")", "application/json"));
        http_.server().Get("/bad-json", fixed("{oops", "application/json"));
        http_.server().Get("/binary", fixed(everyByte(), "application/octet-stream"));
        http_.server().Get("/text", fixed("héllo wörld", "text/plain; charset=utf-8"));
        http_.server().Get("/json-as-text", fixed(R"({"c":3})", "text/plain"));
        // The literal is split because a hex escape takes every hex digit that follows: joined up,
        // "abc" would become part of the second escape.
        http_.server().Get("/not-utf8",
                           fixed("\xFF\xFE"
                                 "abc",
                                 "text/plain"));
        http_.server().Get("/empty", fixed("", "", 204));
        http_.server().Get("/missing", fixed("no such page", "text/plain", 404));
        http_.server().Get("/broken", fixed(R"({"error":"boom"})", "application/json", 500));
        // Ends at /record, so a followed redirect leaves one record and a stopped one leaves none.
        http_.server().Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/record?from=redirect", 302);
        });
        // Logins whose cookie comes with the redirect: to this host, and to another
        // host of this server.
        http_.server().Post("/login", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "sid=s1; Path=/");
            response.set_redirect("/record?from=login", 302);
        });
        // The host name localhost reaches the same server, but for cookies it is a different host
        // from 127.0.0.1. Cookies do not tell ports apart, so the name alone makes the difference.
        http_.server().Post("/login-elsewhere", [this](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "sid=s2; Path=/");
            response.set_redirect("http://localhost:" + std::to_string(http_.port()) + "/record", 302);
        });
        http_.server().Get("/cookies", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/");
            // set_header adds to the multimap, so the answer carries two Set-Cookie fields. The
            // first holds a comma inside its date, which makes joining and splitting them a real
            // test.
            response.set_header("Set-Cookie", "b=2");
            response.set_header("X-Mixed-Case", "Kept As Sent");
            response.set_content("", "text/plain");
        });
        // A shared future can be copied into the handler and waited on by several stalled requests
        // at once, and setting the promise one time frees them all.
        auto released = releaseStalls_.get_future().share();
        http_.server().Get("/stall", [released](const httplib::Request&, httplib::Response& response) {
            // The wait has a limit too, so a handler cannot hold its thread for ever if the
            // release never comes.
            released.wait_for(patience);
            response.set_content("late", "text/plain");
        });
        http_.server().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
            // The server's pace, not a wait for a result: longer than the shortest
            // idle time-out the session has (one second).
            std::this_thread::sleep_for(2500ms);
            response.set_content("slow", "text/plain");
        });
    }

    std::promise<void> releaseStalls_;
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    // Declared last and therefore destroyed first, before the mutex, the list and the promise its
    // handlers use.
    LoopbackHttpServer http_;
};

// The answer the page got: the resolved record, or the rejection's error object.
struct Answer {
    // False by default, so a call that got no answer counts as a failure with an empty payload.
    bool success = false;
    JSObject payload;

    // Null when the key is missing, which the tests use to tell "no data" from a null value. The
    // pointer leads into this Answer's payload and is good only as long as the Answer lives.
    const JSValue* operator[](std::string_view key) const { return payload.find(key); }
    // Numbers compare by value whatever kind the JSON reader gave them.
    std::optional<double> number(std::string_view key) const
    {
        const JSValue* value = payload.find(key);
        return value ? value->numericValue() : std::nullopt;
    }
    std::string text(std::string_view key) const
    {
        const JSValue* value = payload.find(key);
        // A missing key and a value of another kind both give the marker text, so a failed
        // comparison prints something readable.
        return value && value->is<std::string>() ? *value->as<std::string>() : "(not text)";
    }
    JSObject headers() const
    {
        const JSValue* value = payload.find("headers");
        // Without a headers object the result is empty, and lookups in it find nothing.
        return value && value->is<JSObject>() ? *value->as<JSObject>() : JSObject();
    }
};

class HttpPlugin : public BridgeTest {
protected:
    // Switched off here and on again in the destructor, so the rejections provoked below do not
    // fill the test log.
    HttpPlugin() { KELLog::setEnableLogging(false); }
    ~HttpPlugin() override { KELLog::setEnableLogging(true); }

    void SetUp() override
    {
        // Both cookie stores are shared by the whole process. They are renewed before the bridge
        // is created, so cookies of an earlier test are not sent or counted here.
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        platform::headless::HeadlessWebCookieStore::resetShared();
        createBridge();
    }

    // One call of the page, and its answer once the web view was handed it.
    Answer call(const std::string& method, const std::string& optionsJson)
    {
        // A new id per call lets the answer be found among all scripts handed to the web view so
        // far, including those of earlier calls.
        std::string callbackId = "cb-" + std::to_string(++calls_);
        bridge->receiveMessage(callMessage("KeelsonHttp", method, callbackId, optionsJson));
        // The closing quote belongs to the marker: without it a search for cb-1 would also match
        // cb-10.
        const std::string marker = "callbackId: '" + callbackId + "'";
        const std::string* script = nullptr;
        // The answer needs the main loop to run, so the scripts are searched again on each turn
        // until one carries the marker or patience runs out.
        bool answered = platform::MainLoop::runUntil(
            [&] {
                for (const auto& evaluated : scripts())
                    if (evaluated.find(marker) != std::string::npos)
                        script = &evaluated;
                return script != nullptr;
            },
            patience);
        EXPECT_TRUE(answered) << "no answer to " << method << " " << optionsJson;
        // script is still null after a time-out, so it is dereferenced only when an answer came.
        return answered ? answerOf(*script) : Answer{};
    }

    // Options with the server's URL for the path, then the rest of the JSON members.
    std::string options(const std::string& path, const std::string& more = "") const
    {
        return R"({"url":")" + server.url(path) + "\"" + (more.empty() ? "" : "," + more) + "}";
    }

    // A rejection with this message, and this code or none.
    static void expectRejected(const Answer& answer, const std::string& message, const std::optional<std::string>& code)
    {
        // Returns from this helper only; the calling test goes on with its next case.
        ASSERT_FALSE(answer.success);
        EXPECT_EQ(answer.text("message"), message);
        EXPECT_EQ(answer.text("errorMessage"), message);
        // Passing no code demands that the key is absent, not just empty.
        if (code)
            EXPECT_EQ(answer.text("code"), *code);
        else
            EXPECT_EQ(answer["code"], nullptr);
    }

    // Cuts the JSON payload out of the script by the fixed text around it. The markers must match
    // the bridge's script to the character, line breaks and spaces included.
    static Answer answerOf(const std::string& script)
    {
        const std::string success = "success: true,\n data: ";
        const std::string failure = "success: false, error: ";
        Answer answer;
        std::string payload;
        if (auto at = script.find(success); at != std::string::npos) {
            answer.success = true;
            // Searches for the end from the back, so the same characters inside the payload do not
            // cut it short. The length is the end position minus the start of the payload, which
            // lies success.size() after at.
            payload = script.substr(at + success.size(), script.rfind("\n })") - at - success.size());
        } else if (auto at = script.find(failure); at != std::string::npos) {
            payload = script.substr(at + failure.size(), script.rfind("})") - at - failure.size());
        }
        // If neither marker was found the payload is still empty, and the check below fails with
        // the whole script in its message.
        auto parsed = parseJSON(payload);
        EXPECT_TRUE(parsed && parsed->is<JSObject>()) << script;
        if (parsed && parsed->is<JSObject>())
            answer.payload = *parsed->as<JSObject>();
        return answer;
    }

    // A server per test, so received() starts empty and its counts need no offset.
    HttpServer server;
    int calls_ = 0;
};

// ---- the plugin and its methods ----

TEST_F(HttpPlugin, IsTheBuiltInKeelsonHttpWithItsSixPromiseMethods)
{
    // The cast gives null both for a missing plugin and for one of another class.
    auto plugin = std::dynamic_pointer_cast<KELHttpPlugin>(bridge->plugin("KeelsonHttp"));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->pluginId(), "KELHttpPlugin");
    std::vector<std::string> names;
    for (const auto& method : plugin->pluginMethods()) {
        names.push_back(method.name());
        EXPECT_EQ(method.returnType(), KELPluginReturnType::promise);
    }
    // ElementsAre fixes the order as well as the names.
    EXPECT_THAT(names, testing::ElementsAre("request", "get", "post", "put", "patch", "delete"));
}

TEST_F(HttpPlugin, EachMethodSendsItsVerbAndRequestSendsTheMethodOption)
{
    // The method option reaches the wire through "request" alone. There, a missing option or one
    // that is not text, such as 7, falls back to GET.
    struct Case {
        const char* pluginMethod;
        std::string more;
        const char* sent;
    } cases[] = {
        {"get", "", "GET"},
        {"post", "", "POST"},
        {"put", "", "PUT"},
        {"patch", "", "PATCH"},
        {"delete", "", "DELETE"},
        // The verb of the method wins over the option.
        {"get", R"("method":"DELETE")", "GET"},
        {"request", "", "GET"},
        {"request", R"("method":"OPTIONS")", "OPTIONS"},
        {"request", R"("method":"PUT")", "PUT"},
        {"request", R"("method":7)", "GET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pluginMethod) + " " + c.more);
        Answer answer = call(c.pluginMethod, options("/record", c.more));
        ASSERT_TRUE(answer.success) << answer.text("message");
        // Read from the server's record, so this is the verb that was really sent.
        EXPECT_EQ(server.last().method, c.sent);
        EXPECT_EQ(answer.text("data"), "recorded");
    }
}

// ---- the URL and its parameters ----

TEST_F(HttpPlugin, ParamsReachTheQueryEncodedOrAsGiven)
{
    // With encoding on, params are added to the query already there: x=1 stays and q=a%20b
    // follows. With it off they replace that query, so x=1 is lost, and & and = pass through
    // unescaped while the space still becomes %20. A number such as n=5 is accepted only in this
    // mode.
    struct Case {
        std::string path;
        std::string more;
        std::string target;
    } cases[] = {
        {"/record?x=1", R"("params":{"q":"a b"})", "/record?x=1&q=a%20b"},
        {"/record", R"("params":{"q":["1","2"],"r":"c&d=e+f"})", "/record?q=1&q=2&r=c%26d%3De%2Bf"},
        {"/record?x=1", R"("params":{"q":"a b"},"shouldEncodeUrlParams":false)", "/record?q=a%20b"},
        {"/record", R"("params":{"q":"c&d=e","n":5},"shouldEncodeUrlParams":false)", "/record?q=c&d=e&n=5"},
        // Only the boolean false turns encoding off.
        {"/record?x=1", R"("params":{"q":"a b"},"shouldEncodeUrlParams":0)", "/record?x=1&q=a%20b"},
        // A URL text without escapes is escaped in the query set; one with escapes is kept.
        {"/record?q=a b&r=é#1", "", "/record?q=a%20b&r=%C3%A9%231"},
        {"/record?q=a%2Bb", "", "/record?q=a%2Bb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.more);
        Answer answer = call("get", options(c.path, c.more));
        ASSERT_TRUE(answer.success) << answer.text("message");
        EXPECT_EQ(server.last().target, c.target);
        // The page is told the URL as requested after params and escaping, not the text it passed
        // in.
        EXPECT_EQ(answer.text("url"), server.url(c.target));
    }
}

// ---- headers ----

TEST_F(HttpPlugin, HeadersGoOutAsTextWithTheUsersLanguages)
{
    // LANGUAGE, LC_ALL and LC_MESSAGES take precedence over LANG, so they have to be cleared first
    // for the value set next to count.
    ClearedEnvironment cleared{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    g_setenv("LANG", "fr_CA.UTF-8", TRUE);
    Answer answer = call("get", options("/record", R"("headers":{"X-Text":"a b","X-Number":5,"X-Flag":true})"));
    ASSERT_TRUE(answer.success) << answer.text("message");
    Received received = server.last();
    EXPECT_EQ(received.header("X-Text"), "a b");
    EXPECT_EQ(received.header("X-Number"), "5");
    EXPECT_EQ(received.header("X-Flag"), "true");
    // Derived from LANG: fr_CA.UTF-8 loses its encoding and becomes fr-CA, then the bare language
    // follows with a lower weight.
    EXPECT_EQ(received.header("Accept-Language"), "fr-CA,fr;q=0.5");
    // No user agent is configured in this test, and none is filled in by the session.
    EXPECT_EQ(received.header("User-Agent"), "(none)");

    call("get", options("/record", R"("headers":{"accept-language":"eo"})"));
    EXPECT_EQ(server.last().header("Accept-Language"), "eo");
    // The page's lower-case name must replace the default field. Were it added beside it, this
    // count would be 2.
    EXPECT_EQ(server.last().headers.count("Accept-Language"), 1u);
}

TEST_F(HttpPlugin, TheConfiguredUserAgentIsSentUnlessThePageSetsOne)
{
    // Creates the bridge again, as the one from SetUp has no user agent in its configuration.
    createBridge(R"({"overrideUserAgent": "GameShell/1.0"})");
    struct Case {
        std::string more;
        std::string userAgent;
    } cases[] = {
        {"", "GameShell/1.0"},
        {R"("headers":{"User-Agent":"Page/2"})", "Page/2"},
        {R"("headers":{"user-agent":"page/3"})", "page/3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.more);
        ASSERT_TRUE(call("get", options("/record", c.more)).success);
        Received received = server.last();
        // Takes all fields of that name, because header() would show the first and hide a second
        // one sent along with it.
        auto [first, last] = received.headers.equal_range("User-Agent");
        ASSERT_EQ(std::distance(first, last), 1);
        EXPECT_EQ(first->second, c.userAgent);
    }
}

// ---- bodies ----

TEST_F(HttpPlugin, EveryBodyEncodingSendsItsBytes)
{
    const std::string binary = everyByte();
    // In the form cases a space becomes +, the characters *-._ stay, and ~ and + turn into %7E and
    // %2B. The number n=1 is sent as "n=" with no value. Bad base64 and a missing content type do
    // not reject the call: the request goes out with an empty body.
    struct Case {
        const char* name;
        std::string more;
        std::string body;
        std::string contentType;
    } cases[] = {
        {"JSON object, compact",
         R"("headers":{"Content-Type":"application/json"},"data":{"a":1,"b":[true,null],"s":"é"})",
         R"({"a":1,"b":[true,null],"s":"é"})", "application/json"},
        {"JSON array", R"("headers":{"content-type":"application/json; charset=utf-8"},"data":[1,"two",{"3":3}])",
         R"([1,"two",{"3":3}])", "application/json; charset=utf-8"},
        {"text as its UTF-8 whatever the type",
         R"("headers":{"Content-Type":"application/json"},"data":"not {json} é")", "not {json} é", "application/json"},
        {"text with any type", R"("headers":{"Content-Type":"text/csv"},"data":"a,b\n1,2")", "a,b\n1,2", "text/csv"},
        {"no content type: no body", R"("data":{"a":1})", "", "(none)"},
        {"null data: no body", R"("headers":{"Content-Type":"application/json"},"data":null)", "", "application/json"},
        {"form-urlencoded",
         R"("headers":{"Content-Type":"application/x-www-form-urlencoded"},"data":{"name":"a b&c","n":1})",
         "name=a+b%26c&n=", "application/x-www-form-urlencoded"},
        {"form-urlencoded beyond ASCII",
         R"("headers":{"Content-Type":"application/x-www-form-urlencoded"},"data":{"é k":"ü*-._~+"})",
         "%C3%A9+k=%C3%BC*-._%7E%2B", "application/x-www-form-urlencoded"},
        {"form-urlencoded, empty", R"("headers":{"Content-Type":"application/x-www-form-urlencoded"},"data":{})", "",
         "application/x-www-form-urlencoded"},
        {"file from base64",
         R"("headers":{"Content-Type":"application/octet-stream"},"dataType":"file","data":")" +
             platform::Base64::encode(platform::Bytes(binary.begin(), binary.end())) + "\"",
         binary, "application/octet-stream"},
        {"file of invalid base64: no body",
         R"("headers":{"Content-Type":"image/png"},"dataType":"file","data":"no base64!")", "", "image/png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent to /raw so that the comparison sees the bytes as they arrived, with no parsing by
        // the server in between.
        Answer answer = call("post", options("/raw", c.more));
        ASSERT_TRUE(answer.success) << answer.text("message");
        EXPECT_EQ(server.last().body, c.body);
        EXPECT_EQ(server.last().header("Content-Type"), c.contentType);
    }
}

// The parts as "name=content" or "name=content (filename, content type)", in order.
std::vector<std::string> partsOf(const Received& received)
{
    // Content type and file name appear only for parts that have a file name, which keeps plain
    // fields short in the expected lists.
    std::vector<std::string> parts;
    for (const auto& part : received.parts)
        parts.push_back(part.name + "=" + part.content +
                        (part.filename.empty() ? "" : " (" + part.filename + ", " + part.content_type + ")"));
    std::sort(parts.begin(), parts.end()); // the server keeps them by name
    return parts;
}

TEST_F(HttpPlugin, MultipartBodiesParseOnTheServerWithAFreshBoundaryWhenTheTypeNamesNone)
{
    // The shape of a random (version 4) UUID in upper case: the third group starts with 4 and the
    // fourth with 8, 9, A or B.
    const std::string freshBoundary =
        "multipart/form-data; boundary=[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";
    // Three entries, two of which become parts: the one of type "other" is dropped without an
    // error. The text has no outer braces, since it is placed behind the headers member of each
    // formData case.
    const std::string entries =
        R"("dataType":"formData","data":[{"type":"base64File","key":"f","value":"aGVsbG8=","fileName":"h.txt",)"
        R"("contentType":"text/plain"},{"type":"other","key":"x","value":"y"},{"type":"string","key":"s","value":"v w"}])";
    // In the object cases only text members become parts, so n with its number 2 is left out of
    // the expected list.
    struct Case {
        const char* name;
        std::string more;
        std::string contentType; // a pattern
        std::vector<std::string> parts;
    } cases[] = {
        {"object, fresh boundary",
         R"("headers":{"Content-Type":"multipart/form-data"},"data":{"a":"1","n":2,"b":"é"})",
         freshBoundary,
         {"a=1", "b=é"}},
        {"object, given boundary",
         R"("headers":{"Content-Type":"multipart/form-data; boundary=XyZ"},"data":{"a":"1"})",
         "multipart/form-data; boundary=XyZ",
         {"a=1"}},
        {"formData, fresh boundary",
         R"("headers":{"Content-Type":"multipart/form-data"},)" + entries,
         freshBoundary,
         {"f=hello (h.txt, text/plain)", "s=v w"}},
        {"formData, given boundary",
         R"("headers":{"Content-Type":"multipart/form-data; boundary=B0"},)" + entries,
         "multipart/form-data; boundary=B0",
         {"f=hello (h.txt, text/plain)", "s=v w"}},
    };
    std::set<std::string> contentTypes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(call("post", options("/record", c.more)).success);
        Received received = server.last();
        // The pattern has to match the whole field. The given boundaries hold no special
        // characters, so they match as plain text and must come back unchanged.
        EXPECT_THAT(received.header("Content-Type"), MatchesRegex(c.contentType));
        EXPECT_EQ(partsOf(received), c.parts);
        contentTypes.insert(received.header("Content-Type"));
    }
    // Two given boundaries and two fresh ones make four different values; a fresh boundary used
    // twice would leave three.
    EXPECT_EQ(contentTypes.size(), 4u) << "each fresh boundary is new";
}

// ---- answers ----

TEST_F(HttpPlugin, EachResponseTypeDecodesTheBody)
{
    // The same 256 bytes as /binary sends, here in the type the base64 encoder takes.
    platform::Bytes binary(256);
    for (int i = 0; i < 256; ++i)
        binary[i] = static_cast<std::uint8_t>(i);
    const JSValue parsed = *parseJSON(R"({"a":1,"list":[true,null],"s":"é"})");
    // A JSON content type wins over the response type, so /json gives an object even as
    // "arraybuffer". For text/plain the response type decides: "json" parses it and "text" leaves
    // it as a string. An unknown type is treated as text, and an empty body gives an empty string
    // even as "json".
    struct Case {
        std::string path;
        std::string responseType;
        std::optional<JSValue> data; // nullopt: no "data" key
    } cases[] = {
        {"/json", "text", parsed},
        {"/json", "arraybuffer", parsed},
        {"/json-charset", "blob", *parseJSON(R"({"b":[1,2]})")},
        {"/json-fragment", "text", JSValue("just text")},
        {"/json-as-text", "json", *parseJSON(R"({"c":3})")},
        {"/json-as-text", "text", JSValue(R"({"c":3})")},
        {"/binary", "arraybuffer", JSValue(platform::Base64::encode(binary))},
        {"/binary", "blob", JSValue(platform::Base64::encode(binary))},
        {"/text", "text", JSValue("héllo wörld")},
        {"/text", "document", JSValue("héllo wörld")},
        {"/text", "no such type", JSValue("héllo wörld")},
        // Raw values match exactly here: "ARRAYBUFFER" is text, and the bytes are not UTF-8.
        {"/binary", "ARRAYBUFFER", std::nullopt},
        {"/not-utf8", "text", std::nullopt},
        {"/empty", "json", JSValue("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " as " + c.responseType);
        Answer answer = call("get", options(c.path, R"("responseType":")" + c.responseType + "\""));
        ASSERT_TRUE(answer.success) << answer.text("message");
        if (c.data) {
            // Checked before the dereference, so a missing key fails the test instead of crashing
            // it.
            ASSERT_NE(answer["data"], nullptr);
            EXPECT_EQ(*answer["data"], *c.data);
        } else {
            // Bytes that cannot be shown as text still give a successful answer, but one without
            // the key.
            EXPECT_EQ(answer["data"], nullptr);
        }
    }

    // A body that fails to parse does not reject the call either: the parser's message takes the
    // place of the data.
    Answer badJson = call("get", options("/bad-json"));
    ASSERT_TRUE(badJson.success);
    EXPECT_THAT(badJson.text("data"), HasSubstr("The data couldn't be read because it isn't in the correct format"));
}

TEST_F(HttpPlugin, TheRecordHoldsStatusLowerCaseHeadersAndTheUrl)
{
    Answer answer = call("get", options("/cookies"));
    ASSERT_TRUE(answer.success);
    EXPECT_EQ(answer.number("status"), 200);
    EXPECT_EQ(answer.text("url"), server.url("/cookies"));
    JSObject headers = answer.headers();
    ASSERT_NE(headers.find("x-mixed-case"), nullptr);
    EXPECT_EQ(*headers.find("x-mixed-case"), JSValue("Kept As Sent"));
    // The lookup is exact about case, so this proves that the name was changed and not just added
    // in a second form.
    EXPECT_EQ(headers.find("X-Mixed-Case"), nullptr);
    EXPECT_EQ(*headers.find("content-type"), JSValue("text/plain"));
    // Fields of one name are one, as the cookie step splits them again.
    EXPECT_EQ(*headers.find("set-cookie"), JSValue("a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/, b=2"));

    // These must resolve, because only transport failures and unusable inputs reject.
    struct Case {
        const char* path;
        int status;
    } statuses[] = {{"/missing", 404}, {"/broken", 500}, {"/empty", 204}};
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.path);
        Answer error = call("get", options(c.path));
        ASSERT_TRUE(error.success) << "an HTTP error status is an answer";
        EXPECT_EQ(error.number("status"), c.status);
    }
    // The pointer from operator[] leads into a temporary Answer, which lives until the end of the
    // full expression and so through the comparison.
    EXPECT_EQ(*call("get", options("/broken"))["data"], *parseJSON(R"({"error":"boom"})"));
}

TEST_F(HttpPlugin, CookiesOfAnAnswerAreStoredWholeAndGoWithTheNextRequests)
{
    ASSERT_TRUE(call("get", options("/cookies")).success);
    auto stored = platform::CookieStorage::shared().cookies(*platform::Url::parse(server.url("/")));
    ASSERT_EQ(stored.size(), 2u);
    // The expiry's comma did not cut the first cookie in two.
    auto persistent = std::find_if(stored.begin(), stored.end(), [](const auto& cookie) { return cookie.name == "a"; });
    ASSERT_NE(persistent, stored.end());
    // The date survived the join and split, so this is not a mere session cookie.
    EXPECT_TRUE(persistent->expires.has_value());

    ASSERT_TRUE(call("get", options("/record")).success);
    // Searched for each pair on its own, so the test does not depend on the order in which the
    // cookies are sent.
    auto sent = server.last().header("Cookie");
    EXPECT_NE(sent.find("a=1"), std::string::npos) << sent;
    EXPECT_NE(sent.find("b=2"), std::string::npos) << sent;

    ASSERT_TRUE(call("get", options("/record", R"("headers":{"cookie":"own=1"})")).success);
    // An exact match: the page's own field replaces the stored cookies a and b and is not merged
    // with them.
    EXPECT_EQ(server.last().header("Cookie"), "own=1");

    // The shared cookies reach the web view's store too.
    std::optional<std::size_t> inWebView;
    platform::MainLoop::runUntil(
        [&] {
            // The store answers through a callback, so each turn asks again and then drains the
            // main loop to let that answer in. Asking once could catch the store before the
            // cookies had been copied.
            platform::headless::HeadlessWebCookieStore::shared()->getAllCookies(
                [&](std::vector<platform::Cookie> cookies) { inWebView = cookies.size(); });
            platform::MainLoop::drain();
            return inWebView && *inWebView >= 2;
        },
        patience);
    // Decides the test, as the result of runUntil is not looked at. A store that never answered
    // counts as 0.
    EXPECT_GE(inWebView.value_or(0), 2u);
}

TEST_F(HttpPlugin, CookiesARedirectSetsAreStoredAndSentOnlyToTheirOwnHost)
{
    Answer login = call("post", options("/login"));
    ASSERT_TRUE(login.success);
    EXPECT_EQ(login.text("url"), server.url("/record?from=login"));
    // This is the request after the redirect: the cookie had to be stored between the two hops to
    // be sent here.
    EXPECT_EQ(server.last().header("Cookie"), "sid=s1");
    auto stored = platform::CookieStorage::shared().cookies(*platform::Url::parse(server.url("/")));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value, "s1");

    Answer elsewhere = call("post", options("/login-elsewhere"));
    ASSERT_TRUE(elsewhere.success);
    EXPECT_EQ(server.last().header("Host"), "localhost:" + std::to_string(server.port()));
    EXPECT_EQ(server.last().header("Cookie"), "(none)");
    stored = platform::CookieStorage::shared().cookies(*platform::Url::parse(server.url("/")));
    // Still one cookie: the new one has the same name, host and path, so s2 takes the place of s1.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value, "s2") << "the answer that redirected away stored its cookie for its own host";
}

TEST_F(HttpPlugin, RedirectsAreFollowedUnlessDisabled)
{
    Answer followed = call("get", options("/redirect"));
    ASSERT_TRUE(followed.success);
    EXPECT_EQ(followed.number("status"), 200);
    EXPECT_EQ(followed.text("url"), server.url("/record?from=redirect"));
    // The redirecting route does not record, so the one entry is its target.
    EXPECT_EQ(server.received().size(), 1u);

    Answer stopped = call("get", options("/redirect", R"("disableRedirects":true)"));
    ASSERT_TRUE(stopped.success);
    // The redirect itself is the answer, with its own status, URL and location field for the page
    // to act on.
    EXPECT_EQ(stopped.number("status"), 302);
    EXPECT_EQ(stopped.text("url"), server.url("/redirect"));
    ASSERT_NE(stopped.headers().find("location"), nullptr);
    EXPECT_EQ(*stopped.headers().find("location"), JSValue("/record?from=redirect"));
    EXPECT_EQ(server.received().size(), 1u) << "the redirect's target was fetched";

    // Only the boolean true disables them.
    EXPECT_EQ(call("get", options("/redirect", R"("disableRedirects":1)")).number("status"), 200);
}

// ---- failures ----

TEST_F(HttpPlugin, TimeOutsAndTransportFailuresRejectWithTheUrlDomainAsCode)
{
    // Lives through the whole test, since its port goes into one of the cases below.
    RefusingPort refusing;
    // The two time-outs are given in milliseconds. In the /slow case the answer takes 2500 ms:
    // readTimeout of 60000 would let it through, so the expected failure shows that connectTimeout
    // of 1 was the one applied.
    struct Case {
        std::string options;
        std::string message;
    } cases[] = {
        {options("/stall", R"("readTimeout":500)"), "The request timed out."},
        {options("/stall", R"("connectTimeout":500)"), "The request timed out."},
        // connectTimeout wins over readTimeout.
        {options("/slow", R"("readTimeout":60000,"connectTimeout":1)"), "The request timed out."},
        {R"({"url":"http://127.0.0.1:)" + std::to_string(refusing.port()) + R"(/"})",
         "Could not connect to the server."},
        {R"({"url":"http://nonexistent.invalid/"})", "A server with the specified hostname could not be found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // All of these, time-outs and failed connections alike, carry the same domain as their
        // code.
        expectRejected(call("get", c.options), c.message, platform::urlErrorDomain);
    }
    // The reverse of the /slow case above: connectTimeout of 60000 outlasts the 2500 ms, and the
    // readTimeout of 1 that would have ended the call is passed over.
    Answer patient = call("get", options("/slow", R"("readTimeout":1,"connectTimeout":60000)"));
    ASSERT_TRUE(patient.success) << patient.text("message");
    EXPECT_EQ(patient.text("data"), "slow");
}

TEST_F(HttpPlugin, InputsNoRequestCanBeMadeOfAreRejectedAndNothingIsSent)
{
    // Marks the errors found while building the body. Those found earlier, in the URL, params,
    // headers or method, reject without a code.
    const std::string bodyDomain = KeelsonUrlRequestError::domain;
    // Has no comma at its end, so each case adds its own data member starting with one.
    const std::string multipart =
        R"("headers":{"Content-Type":"multipart/form-data; boundary=B"},"dataType":"formData")";
    // The entry number in the FormData messages counts from 0: the case with a good string first
    // and a bad file second reports entry 1. Backslashes in the raw strings are JSON escapes, so
    // \r\n in a header value becomes a real line break only once the message is parsed.
    struct Case {
        std::string name;
        std::string options;
        std::string message;
        std::optional<std::string> code;
    } cases[] = {
        {"no url", "{}", "bad URL", {}},
        {"url not text", R"({"url":5})", "bad URL", {}},
        {"url without scheme", R"({"url":"just words"})", "bad URL", {}},
        {"url with escapes and a space", R"({"url":"http://127.0.0.1/a%20b c"})", "bad URL", {}},
        {"ftp url", R"({"url":"ftp://127.0.0.1/file"})", "unsupported URL", {}},
        {"file url", R"({"url":"file:///etc/hostname"})", "unsupported URL", {}},
        {"param of a number",
         options("/record", R"("params":{"q":5})"),
         "[ params ] value of \"q\" must be a string or an array of strings",
         {}},
        {"param list with a number",
         options("/record", R"("params":{"q":["a",1]})"),
         "[ params ] value of \"q\" must be a string or an array of strings",
         {}},
        {"header value with a line break",
         options("/record", R"("headers":{"X-A":"1\r\nX-B: 2"})"),
         "[ headers ] \"X-A\" cannot be sent: a header name must be an HTTP token and its value must not hold CR, "
         "LF or NUL",
         {}},
        {"file data not text", options("/record", R"("headers":{"Content-Type":"a/b"},"dataType":"file","data":[1])"),
         "[ data ] argument could not be parsed as string", bodyDomain},
        {"JSON of a number", options("/record", R"("headers":{"Content-Type":"application/json"},"data":5)"),
         "[ data ] argument for request of content-type [ application/json ] must be serializable to JSON", bodyDomain},
        {"form of a list",
         options("/record", R"("headers":{"Content-Type":"application/x-www-form-urlencoded"},"data":[1])"),
         "[ data ] argument for request with content-type [ application/x-www-form-urlencoded ] may only be a plain "
         "javascript object",
         bodyDomain},
        {"multipart of a list", options("/record", R"("headers":{"Content-Type":"multipart/form-data"},"data":[1])"),
         "[ data ] argument for request with content-type [ multipart/form-data ] may only be a plain javascript "
         "object",
         bodyDomain},
        {"object for another type", options("/record", R"("headers":{"Content-Type":"text/plain"},"data":{"a":1})"),
         "[ data ] argument could not be parsed for content type [ text/plain ]", bodyDomain},
        {"formData not a list", options("/record", multipart + R"(,"data":{"a":"b"})"),
         "Data must be an array for FormData", bodyDomain},
        {"formData entry with a number",
         options("/record", multipart + R"(,"data":[{"type":"string","key":"k","value":1}])"),
         "Data must be an array for FormData", bodyDomain},
        {"formData string without value", options("/record", multipart + R"(,"data":[{"type":"string","key":"k"}])"),
         "FormData entry 0 of type \"string\" lacks \"value\"", bodyDomain},
        {"formData string without key", options("/record", multipart + R"(,"data":[{"type":"string","value":"v"}])"),
         "FormData entry 0 of type \"string\" lacks \"key\"", bodyDomain},
        {"formData file without key",
         options(
             "/record",
             multipart +
                 R"(,"data":[{"type":"string","key":"k","value":"v"},{"type":"base64File","value":"AA==","fileName":"f","contentType":"a/b"}])"),
         "FormData entry 1 of type \"base64File\" lacks \"key\"", bodyDomain},
        {"formData file without fileName",
         options("/record",
                 multipart + R"(,"data":[{"type":"base64File","key":"k","value":"AA==","contentType":"a/b"}])"),
         "FormData entry 0 of type \"base64File\" lacks \"fileName\"", bodyDomain},
        {"formData file without contentType",
         options("/record", multipart + R"(,"data":[{"type":"base64File","key":"k","value":"AA==","fileName":"f"}])"),
         "FormData entry 0 of type \"base64File\" lacks \"contentType\"", bodyDomain},
        {"formData file of invalid base64",
         options("/record",
                 multipart +
                     R"(,"data":[{"type":"base64File","key":"k","value":"A","fileName":"f","contentType":"a/b"}])"),
         "FormData entry 0 of type \"base64File\" holds a \"value\" that is not valid base64", bodyDomain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent as a POST so that the cases about data get as far as building a body.
        expectRejected(call("post", c.options), c.message, c.code);
    }
    // The method option counts for "request" only.
    expectRejected(call("request", options("/record", R"("method":"GET /x HTTP/1.1\r\nX: 1")")),
                   "[ method ] \"GET /x HTTP/1.1\r\nX: 1\" is not an HTTP method", std::nullopt);
    // Covers all cases at once: had a single one been sent to /record before its rejection, it
    // would be listed here.
    EXPECT_TRUE(server.received().empty());
}

// ---- the SSL-pinning add-on ----

class PinningAddOn final : public KELPlugin, public SSLPinningHttpRequestHandler {
public:
    // Answers the page's call itself and reports what it was handed, so the test can see which
    // values the plugin passes on.
    void request(const SSLPinningHttpRequest& request) override
    {
        // The user agent is dereferenced without a check, so a configuration given here must have
        // one set, as this test's has.
        request.call->resolve(
            {{"pinned", true},
             {"httpMethod", request.httpMethod ? JSValue(*request.httpMethod) : JSValue()},
             {"userAgent",
              request.config ? JSValue(*request.config->overridenUserAgentString()) : JSValue("(no config)")}});
    }
};

TEST_F(HttpPlugin, ARegisteredPinningAddOnAnswersEveryCallInstead)
{
    // The registry is shared by the process, so whatever is registered here outlasts this test
    // unless it is replaced.
    auto& registry = platform::ClassRegistry<KELPlugin>::shared();
    registry.add<PinningAddOn>(SSLPinningHttpRequestHandler::className);
    createBridge(R"({"overrideUserAgent": "Pinned/1"})");

    Answer post = call("post", options("/record"));
    // Gives a method option, to show further down that it is not passed on as httpMethod.
    Answer request = call("request", options("/record", R"("method":"PUT")"));
    // A class of that name that is no add-on is passed over.
    registry.add(SSLPinningHttpRequestHandler::className, [] { return std::make_shared<EchoPlugin>(); });
    // Uses the same bridge as before, yet the new entry already counts: the add-on is looked up
    // for each call, not once when the bridge is created.
    Answer plain = call("get", options("/record"));
    // Leaves a factory that gives null under that name, so later tests in this process find no
    // add-on and their requests go to the server.
    registry.add(SSLPinningHttpRequestHandler::className, [] { return std::shared_ptr<KELPlugin>(); });

    ASSERT_TRUE(post.success);
    EXPECT_EQ(*post["pinned"], JSValue(true));
    EXPECT_EQ(*post["httpMethod"], JSValue("POST"));
    EXPECT_EQ(*post["userAgent"], JSValue("Pinned/1"));
    ASSERT_TRUE(request.success);
    // Null, although the options said PUT: "request" hands over no verb of its own, while "post"
    // hands over POST.
    EXPECT_EQ(*request["httpMethod"], JSValue());
    ASSERT_TRUE(plain.success);
    EXPECT_EQ(plain.text("data"), "recorded");
    // Only the third call got to the server. The first two ended in the add-on, with nothing sent.
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.last().method, "GET");
}

} // namespace
