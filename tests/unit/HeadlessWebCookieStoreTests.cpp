/*
 * Exercises the simulated cookie store from its two sides: native calls, which are answered later
 * on the main queue, and page calls, which read and write at once. Tests must therefore run the
 * main loop before they look at native results or at observer counts. The fixture gives each test
 * its own store, and the last test covers the process-wide one that views share and that can be
 * replaced.
 */
#include "Platform/Headless/HeadlessWebCookieStore.h"
#include "Platform/Headless/HeadlessWebView.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/CookieTesting.h"
#include "tests/support/Patience.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace platform;
using namespace std::chrono_literals;
using platform::headless::HeadlessWebCookieStore;
using testing_support::CountingObserver;
using testing_support::url;

namespace {

using testing_support::headlessPatience;

Cookie cookie(std::string name, std::string value, std::string domain = "example.com")
{
    return testing_support::cookie(std::move(name), std::move(value), std::move(domain));
}

class HeadlessWebCookieStoreTest : public testing::Test {
protected:
    // Turns the asynchronous listing into a plain return value by running the main loop until the
    // answer comes. Calls queued earlier are answered on the way. A time-out fails the test and
    // gives an empty list.
    std::vector<Cookie> allCookies()
    {
        std::optional<std::vector<Cookie>> answer;
        store->getAllCookies([&](std::vector<Cookie> cookies) { answer = std::move(cookies); });
        EXPECT_TRUE(MainLoop::runUntil([&] { return answer.has_value(); }, headlessPatience));
        return answer.value_or(std::vector<Cookie>{});
    }

    // Runs what the store has queued so far; the observers' calls come last.
    void settle()
    {
        bool done = false;
        // Two hops are needed: the first block runs after the work already queued, and the second
        // after what that work queued in turn, such as observer calls.
        Dispatch::main().async([&] { Dispatch::main().async([&] { done = true; }); });
        EXPECT_TRUE(MainLoop::runUntil([&] { return done; }, headlessPatience));
    }

    std::shared_ptr<HeadlessWebCookieStore> store = HeadlessWebCookieStore::create();
    std::shared_ptr<CountingObserver> observer = std::make_shared<CountingObserver>();
};

TEST_F(HeadlessWebCookieStoreTest, CallsAreAnsweredLaterOnTheMainQueueInOrder)
{
    std::vector<std::string> steps;
    store->setCookie(cookie("a", "1"), [&] { steps.push_back("set a"); });
    store->setCookie(cookie("a", "2"), [&] { steps.push_back("set a again"); });
    store->setCookie(cookie("b", "1"));
    // The second write of a replaced the first, so two cookies are listed, not three.
    store->getAllCookies([&](std::vector<Cookie> cookies) {
        steps.push_back("listed " + std::to_string(cookies.size()));
        EXPECT_EQ(cookies, (std::vector<Cookie>{cookie("a", "2"), cookie("b", "1")}));
    });
    // The value plays no part in finding the cookie to delete: the stored one is 2.
    store->deleteCookie(cookie("a", "any value"), [&] { steps.push_back("deleted a"); });
    EXPECT_THAT(steps, testing::IsEmpty()) << "nothing is answered inside the call";

    EXPECT_EQ(allCookies(), std::vector<Cookie>{cookie("b", "1")});
    EXPECT_EQ(steps, (std::vector<std::string>{"set a", "set a again", "listed 2", "deleted a"}));
}

TEST_F(HeadlessWebCookieStoreTest, ObserversHearOfEveryChangeAfterItWhileTheyLive)
{
    // Three ways of not being told twice or at all: added twice, removed again, and released by
    // its owner.
    auto removed = std::make_shared<CountingObserver>();
    auto released = std::make_shared<CountingObserver>();
    store->addObserver(observer);
    store->addObserver(observer);
    store->addObserver(removed);
    store->addObserver(released);
    store->removeObserver(removed);
    // Drops the last owner the test has, so the store must cope with an observer that has died
    // while registered.
    released.reset();

    store->setCookie(cookie("a", "1"));
    settle();
    EXPECT_EQ(observer->changes, 1) << "added twice, told once";

    store->setCookieFromPage("page=1; Path=/", url("http://example.com/"));
    EXPECT_EQ(observer->changes, 1) << "told later, not inside the page's write";
    settle();
    EXPECT_EQ(observer->changes, 2);

    store->deleteCookie(cookie("missing", ""));
    store->getAllCookies([](std::vector<Cookie>) {});
    settle();
    EXPECT_EQ(observer->changes, 2) << "deleting nothing and reading change nothing";

    // The stored value is 1, yet an empty one deletes it, and this counts as a change.
    store->deleteCookie(cookie("a", ""));
    settle();
    EXPECT_EQ(observer->changes, 3);
    EXPECT_EQ(removed->changes, 0);
}

TEST_F(HeadlessWebCookieStoreTest, ThePageSeesAndSetsItsCookiesAsDocumentCookie)
{
    const Url page = url("http://www.example.com/game/index.html");
    Cookie hidden = cookie("hidden", "1", "www.example.com");
    hidden.httpOnly = true;
    store->setCookie(hidden);
    store->setCookie(cookie("native", "n 1", ".example.com"));
    store->setCookie(cookie("elsewhere", "1", "other.org"));
    // Native writes are queued, so they must run before the page's synchronous reads below.
    settle();

    store->setCookieFromPage("fromPage=p1", page);
    store->setCookieFromPage("sneaky=1; HttpOnly", page); // a script cannot set these
    store->setCookieFromPage("tls=1; Secure", page); // nor a Secure one on http
    // Four cookies are left out: hidden and sneaky for HttpOnly, tls for Secure on http, elsewhere
    // for its domain. The one with the longer path, /game, comes before native although it was set
    // later.
    EXPECT_EQ(store->documentCookie(page), "fromPage=p1; native=n 1");

    auto all = allCookies();
    std::vector<std::string> names;
    for (const auto& each : all)
        names.push_back(each.name);
    // Unlike the page, the native side sees HttpOnly cookies. The listing does not follow the
    // order of setting: hidden was set first and comes third. The refused sneaky and tls were
    // never stored.
    EXPECT_EQ(names, (std::vector<std::string>{"native", "elsewhere", "hidden", "fromPage"}));
    EXPECT_EQ(all.back().path, "/game") << "the page's default path";

    // The path must be the stored cookie's own, /game, as path is part of a cookie's identity;
    // another path would name a different cookie.
    store->setCookieFromPage("fromPage=; Path=/game; Expires=Thu, 01 Jan 1970 00:00:00 GMT", page);
    EXPECT_EQ(store->documentCookie(page), "native=n 1") << "an expired write deletes";
}

// Both views are built before the reset, so the test also shows that a view looks up the current
// store instead of keeping the one it began with.
TEST(HeadlessWebViewCookies, EveryViewSharesTheProcessStoreUntilItIsReset)
{
    headless::HeadlessWebView first(WebViewConfiguration{});
    headless::HeadlessWebView second(WebViewConfiguration{});
    // Holding this pointer keeps the old store usable after resetShared() has replaced it.
    auto shared = HeadlessWebCookieStore::shared();
    EXPECT_EQ(first.cookieStore(), shared);
    EXPECT_EQ(second.cookieStore(), shared);

    shared->setCookieFromPage("a=1", url("http://example.com/"));
    HeadlessWebCookieStore::resetShared();
    auto fresh = std::static_pointer_cast<HeadlessWebCookieStore>(first.cookieStore());
    EXPECT_NE(fresh, shared);
    EXPECT_EQ(fresh->documentCookie(url("http://example.com/")), "");
    // The reset swaps the store and does not empty the old one, whose cookies remain for whoever
    // still holds it.
    EXPECT_EQ(shared->documentCookie(url("http://example.com/")), "a=1");
}

} // namespace
