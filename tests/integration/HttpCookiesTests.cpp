// The shared cookie storage on the road of real HTTP requests: cookies a loopback
// server sets (behind a redirect) are stored, and go back in the next request; a
// request that handles cookies stores those of every answer of a redirect chain and
// sends each hop the cookies of its own host.

#include "Platform/Net/CookieStorage.h"
#include "Platform/Net/HttpCookies.h"
#include "Platform/Net/UrlSession.h"
#include "tests/support/CookieTesting.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Routes are registered in the constructor before start(). The redirecting ones end at a page that
// hands back the cookies it was sent, so a test can check the last hop from the body alone.
class CookieServer {
public:
    CookieServer()
    {
        http_.server().Get(
            "/start", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/login"); });
        http_.server().Get("/login", [](const httplib::Request&, httplib::Response& response) {
            // The response's headers are a multimap, so the second emplace adds another Set-Cookie
            // field instead of replacing the first.
            response.headers.emplace("Set-Cookie", "session=abc; Path=/; HttpOnly");
            response.headers.emplace("Set-Cookie", "pref=dark; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/");
            response.set_content("welcome", "text/plain");
        });
        // Echoes the Cookie field as the body. A hop that sends no cookies gets an empty body.
        http_.server().Get("/whoami", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("Cookie"), "text/plain");
        });
        // A login that answers with a redirect, and one whose redirect leaves for
        // another host of this server.
        http_.server().Post("/sign-in", [](const httplib::Request&, httplib::Response& response) {
            response.headers.emplace("Set-Cookie", "sid=s1; Path=/");
            response.set_redirect("/whoami", 302);
        });
        // Captures this so that the port is read when a request comes in, after start(), not while
        // the routes are being set up.
        http_.server().Get("/leave", [this](const httplib::Request&, httplib::Response& response) {
            response.headers.emplace("Set-Cookie", "left=1; Path=/");
            response.set_redirect("http://localhost:" + std::to_string(http_.port()) + "/whoami", 302);
        });
        http_.start();
    }

    // Dereferences the parse result unchecked, so the path must give a valid URL.
    Url url(const std::string& path) const { return *Url::parse(http_.url(path)); }

private:
    testing_support::LoopbackHttpServer http_;
};

struct Answer {
    std::optional<HttpResponse> response;
    std::string body;
};

// Makes the asynchronous task look synchronous: the completion fills a local by reference while
// runUntil turns the main loop. The sessions passed in deliver on the main queue for that reason.
Answer fetch(UrlSession& session, UrlRequest request)
{
    std::optional<Answer> answer;
    session
        .dataTask(std::move(request),
                  [&](std::optional<HttpResponse> response, Bytes body, std::optional<Error> error) {
                      EXPECT_FALSE(error) << error->message;
                      answer = Answer{std::move(response), std::string(body.begin(), body.end())};
                  })
        ->resume();
    EXPECT_TRUE(MainLoop::runUntil([&] { return answer.has_value(); }, 30s));
    // After a time-out the caller gets an Answer without a response, hence the checks of response
    // before it is dereferenced.
    return answer.value_or(Answer{});
}

TEST(HttpCookiesRoundTrip, CookiesAServerSetsGoBackInTheNextRequest)
{
    CookieServer server;
    UrlSession session{{.delegateQueue = &Dispatch::main()}};
    // A storage of the test's own, not the shared one, so the cookies are stored and the Cookie
    // field is built by explicit calls.
    CookieStorage storage;

    Answer login = fetch(session, UrlRequest(server.url("/start")));
    ASSERT_EQ(login.body, "welcome");
    ASSERT_TRUE(login.response);
    // The response carries the URL after the redirect. /start itself sets no cookies.
    EXPECT_EQ(login.response->url, server.url("/login"));
    storeResponseCookies(storage, *login.response);

    UrlRequest next(server.url("/whoami"));
    auto header = cookieHeaderValue(storage, next.url);
    ASSERT_TRUE(header);
    next.headers.set("Cookie", *header);
    EXPECT_EQ(fetch(session, std::move(next)).body, "session=abc; pref=dark");
}

TEST(HttpCookiesRoundTrip, EachAnswerOfARedirectChainStoresItsCookiesAndEachHopSendsItsHostsOwn)
{
    CookieServer server;
    UrlSession session{{.delegateQueue = &Dispatch::main()}};
    struct Case {
        std::string method;
        std::string path;
        std::optional<std::string> ownCookie;
        std::string finalHost;
        std::string seen; // the Cookie field of the hop that answered
        std::vector<std::string> storedHere; // for 127.0.0.1
    };
    // In the first case old=1 is stored beforehand and the redirect answer adds sid=s1, so /whoami
    // sees both. A Cookie field of the request's own replaces the stored ones on the same host,
    // yet sid is still stored. After a move to localhost neither mine=1 nor old=1 follows, only
    // local=1.
    const std::vector<Case> cases = {
        {"POST", "/sign-in", std::nullopt, "127.0.0.1", "old=1; sid=s1", {"old", "sid"}},
        {"POST", "/sign-in", "mine=1", "127.0.0.1", "mine=1", {"old", "sid"}},
        {"GET", "/leave", std::nullopt, "localhost", "local=1", {"old", "left"}},
        {"GET", "/leave", "mine=1", "localhost", "local=1", {"old", "left"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + (c.ownCookie ? " with a Cookie field" : ""));
        // Each case needs an empty storage: a sid left from the first two would show up in what
        // the /leave cases find stored.
        CookieStorage::useSharedForTesting(std::make_unique<CookieStorage>());
        CookieStorage::shared().setCookie(testing_support::cookie("old", "1", "127.0.0.1"));
        CookieStorage::shared().setCookie(testing_support::cookie("local", "1", "localhost"));
        UrlRequest request(server.url(c.path));
        request.method = c.method;
        request.handlesCookies = true;
        if (c.ownCookie)
            request.headers.set("Cookie", *c.ownCookie);

        Answer answer = fetch(session, std::move(request));

        ASSERT_TRUE(answer.response);
        EXPECT_EQ(answer.response->url.host(), c.finalHost);
        EXPECT_EQ(answer.body, c.seen);
        std::vector<std::string> stored;
        for (const auto& cookie : CookieStorage::shared().cookies(server.url("/")))
            stored.push_back(cookie.name);
        EXPECT_EQ(stored, c.storedHere);
        // Still just the cookie put there beforehand: left=1 belongs to the host that answered,
        // not to the one redirected to.
        EXPECT_EQ(CookieStorage::shared().cookies(testing_support::url("http://localhost/")).size(), 1u);
    }
}

} // namespace
