/*
 * Checks both directions of cookie traffic: Set-Cookie fields are parsed and stored for the URL
 * they came from, and the stored cookies are then selected and joined into the header value for a
 * request URL. Path, host and the Secure flag decide which cookies apply.
 */
#include "Platform/Net/HttpCookies.h"
#include "tests/support/CookieTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace platform;
using testing_support::url;

namespace {

TEST(HttpCookies, TheCookieFieldHoldsEveryCookieThatApplies)
{
    CookieStorage storage;
    const Url site = url("https://example.com/");
    storage.setCookies(
        CookieStorage::cookiesFromSetCookieHeaders({"a=1; Path=/", "hidden=2; Path=/; HttpOnly", "deep=3; Path=/app",
                                                    "token; Path=/", "tls=4; Path=/; Secure"},
                                                   site),
        site);

    // The longer path comes first, so "deep" with /app precedes the cookies with path /. A cookie
    // without "=" is sent as the bare word.
    EXPECT_EQ(cookieHeaderValue(storage, url("https://example.com/app/x")), "deep=3; a=1; hidden=2; token; tls=4");
    EXPECT_EQ(cookieHeaderValue(storage, url("http://example.com/")), "a=1; hidden=2; token")
        << "a Secure cookie goes over https only";
    // No matching cookie gives no value, whereas an empty list turned into text gives "".
    EXPECT_EQ(cookieHeaderValue(storage, url("https://other.example.org/")), std::nullopt);
    EXPECT_EQ(cookieHeaderText({}), "");
}

TEST(HttpCookies, EverySetCookieFieldOfAnAnswerIsStoredForItsUrl)
{
    CookieStorage storage;
    HttpResponse response{200, {}, url("https://api.example.com/v1/login")};
    response.headers.add("Content-Type", "text/plain");
    response.headers.add("Set-Cookie", "session=abc; HttpOnly");
    response.headers.add("set-cookie", "pref=dark; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/");
    // The domain does not cover api.example.com, so this cookie is refused and only two are
    // stored.
    response.headers.add("Set-Cookie", "stray=1; Domain=elsewhere.org");

    storeResponseCookies(storage, response);

    auto stored = storage.allCookies();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, "pref");
    EXPECT_EQ(stored[0].domain, "api.example.com");
    EXPECT_EQ(stored[0].path, "/");
    EXPECT_TRUE(stored[0].expires);
    EXPECT_EQ(stored[1].name, "session");
    EXPECT_EQ(stored[1].path, "/v1") << "the default path of /v1/login";
    EXPECT_TRUE(stored[1].httpOnly);

    // An answer without Set-Cookie fields leaves the stored cookies alone.
    HttpResponse plain{200, {}, url("https://api.example.com/")};
    storeResponseCookies(storage, plain);
    EXPECT_EQ(storage.allCookies().size(), 2u);
}

} // namespace
