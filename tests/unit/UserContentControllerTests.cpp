// The user-content controller on its own and as the headless web view reads it:
// changes made after a view exists, handlers held weakly, and what observers hear.

#include "Platform/Headless/HeadlessWebView.h"
#include "Platform/Web/UserContentController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;
using namespace platform::headless;

namespace {

// Keeps the bodies in order of arrival, so a test can check both how many messages came and what
// they said.
class CountingHandler : public ScriptMessageHandler {
public:
    std::vector<std::string> bodies;
    void didReceiveScriptMessage(const ScriptMessage& message) override { bodies.push_back(message.bodyJson); }
};

// Writes each notice down as one short entry, which lets a test compare the order of the notices
// and not only their number.
class RecordingObserver : public UserContentController::Observer {
public:
    std::vector<std::string> heard;
    void userScriptsChanged() override { heard.push_back("scripts"); }
    void scriptMessageHandlerAdded(const std::string& name) override { heard.push_back("+" + name); }
    void scriptMessageHandlerRemoved(const std::string& name) override { heard.push_back("-" + name); }
};

TEST(UserContentController, ViewsSeeScriptsAndHandlersAddedAfterTheyExist)
{
    // Both views are built before anything is added. They can see the script and the handler only
    // by reading the controller they share through the configuration, not from a copy made when
    // they were constructed.
    WebViewConfiguration configuration;
    HeadlessWebView first(configuration);
    HeadlessWebView second(configuration);
    auto handler = std::make_shared<CountingHandler>();

    configuration.userContentController->addUserScript({"late();", UserScriptInjectionTime::atDocumentEnd, false});
    configuration.userContentController->addScriptMessageHandler("late", handler);

    for (HeadlessWebView* view : {&first, &second}) {
        ASSERT_EQ(view->userScripts().size(), 1u);
        EXPECT_EQ(view->userScripts()[0].source, "late();");
        EXPECT_EQ(view->userScripts()[0].injectionTime, UserScriptInjectionTime::atDocumentEnd);
        EXPECT_FALSE(view->userScripts()[0].forMainFrameOnly);
        EXPECT_TRUE(view->postMessage("late", "{}"));
    }
    // One message from each view: they share the one handler.
    EXPECT_EQ(handler->bodies.size(), 2u);

    configuration.userContentController->removeAllUserScripts();
    configuration.userContentController->removeScriptMessageHandler("late");
    EXPECT_TRUE(first.userScripts().empty());
    // Without a handler of that name postMessage answers false, and the unchanged count below
    // shows that the old handler was not called either.
    EXPECT_FALSE(first.postMessage("late", "{}"));
    EXPECT_EQ(handler->bodies.size(), 2u);
}

TEST(UserContentController, EachDefaultConfigurationHasItsOwnControllerAndCopiesShareIt)
{
    WebViewConfiguration one;
    WebViewConfiguration other;
    // Copying a configuration copies the pointer to its controller, so a script added through one
    // copy shows in the other. A default configuration makes a controller of its own.
    WebViewConfiguration copy = one;
    ASSERT_NE(one.userContentController, nullptr);
    EXPECT_NE(one.userContentController, other.userContentController);
    EXPECT_EQ(one.userContentController, copy.userContentController);

    WebViewConfiguration cleared;
    // A configuration without a controller is allowed: its view has no scripts and refuses
    // messages.
    cleared.userContentController = nullptr;
    HeadlessWebView view(cleared);
    EXPECT_TRUE(view.userScripts().empty());
    EXPECT_FALSE(view.postMessage("any", "{}"));
}

TEST(UserContentController, AHandlerWhoseOwnerIsGoneGetsNothingButKeepsItsName)
{
    WebViewConfiguration configuration;
    HeadlessWebView view(configuration);
    auto& content = *configuration.userContentController;
    auto kept = std::make_shared<CountingHandler>();
    auto released = std::make_shared<CountingHandler>();
    content.addScriptMessageHandler("kept", kept);
    content.addScriptMessageHandler("released", released);

    // The test held the only owning pointer. The controller keeps handlers weakly, so this
    // destroys the handler although it is still registered.
    released.reset();

    EXPECT_EQ(content.scriptMessageHandler("released"), nullptr);
    EXPECT_FALSE(view.postMessage("released", "{}"));
    EXPECT_TRUE(view.postMessage("kept", R"({"n":1})"));
    EXPECT_EQ(kept->bodies, (std::vector<std::string>{R"({"n":1})"}));
    // The name stays listed until it is removed, even though its handler is gone. Names come in
    // the order they were added.
    EXPECT_EQ(content.scriptMessageHandlerNames(), (std::vector<std::string>{"kept", "released"}));
}

TEST(UserContentController, ANameHasOneHandlerAndObserversHearEveryChange)
{
    UserContentController content;
    auto observer = std::make_shared<RecordingObserver>();
    content.addObserver(observer);
    auto first = std::make_shared<CountingHandler>();
    auto second = std::make_shared<CountingHandler>();

    content.addScriptMessageHandler("a", first);
    content.addScriptMessageHandler("b", first);
    content.addScriptMessageHandler("a", second); // replaces the first "a"
    // Removing an unknown name changes nothing, so observers hear nothing: the list below has no
    // "-missing".
    content.removeScriptMessageHandler("missing");
    content.addUserScript({"one();"});

    // Replacing a handler removes the name and adds it again, which moves "a" behind "b" and gives
    // the observer "-a" followed by "+a".
    EXPECT_EQ(content.scriptMessageHandlerNames(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(content.scriptMessageHandler("a"), second);
    EXPECT_EQ(observer->heard, (std::vector<std::string>{"+a", "+b", "-a", "+a", "scripts"}));

    observer->heard.clear();
    content.removeAllScriptMessageHandlers();
    EXPECT_TRUE(content.scriptMessageHandlerNames().empty());
    // Removing all handlers gives one notice for each name, in the order of the list.
    EXPECT_EQ(observer->heard, (std::vector<std::string>{"-b", "-a"}));

    // An observer that is gone is no longer told (and nothing breaks).
    observer.reset();
    content.addUserScript({"two();"});
    // Both scripts are there: "one();" from before and the one added after the observer had gone.
    EXPECT_EQ(content.userScripts().size(), 2u);
}

TEST(UserContentController, AMainFrameScriptRunsInTheFramesOfItsOriginsByTheFormsTheEngineMatches)
{
    // Left at its defaults, a script runs in the main frame only.
    const UserScript mainOnly{"main();"};
    const UserScript everywhere{"all();", UserScriptInjectionTime::atDocumentStart, false};
    // The last field lists origins. In a frame on one of them the script runs although it is
    // marked for the main frame only.
    const UserScript mainAndApp{"app();", UserScriptInjectionTime::atDocumentStart, true, {"keelson://app"}};
    struct Case {
        const char* frame;
        bool mainFrame;
        std::string url;
        std::vector<std::string> run;
    };
    const std::vector<Case> cases = {
        {"main frame anywhere", true, "https://elsewhere.example/", {"main();", "all();", "app();"}},
        {"frame on the origin", false, "keelson://app/ads/frame.html?x=1", {"all();", "app();"}},
        {"frame on the origin with a port", false, "keelson://app:8080/frame.html", {"all();", "app();"}},
        {"frame on the origin's bare address", false, "keelson://app", {"all();"}},
        {"frame of another host", false, "keelson://other/frame.html", {"all();"}},
        {"frame of another scheme", false, "https://app/frame.html", {"all();"}},
        {"about:blank frame", false, "about:blank", {"all();"}},
        {"frame without an address", false, "", {"all();"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        std::vector<std::string> run;
        // The scripts are asked in this order, which is also the order of the expected lists.
        for (const auto* script : {&mainOnly, &everywhere, &mainAndApp})
            if (script->runsIn(c.mainFrame, c.url))
                run.push_back(script->source);
        EXPECT_EQ(run, c.run);
    }
}

} // namespace
