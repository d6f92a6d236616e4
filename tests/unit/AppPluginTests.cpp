// The plugin "App" in the runtime on the simulated device, called as the page calls
// it: the package's identity, the application's state and its lifecycle as events,
// the launch link and opened links (through the app's own delegate), the window's
// back requests, minimising and closing, and the rejections without a window.

#include "App/AppDelegate.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Keelson/Plugins/App/AppPlugin.h"
#include "Platform/App/Backend.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Headless/HeadlessWindow.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/HeadlessAppHost.h"
#include "tests/support/PageAnswer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

using namespace keelson;
using namespace std::chrono_literals;
using platform::Application;
using testing_support::PageAnswer;

namespace {

// The parse result is dereferenced unchecked, so pass only literals that are well-formed URLs.
platform::Url url(const char* text) { return *platform::Url::parse(text); }

// A value that cannot be written becomes the text "<no JSON>", so a comparison fails with
// something readable instead of dereferencing an empty result.
std::string jsonText(const keelson::JSValue& value) { return keelson::writeJSON(value).value_or("<no JSON>"); }

// The app launched over a package listing the plugin, with the application
// window of the test and the app's own delegate in place.
class AppPluginTest : public testing::Test {
protected:
    // The backend belongs to the whole process, so it is installed only when no earlier suite has
    // done it. The classes are registered before any test launches, since the package names its
    // plugin only as text.
    static void SetUpTestSuite()
    {
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        registerClasses();
    }

    // Application::shared() outlives each test, so the state is set anew here. The package's
    // configuration is written but nothing is launched: each test calls launch() itself and can
    // still change the package before that.
    void SetUp() override
    {
        application.becomeActive();
        application.setDelegate(std::make_shared<app::AppDelegate>());
        application.setWindow(window);
        host.package.writeConfig(R"({"packageClassList": ["AppPlugin"]})");
    }
    // Work still queued on the main loop runs first, while the window and the delegate are in
    // place. Then the shared application is put back to active with no window, delegate or link.
    // The window's close handler captures this fixture, so the application must not hold on to it
    // past the test.
    void TearDown() override
    {
        platform::MainLoop::drain();
        application.setWindow(nullptr);
        application.setDelegate(nullptr);
        application.setLaunchUrl(std::nullopt);
        application.becomeActive();
    }

    // Draining after the launch runs what it queued on the main loop, so that a test starts from a
    // settled app.
    void launch()
    {
        host.launch();
        platform::MainLoop::drain();
    }

    // The page calls the method; the first answer, none when there is none.
    std::optional<PageAnswer> call(const std::string& method, const std::string& options = "{}")
    {
        // The id is new for each call, so the search through all scripts evaluated so far cannot
        // pick up the answer to an earlier call of the same method.
        const std::string callbackId = send(method, options);
        return testing_support::answerAmong(host.webView().evaluatedScripts(), callbackId);
    }

    // The page listens for the event.
    void listen(const std::string& event)
    {
        // An event reaches the page as a further answer to the addListener call, so the callback
        // id is what ties a script to its event. A first listen("pause") stores "addListener-1"
        // with "pause".
        listeners_[send("addListener", R"({"eventName":")" + event + R"("})")] = event;
    }

    // What the page's listeners heard, in order: the event's name, then its data.
    std::vector<std::string> heard() const
    {
        // The list is rebuilt from all the scripts on every call and therefore grows through a
        // test. To see only what is new, a test has to remember the earlier size.
        std::vector<std::string> events;
        // The quotes around the id are part of the search text; without the closing one,
        // 'addListener-1' would also be found in a script for 'addListener-10'.
        for (const auto& script : host.webView().evaluatedScripts())
            for (const auto& [callbackId, event] : listeners_)
                if (script.find("callbackId: '" + callbackId + "'") != std::string::npos) {
                    auto answer = testing_support::answerIn(script);
                    // An answer without data is written as "-", which keeps it apart from an empty
                    // object: "pause -" is not "pause {}".
                    events.push_back(event + " " + (answer.data ? jsonText(*answer.data) : "-"));
                }
        return events;
    }

    // Needs a launched host, because the bridge comes from its controller. The result is null both
    // when no plugin answers to "App" and when the one that does is of another class.
    std::shared_ptr<AppPlugin> plugin() const
    {
        return std::dynamic_pointer_cast<AppPlugin>(host.controller->keelsonBridge()->plugin("App"));
    }

    Application& application = Application::shared();
    // Closing only counts. The handler touches closes, which is declared later, but it runs no
    // earlier than a call to close the window.
    std::shared_ptr<platform::headless::HeadlessWindow> window =
        std::make_shared<platform::headless::HeadlessWindow>([this] { ++closes; });
    int closes = 0;
    testing_support::HeadlessAppHost host;

private:
    // Delivers one message in the form the page sends it and returns its callback id once the call
    // has had its turn. The options are pasted in as they are, so they must be valid JSON
    // themselves.
    std::string send(const std::string& method, const std::string& options)
    {
        // One counter serves all methods, listeners included: listen("pause") followed by
        // call("minimizeApp") gives "addListener-1" and "minimizeApp-2".
        const std::string callbackId = method + "-" + std::to_string(++calls_);
        auto bridge = host.controller->keelsonBridge();
        bridge->receiveMessage(R"({"type":"message","pluginId":"App","methodName":")" + method + R"(","callbackId":")" +
                               callbackId + R"(","options":)" + options + "}");
        // The method runs on the bridge's own queue. A marker queued behind the message shows when
        // that queue has got past it, and the drain afterwards runs what was handed to the main
        // loop. Reading the scripts without this wait would race with the answer.
        std::atomic<bool> queueRan{false};
        bridge->dispatchQueue().async([&] { queueRan = true; });
        EXPECT_TRUE(platform::MainLoop::runUntil([&] { return queueRan.load(); }, 5s));
        platform::MainLoop::drain();
        return callbackId;
    }

    int calls_ = 0;
    std::map<std::string, std::string> listeners_;
};

// False for a rejection and also when no answer came at all, so a test that needs to tell the two
// apart checks the optional first.
bool resolved(const std::optional<PageAnswer>& answer) { return answer && answer->success; }

TEST_F(AppPluginTest, IsLoadedFromTheClassListWithFivePromiseMethods)
{
    launch();
    auto app = plugin();
    ASSERT_NE(app, nullptr);
    // The bridge finds the plugin under "App", the name the page uses, while its identifier is the
    // class name.
    EXPECT_EQ(app->pluginId(), "AppPlugin");
    std::vector<std::string> names;
    for (const auto& method : app->pluginMethods()) {
        names.push_back(method.name());
        EXPECT_EQ(method.returnType(), KELPluginReturnType::promise) << method.name();
        EXPECT_TRUE(method.entry().respondsTo(*app)) << method.name();
    }
    // The vectors are compared in order, so adding, removing or reordering a method has to be
    // matched here.
    EXPECT_EQ(names, (std::vector<std::string>{"getInfo", "getState", "getLaunchUrl", "exitApp", "minimizeApp"}));
}

TEST_F(AppPluginTest, GetInfoAnswersTheIdentityTheInfoJsonOfThePackageGives)
{
    struct Case {
        const char* infoJson;
        const char* expected;
    };
    // The second case covers the gaps: absent keys come out as empty text, and so does
    // CFBundleVersion when it is the number 3 instead of a string.
    const Case cases[] = {
        {R"({"CFBundleIdentifier": "com.example.harbour", "CFBundleName": "Harbour Run",
             "CFBundleShortVersionString": "2.4.1", "CFBundleVersion": "57"})",
         R"({"build":"57","id":"com.example.harbour","name":"Harbour Run","version":"2.4.1"})"},
        {R"({"CFBundleIdentifier": "com.example.bare", "CFBundleVersion": 3})",
         R"({"build":"","id":"com.example.bare","name":"","version":""})"},
    };
    // Each case writes its file and launches again, so the answer comes from the identity just
    // written.
    for (const auto& [infoJson, expected] : cases) {
        SCOPED_TRACE(infoJson);
        host.package.writeInfoPlist(infoJson);
        launch();
        auto answer = call("getInfo");
        ASSERT_TRUE(resolved(answer));
        ASSERT_TRUE(answer->data);
        EXPECT_EQ(*answer->data, *keelson::parseJSON(expected)) << jsonText(*answer->data);
    }
}

TEST_F(AppPluginTest, TheStateAndItsEventsFollowTheLifecycleStepByStep)
{
    launch();
    for (const char* event : {"appStateChange", "pause", "resume"})
        listen(event);
    // The transitions are lambdas without captures, which is what lets them be stored as plain
    // function pointers.
    struct Step {
        const char* name;
        void (*transition)(Application&);
        bool active;
        std::vector<std::string> heard;
    };
    // Each step starts from the state the previous one left, so the order matters. Minimising an
    // active app takes its focus first and gives two events. Restoring gives only "resume" and
    // leaves the app inactive until the focus returns, and a repeated activation gives nothing.
    const Step steps[] = {
        {"focus lost", [](Application& app) { app.resignActive(); }, false, {R"(appStateChange {"isActive":false})"}},
        {"focus back", [](Application& app) { app.becomeActive(); }, true, {R"(appStateChange {"isActive":true})"}},
        {"minimised",
         [](Application& app) { app.enterBackground(); },
         false,
         {R"(appStateChange {"isActive":false})", "pause {}"}},
        {"restored", [](Application& app) { app.enterForeground(); }, false, {"resume {}"}},
        {"focused", [](Application& app) { app.becomeActive(); }, true, {R"(appStateChange {"isActive":true})"}},
        {"focused again", [](Application& app) { app.becomeActive(); }, true, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // heard() returns everything since the launch, so the step is judged by the tail alone:
        // after "focus lost" the size is 1, and "focus back" is compared with the entries from
        // index 1 on.
        auto before = heard().size();
        step.transition(application);
        platform::MainLoop::drain();
        auto all = heard();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), step.heard);
        auto state = call("getState");
        ASSERT_TRUE(resolved(state));
        EXPECT_EQ(jsonText(*state->data), step.active ? R"({"isActive":true})" : R"({"isActive":false})");
    }
}

TEST_F(AppPluginTest, TheLaunchUrlIsTheLinkTheAppWasStartedWith)
{
    launch();
    auto none = call("getLaunchUrl");
    ASSERT_TRUE(resolved(none));
    EXPECT_EQ(jsonText(*none->data), "{}") << "started without a link";

    // Set after the launch on purpose: the second call must give the new link, so the plugin has
    // to look it up at the time of the call.
    application.setLaunchUrl(url("keelson-game://level/3?from=mail"));
    auto launched = call("getLaunchUrl");
    ASSERT_TRUE(resolved(launched));
    EXPECT_EQ(launched->text("url"), "keelson-game://level/3?from=mail");
}

TEST_F(AppPluginTest, EveryOpenedLinkIsAnAppUrlOpenEventAndOneOpenedBeforeTheListenerWaitsForIt)
{
    launch();
    EXPECT_TRUE(application.openLink(url("keelson-game://early")));
    // With the loop drained before anyone listens, the event can no longer be merely on its way;
    // it must have been kept for the listener.
    platform::MainLoop::drain();
    listen("appUrlOpen");
    EXPECT_EQ(heard(), (std::vector<std::string>{R"(appUrlOpen {"url":"keelson-game://early"})"}));

    EXPECT_TRUE(application.openLink(url("keelson-game://shop?item=4")));
    EXPECT_TRUE(application.openLink(url("https://game.example.com/invite/5")));
    platform::MainLoop::drain();
    // The early link appears once, at the front: it was handed over when the listener came and is
    // not repeated with later links.
    EXPECT_EQ(heard(),
              (std::vector<std::string>{R"(appUrlOpen {"url":"keelson-game://early"})",
                                        R"(appUrlOpen {"url":"keelson-game://shop?item=4"})",
                                        R"(appUrlOpen {"url":"https://game.example.com/invite/5"})"}));
}

TEST_F(AppPluginTest, TheBackRequestIsTheBackButtonEventOnlyWhileThePageListens)
{
    launch();
    // The return value tells the window whether somebody took the request.
    EXPECT_FALSE(window->offerBackRequest()) << "nobody listens: Escape goes to the page";

    listen("backButton");
    EXPECT_TRUE(window->offerBackRequest());
    // The request is made twice with a different history state, which shows that canGoBack is read
    // for each event and not remembered from the first.
    host.webView().setCanGoBack(true);
    EXPECT_TRUE(window->offerBackRequest());
    platform::MainLoop::drain();
    EXPECT_EQ(heard(),
              (std::vector<std::string>{R"(backButton {"canGoBack":false})", R"(backButton {"canGoBack":true})"}));

    EXPECT_TRUE(resolved(call("removeAllListeners")));
    EXPECT_FALSE(window->offerBackRequest()) << "the listener is gone";
    // listeners_ still knows the old callback id, so an event sent in spite of the removal would
    // be counted here as a third entry.
    EXPECT_EQ(heard().size(), 2u);
}

TEST_F(AppPluginTest, MinimizeAppSendsTheAppToTheBackground)
{
    launch();
    // Only "pause" is listened for, so the appStateChange that goes with leaving the foreground
    // does not show up in heard().
    listen("pause");

    EXPECT_TRUE(resolved(call("minimizeApp")));
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(application.state(), platform::ApplicationState::background);
    EXPECT_EQ(heard(), (std::vector<std::string>{"pause {}"}));
}

TEST_F(AppPluginTest, ExitAppClosesTheWindowOnceThePageHasItsAnswer)
{
    launch();
    std::size_t scriptsBefore = 0;
    // This window replaces the one from SetUp and notes, at the moment it closes, how many scripts
    // the page had been given by then.
    window = std::make_shared<platform::headless::HeadlessWindow>([&] {
        scriptsBefore = host.webView().evaluatedScripts().size();
        ++closes;
    });
    application.setWindow(window);

    auto answer = call("exitApp");
    EXPECT_TRUE(resolved(answer));
    EXPECT_EQ(closes, 1);
    // Only the scripts from before the close are searched. The id is "exitApp-1" because this is
    // the test's first call; a listen() or call() added above it would shift the number.
    EXPECT_TRUE(testing_support::answerAmong(std::vector<std::string>(host.webView().evaluatedScripts().begin(),
                                                                      host.webView().evaluatedScripts().begin() +
                                                                          static_cast<std::ptrdiff_t>(scriptsBefore)),
                                             "exitApp-1"))
        << "answered before the window closed";
}

TEST_F(AppPluginTest, WithoutAWindowExitAndMinimiseAreRejectedAsUnavailable)
{
    launch();
    // The window goes after the launch, so the plugin is loaded normally and only the calls find
    // it gone.
    application.setWindow(nullptr);
    for (const char* method : {"exitApp", "minimizeApp"}) {
        SCOPED_TRACE(method);
        auto answer = call(method);
        ASSERT_TRUE(answer) << "answered at once";
        EXPECT_FALSE(answer->success);
        EXPECT_EQ(answer->text("code"), "UNAVAILABLE");
        EXPECT_EQ(answer->text("message"), "The app has no window");
    }
    // The fixture still owns its window, so the count would show a close. The state shows that the
    // rejected minimising did not move the application either.
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(application.state(), platform::ApplicationState::active);
}

} // namespace
