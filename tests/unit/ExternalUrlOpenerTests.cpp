/*
 * Checks the one way out for URLs meant for another application: the installed backend takes them
 * unless a replacement opener is set. Both the backend and the replacement are shared by the
 * process, so the fixture installs a fresh backend for each test and clears the replacement
 * afterwards. The backend's answer arrives through the main loop, so the tests pump it.
 */
#include "Platform/App/ExternalUrlOpener.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Threads/Dispatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr auto deadline = 5s;

class ExternalUrlOpening : public testing::Test {
protected:
    ExternalUrlOpening()
    {
        // Ownership goes to the installed slot, so a plain pointer is kept to adjust and question
        // the backend.
        auto installed = std::make_unique<headless::HeadlessBackend>();
        backend = installed.get();
        Backend::install(std::move(installed));
    }
    // A replacement left behind would still refer to locals of a finished test.
    ~ExternalUrlOpening() override { replaceExternalUrlOpener({}); }

    headless::HeadlessBackend* backend;
};

TEST_F(ExternalUrlOpening, GoesToTheBackendWhichSaysWhetherTheSystemTookTheUrl)
{
    for (bool systemOpens : {true, false}) {
        backend->setExternalUrlsOpen(systemOpens);
        std::optional<bool> opened;
        openUrlExternally("https://example.com/a", [&](bool answer) { opened = answer; });
        ASSERT_TRUE(MainLoop::runUntil([&] { return opened.has_value(); }, deadline));
        EXPECT_EQ(*opened, systemOpens);
    }
    openUrlExternally("mailto:someone@example.com"); // no completion asked for
    // With no completion there is nothing to wait for, so the loop is drained instead.
    MainLoop::drain();
    EXPECT_EQ(
        backend->externallyOpenedUrls(),
        (std::vector<std::string>{"https://example.com/a", "https://example.com/a", "mailto:someone@example.com"}));
}

TEST_F(ExternalUrlOpening, AReplacementTakesEveryUrlUntilItIsRemoved)
{
    std::vector<std::string> stubbed;
    auto previous = replaceExternalUrlOpener([&](const std::string& url, std::function<void(bool)> completion) {
        stubbed.push_back(url);
        // Calling this unconditionally works even for the URL opened without a completion, so the
        // opener is handed something callable in either case.
        completion(true);
    });
    EXPECT_FALSE(previous) << "nothing was replaced before";

    bool completed = false;
    openUrlExternally("https://example.com/stubbed", [&](bool opened) { completed = opened; });
    openUrlExternally("https://example.com/without-completion");
    // True without pumping the loop: the replacement is called directly.
    EXPECT_TRUE(completed);
    EXPECT_EQ(stubbed,
              (std::vector<std::string>{"https://example.com/stubbed", "https://example.com/without-completion"}));
    EXPECT_TRUE(backend->externallyOpenedUrls().empty());

    EXPECT_TRUE(replaceExternalUrlOpener({})) << "the stub is handed back";
    openUrlExternally("https://example.com/system");
    EXPECT_EQ(backend->externallyOpenedUrls(), std::vector<std::string>{"https://example.com/system"});
    EXPECT_EQ(stubbed.size(), 2u);
}

} // namespace
