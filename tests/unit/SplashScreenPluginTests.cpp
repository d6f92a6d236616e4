// The splash-screen plugin in the runtime on the simulated device: loaded from the
// class list, its section of the configuration read, and its cover laid and taken
// away on the headless backend, which records every cover.

#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Keelson/Plugins/SplashScreen/SplashScreenPlugin.h"
#include "Platform/App/Backend.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/HeadlessAppHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

using namespace keelson;
using namespace std::chrono_literals;
using platform::Color;
using testing::HasSubstr;

namespace {

// Launches a small app for each scenario and drives its splash-screen plugin either through bridge
// messages, as the page would, or by direct calls with a KELPluginCall. SplashApp writes the
// package and configuration, launches, and turns each message into the script that answered it.
// The headless backend is shared by all tests and keeps every cover ever laid, so the fixture
// notes the count at its start and looks only at later ones. Answers travel over the bridge's
// queue and the main loop, and both have to be run before a result is checked.
constexpr Color white{1, 1, 1, 1};
const std::string noViewMessage = "Unable to show the splash screen: there is no view to cover";

// The cast is to a reference, so a backend of another kind throws std::bad_cast here and no null
// pointer is passed on.
platform::headless::HeadlessBackend& backend()
{
    return dynamic_cast<platform::headless::HeadlessBackend&>(platform::Backend::current());
}

// The app launched over a configuration whose "SplashScreen" section is given
// (none when empty), with a picture file in its package, logging as it runs.
class SplashApp {
public:
    // The section is pasted into the configuration as raw JSON and therefore has to be valid JSON
    // itself. Picture and configuration are both written before the launch, so that they are in
    // place when the app starts.
    explicit SplashApp(const std::string& section = "")
    {
        host.package.write("splash.png", "\x89PNG picture bytes");
        std::string plugins = section.empty() ? "" : R"(, "plugins": {"SplashScreen": )" + section + "}";
        host.package.writeConfig(R"({"loggingBehavior": "production", "packageClassList": ["SplashScreenPlugin"])" +
                                 plugins + "}");
        // Only output printed during the launch is kept in log, which is where the configuration
        // tests look for complaints about settings.
        log = testing_support::printedBy([&] {
            host.launch();
            platform::MainLoop::drain();
        });
    }

    // Null when no plugin is registered under that name or when it is of another class.
    std::shared_ptr<SplashScreenPlugin> plugin() const
    {
        return std::dynamic_pointer_cast<SplashScreenPlugin>(host.controller->keelsonBridge()->plugin("SplashScreen"));
    }

    // The page calls the method; the script that answered it, "" when none did.
    std::string call(const std::string& method)
    {
        // The running number makes each id unique, such as "show-1" and then "show-2", so a
        // repeated call cannot be matched with the answer to an earlier one.
        const std::string callbackId = method + "-" + std::to_string(++calls_);
        auto bridge = host.controller->keelsonBridge();
        bridge->receiveMessage(R"({"type":"message","pluginId":"SplashScreen","methodName":")" + method +
                               R"(","callbackId":")" + callbackId + R"(","options":{}})");
        std::atomic<bool> queueRan{false};
        // Queued behind the call just received, so once the flag is set the queue has got past
        // that call. The drain then runs what was left for the main thread before the scripts are
        // searched.
        bridge->dispatchQueue().async([&] { queueRan = true; });
        EXPECT_TRUE(platform::MainLoop::runUntil([&] { return queueRan.load(); }, 5s));
        platform::MainLoop::drain();
        for (const auto& script : host.webView().evaluatedScripts())
            if (script.find("callbackId: '" + callbackId + "'") != std::string::npos)
                return script;
        return "";
    }

    testing_support::HeadlessAppHost host;
    std::string log;

private:
    int calls_ = 0;
};

class SplashScreenPluginTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The backend serves the whole process, and another suite may have installed one already.
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        registerClasses();
    }
    // Runs main-thread work left over from this test, so that it does not spill into the next one.
    ~SplashScreenPluginTest() override { platform::MainLoop::drain(); }

    // The covers laid since the test began.
    std::vector<std::shared_ptr<platform::headless::RecordedCoverOverlay>> newCovers() const
    {
        // Returns a copy of the covers known at this moment; a test has to call it again to see
        // later ones.
        const auto& all = backend().coverOverlays();
        return {all.begin() + static_cast<std::ptrdiff_t>(coversBefore), all.end()};
    }

    // Set while the fixture is constructed, before the test body launches an app that could lay a
    // cover.
    std::size_t coversBefore = backend().coverOverlays().size();
};

// An empty answer, meaning that no script came back, counts as not resolved.
bool resolved(const std::string& answer) { return answer.find("success: true") != std::string::npos; }

TEST_F(SplashScreenPluginTest, IsLoadedFromTheClassListWithTwoPromiseMethods)
{
    SplashApp app;
    auto plugin = app.plugin();
    ASSERT_NE(plugin, nullptr);
    // The plugin's id is its class name, while the bridge finds it under the shorter
    // "SplashScreen".
    EXPECT_EQ(plugin->pluginId(), "SplashScreenPlugin");
    const auto& methods = plugin->pluginMethods();
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_EQ(methods[0].selector(), "show:");
    EXPECT_EQ(methods[1].selector(), "hide:");
    for (const auto& method : methods) {
        EXPECT_EQ(method.returnType(), KELPluginReturnType::promise) << method.name();
        // Ensures that each listed selector can really be called on this plugin and is not just a
        // name in the table.
        EXPECT_TRUE(method.entry().respondsTo(*plugin)) << method.name();
    }
}

TEST_F(SplashScreenPluginTest, ShowCoversTheWebViewOnceAndHideTakesTheCoverAway)
{
    SplashApp app(R"({"backgroundColor": "#10222E", "image": "splash.png"})");

    EXPECT_TRUE(resolved(app.call("show")));
    auto covers = newCovers();
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_EQ(covers[0]->view(), app.host.controller->webView()) << "the cover lies on the bridge's view";
    EXPECT_EQ(covers[0]->appearance(),
              (platform::CoverAppearance{*Color::fromHexText("#10222E"), app.host.package.path("splash.png")}));

    EXPECT_TRUE(resolved(app.call("show"))) << "a shown cover is shown";
    EXPECT_EQ(newCovers().size(), 1u) << "no second cover over the first";

    EXPECT_TRUE(resolved(app.call("hide")));
    // The backend keeps the record after the cover is gone, so hiding shows in the state of the
    // old cover and not in the count.
    EXPECT_FALSE(covers[0]->isOnView());
    EXPECT_TRUE(resolved(app.call("hide"))) << "hiding no cover is no fault";

    EXPECT_TRUE(resolved(app.call("show")));
    // The list has to be fetched again; the earlier copy still holds one cover.
    covers = newCovers();
    ASSERT_EQ(covers.size(), 2u) << "shown again after hiding";
    EXPECT_TRUE(covers[1]->isOnView());
}

TEST_F(SplashScreenPluginTest, AnswersTheUpdatersCallsMadeOnTheMainThreadOnceTheCoverChanged)
{
    SplashApp app;
    std::vector<std::string> answers;
    // Builds a call whose two handlers write to the same list: the bare name on success, the name
    // with the message on failure. The final comparison therefore checks order and success
    // together.
    auto callFor = [&](const std::string& name) {
        return std::make_shared<KELPluginCall>(
            name, JSObject{}, [&answers, name](KELPluginCallResult, const KELPluginCall&) { answers.push_back(name); },
            [&answers, name](const KELPluginCallError& error) {
                answers.push_back(name + " failed: " + error.message());
            });
    };

    app.plugin()->show(callFor("autoShowSplashscreen"));
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return answers.size() == 1; }, 5s));
    // Checked right after the answer with no further waiting, since the cover must have changed
    // before the call is answered.
    ASSERT_EQ(newCovers().size(), 1u);
    EXPECT_TRUE(newCovers()[0]->isOnView()) << "up when the call is answered";

    app.plugin()->hide(callFor("autoHideSplashscreen"));
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return answers.size() == 2; }, 5s));
    EXPECT_FALSE(newCovers()[0]->isOnView()) << "down when the call is answered";
    EXPECT_EQ(answers, (std::vector<std::string>{"autoShowSplashscreen", "autoHideSplashscreen"}));
}

TEST_F(SplashScreenPluginTest, WithoutAViewToCoverShowIsRejectedAndLaysNothing)
{
    SplashApp app;
    // The view is taken away after the launch, so the plugin is loaded normally and lacks only
    // something to cover.
    app.host.controller->setView(nullptr);

    std::string answer = app.call("show");
    EXPECT_THAT(answer, HasSubstr("success: false"));
    EXPECT_THAT(answer, HasSubstr(noViewMessage));
    EXPECT_TRUE(newCovers().empty());
    EXPECT_TRUE(resolved(app.call("hide")));
}

TEST_F(SplashScreenPluginTest, ReadsItsSectionAndFallsBackOnBadValuesWithALogLine)
{
    struct Case {
        const char* section;
        Color color;
        const char* image; // relative to Resources/, "" for none
        const char* logged; // a part of the line, "" for no line
    };
    const Color navy = *Color::fromHexText("#10222E");
    // An eight-digit colour ends with its alpha: 80 in hexadecimal is 128, giving 128/255. The
    // path "../Resources/splash.png" leads back to the existing picture and is still refused. One
    // bad setting falls back to its own default, white or no image, and the app still launches.
    const Case cases[] = {
        {"", white, "", ""},
        {R"({})", white, "", ""},
        {R"({"backgroundColor": "#10222E", "image": "splash.png"})", navy, "splash.png", ""},
        {R"({"backgroundColor": "#FF000080"})", Color{1, 0, 0, 128 / 255.0}, "", ""},
        {R"({"backgroundColor": "#12345"})", white, "", R"("backgroundColor" is no #RRGGBB colour)"},
        {R"({"backgroundColor": "navy"})", white, "", R"("backgroundColor" is no #RRGGBB colour)"},
        {R"({"backgroundColor": 1061422})", white, "", R"("backgroundColor" is no #RRGGBB colour)"},
        {R"({"image": "missing.png"})", white, "", R"("image" names no file of the app package)"},
        {R"({"image": "public"})", white, "", R"("image" names no file of the app package)"},
        {R"({"image": "../Resources/splash.png"})", white, "", R"("image" names no file of the app package)"},
        {R"({"image": "/etc/hostname"})", white, "", R"("image" names no file of the app package)"},
        {R"({"image": ""})", white, "", R"("image" is no file name)"},
        {R"({"image": ["splash.png"]})", white, "", R"("image" is no file name)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        SplashApp app(c.section);
        const auto& appearance = app.plugin()->appearance();
        EXPECT_EQ(appearance.backgroundColor, c.color);
        // No image is expressed as an empty path.
        EXPECT_EQ(appearance.image, *c.image ? app.host.package.path(c.image) : std::filesystem::path());
        if (*c.logged)
            EXPECT_THAT(app.log, HasSubstr(std::string("⚡️  SplashScreenPlugin - The setting ") + c.logged));
        else
            EXPECT_THAT(app.log, testing::Not(HasSubstr("SplashScreenPlugin -")));
        // Without this check, the cases that expect no complaint would also pass if logging were
        // switched off altogether.
        EXPECT_THAT(app.log, HasSubstr("Loading app at")) << "the log is on";
    }
}

} // namespace
