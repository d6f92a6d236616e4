// The status-bar plugin on the whole runtime of the simulated device: it reads and
// changes the bridge view controller's status-bar state (what Info.json set at
// start included), keeps the colour and overlay the controller has no place for,
// reports all four back, and refuses options of the wrong kind with a code.

#include "Keelson/JS/JSONText.h"
#include "tests/support/PluginCallPage.h"

#include <gtest/gtest.h>

#include <string>

using namespace keelson;
using testing_support::PluginCallPage;

namespace {

// The parse result is dereferenced unchecked, so each expected text must be valid JSON. Comparing
// parsed values instead of text keeps spacing out of the comparison.
JSValue json(const std::string& text) { return *parseJSON(text); }

// Gives the data of a getInfo answer, or nullopt when the call did not settle. The check is an
// EXPECT because ASSERT macros need a function returning void. An empty result compares unequal to
// any JSON value, so the caller's own comparison fails too instead of crashing.
std::optional<JSValue> infoOf(PluginCallPage& page)
{
    auto answer = page.call("StatusBar", "getInfo");
    EXPECT_TRUE(answer && answer->success);
    return answer ? answer->data : std::nullopt;
}

TEST(StatusBarPlugin, ReportsTheControllersStateAndWhatThePageSet)
{
    PluginCallPage page({"StatusBarPlugin"});
    auto& controller = *page.host.controller;
    // Before any call, visibility and style come from the controller, while #000000 and false are
    // what the plugin reports for a colour and overlay nobody set.
    EXPECT_EQ(infoOf(page), json(R"({"visible": true, "style": "DEFAULT", "color": "#000000", "overlays": false})"));

    ASSERT_TRUE(page.answered("StatusBar", "hide", R"({"animation": "SLIDE"})").success);
    EXPECT_FALSE(controller.isStatusBarVisible) << "hidden in the controller when the call is answered";
    EXPECT_EQ(controller.statusBarAnimation, platform::StatusBarAnimation::slide);
    // The style names the page's background, the controller's value names the text on it, so the
    // two run opposite: DARK gives lightContent and LIGHT gives darkContent.
    ASSERT_TRUE(page.answered("StatusBar", "setStyle", R"({"style": "DARK"})").success);
    EXPECT_EQ(controller.statusBarStyle, platform::StatusBarStyle::lightContent) << "light text for a dark page";
    ASSERT_TRUE(page.answered("StatusBar", "setBackgroundColor", R"({"color": "#10222E"})").success);
    ASSERT_TRUE(page.answered("StatusBar", "setOverlaysWebView", R"({"overlay": true})").success);
    EXPECT_EQ(infoOf(page), json(R"({"visible": false, "style": "DARK", "color": "#10222E", "overlays": true})"));

    // Called without options, show must change visibility alone; the slide set by hide stays in
    // the controller.
    ASSERT_TRUE(page.answered("StatusBar", "show").success);
    ASSERT_TRUE(page.answered("StatusBar", "setStyle", R"({"style": "LIGHT"})").success);
    EXPECT_EQ(controller.statusBarStyle, platform::StatusBarStyle::darkContent);
    EXPECT_EQ(controller.statusBarAnimation, platform::StatusBarAnimation::slide) << "kept without an animation";
    EXPECT_EQ(infoOf(page), json(R"({"visible": true, "style": "LIGHT", "color": "#10222E", "overlays": true})"));
}

TEST(StatusBarPlugin, StartsFromWhatInfoJsonSetAndSeesTheControllersOwnChanges)
{
    PluginCallPage page({"StatusBarPlugin"}, R"({"CFBundleIdentifier": "com.example.game", "UIStatusBarHidden": true,
                                                 "UIStatusBarStyle": "UIStatusBarStyleDarkContent"})");
    // UIStatusBarHidden true reads back as visible false, and dark content as LIGHT. Colour and
    // overlay are not set by this Info.json and keep their defaults.
    EXPECT_EQ(infoOf(page), json(R"({"visible": false, "style": "LIGHT", "color": "#000000", "overlays": false})"));

    // These changes bypass the plugin. A copy of the state taken at start would still answer false
    // and LIGHT, so getInfo has to ask the controller on each call.
    page.host.controller->setStatusBarVisible(true);
    page.host.controller->setStatusBarStyle(platform::StatusBarStyle::lightContent);
    EXPECT_EQ(infoOf(page), json(R"({"visible": true, "style": "DARK", "color": "#000000", "overlays": false})"));
}

TEST(StatusBarPlugin, RefusesMissingOrWrongOptionsWithACodeAndChangesNothing)
{
    struct Case {
        const char* method;
        const char* options;
        const char* message;
        const char* code;
    };
    // A missing required option has its own code; a wrong type and an unaccepted value share
    // INVALID_OPTION and differ in the message. Names match by exact case, so "dark" is refused.
    // The animation has no missing row because show and hide work without it.
    const Case cases[] = {
        {"setStyle", "{}", "Must provide style", "MISSING_OPTION"},
        {"setStyle", R"({"style": "dark"})", "style must be one of DARK, DEFAULT, LIGHT", "INVALID_OPTION"},
        {"setStyle", R"({"style": 1})", "style must be a text", "INVALID_OPTION"},
        {"setBackgroundColor", "{}", "Must provide color", "MISSING_OPTION"},
        {"setBackgroundColor", R"({"color": "navy"})", "color must be a #RRGGBB colour", "INVALID_OPTION"},
        {"setBackgroundColor", R"({"color": 1061422})", "color must be a text", "INVALID_OPTION"},
        {"setOverlaysWebView", "{}", "Must provide overlay", "MISSING_OPTION"},
        {"setOverlaysWebView", R"({"overlay": "true"})", "overlay must be a boolean", "INVALID_OPTION"},
        {"hide", R"({"animation": "WIPE"})", "animation must be one of FADE, NONE, SLIDE", "INVALID_OPTION"},
        {"show", R"({"animation": false})", "animation must be a text", "INVALID_OPTION"},
    };
    // One page serves all the cases, so a change left behind by any refused call to the four
    // reported values would still show in the final getInfo.
    PluginCallPage page({"StatusBarPlugin"});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + "(" + c.options + ")");
        auto answer = page.call("StatusBar", c.method, c.options);
        // Stops the test here, since the lines below dereference the answer.
        ASSERT_TRUE(answer) << "the call settles";
        EXPECT_FALSE(answer->success);
        EXPECT_EQ(answer->text("message"), c.message);
        EXPECT_EQ(answer->text("code"), c.code);
    }
    EXPECT_EQ(infoOf(page), json(R"({"visible": true, "style": "DEFAULT", "color": "#000000", "overlays": false})"));
}

} // namespace
