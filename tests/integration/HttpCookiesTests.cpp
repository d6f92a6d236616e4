// The shared cookie storage on the road of real HTTP requests: cookies a loopback
// server sets (behind a redirect) are stored, and go back in the next request.

#include "Platform/Net/CookieStorage.h"
#include "Platform/Net/HttpCookies.h"
#include "Platform/Net/UrlSession.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {

class CookieServer {
public:
    CookieServer()
    {
        http_.server().Get(
            "/start", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/login"); });
        http_.server().Get("/login", [](const httplib::Request&, httplib::Response& response) {
            response.headers.emplace("Set-Cookie", "session=abc; Path=/; HttpOnly");
            response.headers.emplace("Set-Cookie", "pref=dark; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/");
            response.set_content("welcome", "text/plain");
        });
        http_.server().Get("/whoami", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("Cookie"), "text/plain");
        });
        http_.start();
    }

    Url url(const std::string& path) const { return *Url::parse(http_.url(path)); }

private:
    testing_support::LoopbackHttpServer http_;
};

struct Answer {
    std::optional<HttpResponse> response;
    std::string body;
};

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
    return answer.value_or(Answer{});
}

TEST(HttpCookiesRoundTrip, CookiesAServerSetsGoBackInTheNextRequest)
{
    CookieServer server;
    UrlSession session{{.delegateQueue = &Dispatch::main()}};
    CookieStorage storage;

    Answer login = fetch(session, UrlRequest(server.url("/start")));
    ASSERT_EQ(login.body, "welcome");
    ASSERT_TRUE(login.response);
    EXPECT_EQ(login.response->url, server.url("/login"));
    storeResponseCookies(storage, *login.response);

    UrlRequest next(server.url("/whoami"));
    auto header = cookieHeaderValue(storage, next.url);
    ASSERT_TRUE(header);
    next.headers.set("Cookie", *header);
    EXPECT_EQ(fetch(session, std::move(next)).body, "session=abc; pref=dark");
}

} // namespace
