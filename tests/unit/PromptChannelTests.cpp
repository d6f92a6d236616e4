/*
 * Checks which prompt texts answerPromptRequest answers itself and which it leaves alone by
 * returning nullopt. Each test builds a bridge from a config text with createBridge, then sends
 * JSON requests through ask. Cookies land in a shared storage, which has to be replaced before
 * each test so that counts start from nothing.
 */
#include "Keelson/Bridge/PromptChannel.h"
#include "Platform/Headless/HeadlessWebCookieStore.h"
#include "Platform/Net/CookieStorage.h"
#include "tests/support/BridgeFixture.h"

#include <gtest/gtest.h>

using namespace keelson;
using namespace testing_support;

namespace {

class PromptChannel : public BridgeTest {
protected:
    void SetUp() override
    {
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        platform::headless::HeadlessWebCookieStore::resetShared();
    }

    std::optional<std::string> ask(const std::string& text) { return answerPromptRequest(text, bridge); }
};

TEST_F(PromptChannel, TheSwitchesAnswerTrueOnlyForTheBooleanTrue)
{
    // Only the JSON boolean counts: the string "true" and the number 1 both answer "false", as
    // does a missing entry. The fourth row shows that the two switches are read independently.
    struct Case {
        const char* plugins;
        const char* cookies;
        const char* http;
    } cases[] = {
        {R"({"KeelsonCookies": {"enabled": true}, "KeelsonHttp": {"enabled": true}})", "true", "true"},
        {R"({"KeelsonCookies": {"enabled": false}})", "false", "false"},
        {R"({"KeelsonCookies": {"enabled": "true"}, "KeelsonHttp": {"enabled": 1}})", "false", "false"},
        {R"({"KeelsonCookies": {}, "KeelsonHttp": {"enabled": true}})", "false", "true"},
        {"{}", "false", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugins);
        createBridge(std::string(R"({"plugins": )") + c.plugins + "}");
        EXPECT_EQ(ask(R"({"type":"KeelsonCookies.isEnabled"})"), c.cookies);
        EXPECT_EQ(ask(R"({"type":"KeelsonHttp"})"), c.http);
    }
}

TEST_F(PromptChannel, CookieTextsAreSetAndReadForTheServerWithoutHttpOnlyOnes)
{
    createBridge(R"({"server": {"url": "http://game.example"}})");
    EXPECT_EQ(ask(R"({"type":"KeelsonCookies.set","action":"a=1; path=/","domain":"http://game.example"})"), "");
    EXPECT_EQ(ask(R"({"type":"KeelsonCookies.set","action":"b=2","domain":"game.example"})"), "");
    EXPECT_EQ(ask(R"({"type":"KeelsonCookies.set","action":"hidden=3; HttpOnly","domain":"game.example"})"), "");
    // A set request without an action, or without a domain, still answers "" but stores nothing;
    // the count of 3 below would catch a stored c=4.
    EXPECT_EQ(ask(R"({"type":"KeelsonCookies.set","domain":"game.example"})"), "");
    EXPECT_EQ(ask(R"({"type":"KeelsonCookies.set","action":"c=4"})"), "");

    EXPECT_EQ(ask(R"({"type":"KeelsonCookies.get"})"), "a=1; b=2");
    // a, b and hidden make 3, so the HttpOnly cookie was stored and is merely left out of the get
    // answer.
    EXPECT_EQ(platform::CookieStorage::shared().allCookies().size(), 3u);
}

TEST_F(PromptChannel, TheMediaOriginIsTheAssetHandlersOrEmptyWhenItOffersNone)
{
    createBridge();
    EXPECT_EQ(ask(R"({"type":"KeelsonMedia.origin"})"), "");
    // The origin changes after the bridge was built and already asked once, so the answer must be
    // fetched for each request and not remembered.
    assets->offeredMediaOrigin = "http://127.0.0.1:4321/0123456789abcdef0123456789abcdef";
    EXPECT_EQ(ask(R"({"type":"KeelsonMedia.origin"})"), "http://127.0.0.1:4321/0123456789abcdef0123456789abcdef");
}

TEST_F(PromptChannel, OtherPromptsAreLeftToTheDialogAndNoBridgeAnswersEmpty)
{
    createBridge();
    for (const char* text : {"Name?", "", "[1]", "\"KeelsonHttp\"", R"({"type":3})", R"({"type":"Other"})",
                             R"({"kind":"KeelsonHttp"})", "{\"type\":\"KeelsonHttp\""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ask(text), std::nullopt);
        EXPECT_EQ(answerPromptRequest(text, nullptr), std::nullopt);
    }
    // A recognised type without a bridge gives "", not nullopt, so it is still treated as
    // answered. Even the switches give "" here instead of "false".
    for (const char* type : {"KeelsonCookies.get", "KeelsonCookies.set", "KeelsonCookies.isEnabled", "KeelsonHttp",
                             "KeelsonMedia.origin"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(answerPromptRequest(std::string(R"({"type":")") + type + "\"}", nullptr), "");
    }
}

} // namespace
