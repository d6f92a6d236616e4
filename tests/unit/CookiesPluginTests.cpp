/*
 * Drives the cookies plugin as a page does: a call goes in as a bridge message, and its answer is
 * picked out of the scripts sent back, by callback id. Behind the plugin lie two stores, the
 * process-wide shared cookie storage and the web view's cookie store, and most tests compare both
 * after a call. Both are replaced before each bridge is made, so no cookies carry over. The
 * observer, which copies from the web view to the shared storage, and the cookie manager are also
 * tried directly.
 */
#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugins/Cookies/KELCookiesPlugin.h"
#include "Keelson/Plugins/Cookies/KeelsonCookieManager.h"
#include "Keelson/Plugins/Cookies/KeelsonWKCookieObserver.h"
#include "Platform/Headless/HeadlessWebCookieStore.h"
#include "Platform/Net/CookieStorage.h"
#include "tests/support/BridgeFixture.h"
#include "tests/support/CookieTesting.h"
#include "tests/support/PageAnswer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace keelson;
using namespace testing_support;
using platform::headless::HeadlessWebCookieStore;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

// The defaults stand for a failed call without data, which is also what a call that got no answer
// returns.
struct Answer {
    bool success = false;
    JSValue payload;
};

// The bridge with its built-in cookies plugin over a fresh shared storage and a
// fresh web view cookie store; the server URL is http://game.example.
class CookiesPlugin : public BridgeTest {
protected:
    void SetUp() override
    {
        // Both stores are reset before the bridge exists, so the plugin starts out on the fresh
        // ones.
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        HeadlessWebCookieStore::resetShared();
        createBridge(R"({"server": {"url": "http://game.example"}})");
    }

    // Sends the call, lets every queue settle, and reads the answer the page got.
    Answer call(const std::string& method, const std::string& optionsJson = "{}")
    {
        // A new id per call lets the lookup below tell this answer from those of earlier calls in
        // the same test.
        auto callbackId = "cb-" + std::to_string(++calls_);
        bridge->receiveMessage(callMessage("KeelsonCookies", method, callbackId, optionsJson));
        settle();
        if (auto answer = answerAmong(scripts(), callbackId))
            return {answer->success, answer->data.value_or(JSValue())};
        // Records the failure without leaving the test, so the caller still gets an Answer to work
        // with.
        ADD_FAILURE() << method << " got no answer";
        return {};
    }

    // The text has to be valid JSON, as the parse result is dereferenced unchecked.
    static JSValue json(const std::string& text) { return *parseJSON(text); }

    static std::vector<platform::Cookie> stored(const std::string& url)
    {
        return platform::CookieStorage::shared().cookies(*platform::Url::parse(url));
    }

    std::vector<platform::Cookie> inWebView()
    {
        // The store answers through a callback, so the main loop runs until it has come. The
        // optional keeps "not answered yet" apart from an empty list.
        std::optional<std::vector<platform::Cookie>> all;
        HeadlessWebCookieStore::shared()->getAllCookies([&](std::vector<platform::Cookie> cookies) { all = cookies; });
        EXPECT_TRUE(platform::MainLoop::runUntil([&] { return all.has_value(); }, 5s));
        return all.value_or(std::vector<platform::Cookie>{});
    }

    int calls_ = 0;
};

TEST_F(CookiesPlugin, SetCookieStoresTheEncodedValueForTheServerAndTheWebViewSeesIt)
{
    EXPECT_TRUE(call("setCookie", R"({"key":"a","value":"hello world"})").success);
    EXPECT_THAT(stored("http://game.example/"), ElementsAre(Field(&platform::Cookie::value, "hello%20world")));
    EXPECT_THAT(inWebView(), ElementsAre(Field(&platform::Cookie::name, "a")));

    // The value comes back as it was stored: getCookies does not decode "%20".
    auto got = call("getCookies");
    EXPECT_TRUE(got.success);
    EXPECT_EQ(got.payload, json(R"({"a":"hello%20world"})"));
}

TEST_F(CookiesPlugin, AUrlThatIsABareHostNamesThatHostOverHttp)
{
    EXPECT_TRUE(call("setCookie", R"({"key":"k","value":"v","url":"other.example"})").success);
    EXPECT_THAT(stored("http://other.example/"), ElementsAre(Field(&platform::Cookie::name, "k")));
    EXPECT_THAT(stored("http://game.example/"), IsEmpty());
    EXPECT_EQ(call("getCookies", R"({"url":"other.example"})").payload, json(R"({"k":"v"})"));
    // The cookie was set over http without Secure, so https on the same host sees it too.
    EXPECT_EQ(call("getCookies", R"({"url":"https://other.example"})").payload, json(R"({"k":"v"})"));
}

// The key is checked before the value, so "{}" reports the key. A value that is not a string, such
// as 3, counts as missing.
TEST_F(CookiesPlugin, MissingOptionsAreRejectedWithTheirMessages)
{
    struct Case {
        const char* method;
        const char* options;
        const char* message;
    } cases[] = {
        {"setCookie", "{}", "Must provide key"},
        {"setCookie", R"({"value":"v"})", "Must provide key"},
        {"setCookie", R"({"key":"k"})", "Must provide value"},
        {"setCookie", R"({"key":"k","value":3})", "Must provide value"},
        {"deleteCookie", "{}", "Must provide key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.options);
        auto answer = call(c.method, c.options);
        EXPECT_FALSE(answer.success);
        const auto* object = answer.payload.as<JSObject>();
        ASSERT_TRUE(object);
        EXPECT_EQ(*object->find("message"), JSValue(std::string(c.message)));
    }
    // A rejected call must not leave a half-made cookie behind.
    EXPECT_THAT(platform::CookieStorage::shared().allCookies(), IsEmpty());
}

TEST_F(CookiesPlugin, HttpOnlyCookiesAreNeverListedToThePage)
{
    auto url = *platform::Url::parse("http://game.example/");
    // Stored directly as a server's answer would be, since the cookie has to arrive with its
    // HttpOnly mark. Both the plugin's object and the manager's text then leave it out.
    platform::CookieStorage::shared().setCookies(
        platform::CookieStorage::cookiesFromSetCookieHeaders({"secret=s; HttpOnly", "open=o"}, url), url);

    EXPECT_EQ(call("getCookies").payload, json(R"({"open":"o"})"));
    EXPECT_EQ(KeelsonCookieManager(bridge->config()).getCookies(), "open=o");
}

// Two cookies named "a" match /levels/, at "/" and at "/levels". Lookup lists the longer path
// first, so "deep" goes and "root" stays, leaving two of three cookies.
TEST_F(CookiesPlugin, DeleteRemovesOnlyTheFirstCookieOfThatNameFromBothStores)
{
    call("setCookie", R"({"key":"a","value":"root","path":"/"})");
    call("setCookie", R"({"key":"a","value":"deep","url":"http://game.example/levels/","path":"/levels"})");
    call("setCookie", R"({"key":"b","value":"kept"})");
    ASSERT_EQ(inWebView().size(), 3u);

    // For /levels/ the longer path comes first.
    EXPECT_TRUE(call("deleteCookie", R"({"key":"a","url":"http://game.example/levels/"})").success);
    EXPECT_THAT(stored("http://game.example/levels/"),
                UnorderedElementsAre(Field(&platform::Cookie::value, "root"), Field(&platform::Cookie::value, "kept")));
    EXPECT_THAT(inWebView(),
                UnorderedElementsAre(Field(&platform::Cookie::value, "root"), Field(&platform::Cookie::value, "kept")));

    // Deleting an unknown name still succeeds and changes nothing.
    EXPECT_TRUE(call("deleteCookie", R"({"key":"nobody"})").success);
    EXPECT_EQ(inWebView().size(), 2u);
}

TEST_F(CookiesPlugin, ClearingEmptiesTheUrlsCookiesOrEveryCookieInBothStores)
{
    call("setCookie", R"({"key":"a","value":"1"})");
    call("setCookie", R"({"key":"b","value":"2","url":"other.example"})");

    // Without a URL the call applies to the configured server, so the cookie of other.example
    // survives until clearAllCookies.
    EXPECT_TRUE(call("clearCookies").success);
    EXPECT_THAT(stored("http://game.example/"), IsEmpty());
    EXPECT_THAT(inWebView(), ElementsAre(Field(&platform::Cookie::name, "b")));

    EXPECT_TRUE(call("clearAllCookies").success);
    EXPECT_THAT(platform::CookieStorage::shared().allCookies(), IsEmpty());
    EXPECT_THAT(inWebView(), IsEmpty());
}

TEST_F(CookiesPlugin, TheObserverCopiesWhatThePageSetsIntoTheSharedStorageButNotItsDeletions)
{
    auto observer = std::make_shared<KeelsonWKCookieObserver>();
    auto store = HeadlessWebCookieStore::shared();
    store->addObserver(observer);
    auto page = *platform::Url::parse("http://game.example/play");

    // The copy arrives asynchronously, hence the wait for the shared storage to fill.
    store->setCookieFromPage("fromPage=1; Max-Age=3600", page);
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return !stored("http://game.example/").empty(); }, 5s));
    EXPECT_THAT(stored("http://game.example/"), ElementsAre(Field(&platform::Cookie::value, "1")));

    // Max-Age=0 makes the web view drop the cookie. Draining the loop gives the observer its turn
    // before the check that the shared copy is still there.
    store->setCookieFromPage("fromPage=1; Max-Age=0", page);
    platform::MainLoop::drain();
    EXPECT_THAT(stored("http://game.example/"), ElementsAre(Field(&platform::Cookie::name, "fromPage")));
}

TEST(CookieManager, PicksTheUrlANameGivesAndFallsBackToTheServer)
{
    auto manager = KeelsonCookieManager(nullptr);
    EXPECT_EQ(manager.getServerUrl(), std::nullopt);
    EXPECT_EQ(manager.getServerUrl(std::string("game.example"))->absoluteString(), "http://game.example");
    EXPECT_EQ(manager.getServerUrl(std::string("https://a.example/x"))->absoluteString(), "https://a.example/x");
    EXPECT_EQ(manager.getServerUrl(std::string("not a host")), std::nullopt);
    EXPECT_EQ(manager.getServerUrl(std::string()), std::nullopt);
    // Without a configuration and a URL, a cookie text has nowhere to go.
    manager.setCookie("not a host", "a=1");

    // The space and "ü" are escaped, the latter as its two UTF-8 bytes C3 BC, while "/", ";" and
    // "=" pass through. Decoding also turns "%2F" into "/", so encoding again would not restore
    // that text.
    EXPECT_EQ(KeelsonCookieManager::encode("a b/ü;="), "a%20b/%C3%BC;=");
    EXPECT_EQ(KeelsonCookieManager::decode("a%20b%2F"), "a b/");
    // A "%" without two hex digits after it is no escape, and the text comes back unchanged.
    EXPECT_EQ(KeelsonCookieManager::decode("100%"), "100%");
}

} // namespace
