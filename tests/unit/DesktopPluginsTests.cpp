// The plugins a desktop has no hardware for (Haptics, Keyboard, SafeArea,
// Attribution), called as a page calls them on the whole runtime of the simulated
// device: each method settles at once with what a device without that hardware
// answers, options of the wrong kind are refused with a code, and the kept
// keyboard resize mode is reported back.

#include "Keelson/JS/JSONText.h"
#include "tests/support/PluginCallPage.h"

#include <gtest/gtest.h>

#include <string>

using namespace keelson;
using testing_support::PluginCallPage;

namespace {

// Plugins are registered by class name, with the Plugin suffix, but the calls below use the
// shorter name that the page sees.
const std::vector<std::string> desktopPlugins{"HapticsPlugin", "KeyboardPlugin", "SafeAreaPlugin", "AttributionPlugin"};

// The texts are borrowed pointers, so strings built at run time must outlive the table that refers
// to them.
struct Case {
    const char* plugin;
    const char* method;
    const char* options;
    bool success;
    // Resolved: the data as JSON, "" for none. Rejected: the error payload.
    const char* answer;
};

// Turns a table entry into the value an answer is compared with, so spacing in the JSON does not
// matter. An empty entry means no data; a malformed one fails the test and also yields nothing.
std::optional<JSValue> json(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    auto parsed = parseJSON(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? std::optional<JSValue>(*parsed) : std::nullopt;
}

// Builds the payload of a call rejected by the plugin itself: the message appears under two keys
// and an empty data object follows. The texts are inserted without escaping, so they must not
// contain quotes or backslashes.
std::string rejection(const std::string& message, const std::string& code)
{
    return R"({"message": ")" + message + R"(", "errorMessage": ")" + message + R"(", "code": ")" + code +
        R"(", "data": {}})";
}

// Wrong kinds and missing options carry no data: their payload is message and code.
std::string refusal(const std::string& message, const std::string& code)
{
    // Leaving out the data key matters, because the whole payload is compared and an empty object
    // there would not match. These texts are not escaped either.
    return R"({"message": ")" + message + R"(", "errorMessage": ")" + message + R"(", "code": ")" + code + R"("})";
}

// Kept at namespace scope so that the pointers taken from it in the table stay valid.
const std::string unavailable = rejection("not available on this platform", "UNAVAILABLE");

TEST(DesktopPlugins, EachMethodSettlesAtOnceWithWhatADeviceWithoutTheHardwareAnswers)
{
    // Declared before the table, which holds a pointer into this string.
    const std::string noInsets = R"({"insets": {"top": 0, "right": 0, "bottom": 0, "left": 0}})";
    // The rows run in order on one page, so the order matters for the keyboard: the resize mode is
    // read as native before a later row sets it to body. The impact and vibrate rows with empty
    // options show that style and duration may be left out.
    const Case cases[] = {
        {"Haptics", "impact", "{}", true, ""},
        {"Haptics", "impact", R"({"style": "HEAVY"})", true, ""},
        {"Haptics", "notification", R"({"type": "SUCCESS"})", true, ""},
        {"Haptics", "vibrate", R"({"duration": 300})", true, ""},
        {"Haptics", "vibrate", "{}", true, ""},
        {"Haptics", "selectionStart", "{}", true, ""},
        {"Haptics", "selectionChanged", "{}", true, ""},
        {"Haptics", "selectionEnd", "{}", true, ""},
        {"Keyboard", "show", "{}", true, ""},
        {"Keyboard", "hide", "{}", true, ""},
        {"Keyboard", "setAccessoryBarVisible", R"({"isVisible": false})", true, ""},
        {"Keyboard", "setScroll", R"({"isDisabled": true})", true, ""},
        {"Keyboard", "setStyle", R"({"style": "DARK"})", true, ""},
        {"Keyboard", "getResizeMode", "{}", true, R"({"mode": "native"})"},
        {"Keyboard", "setResizeMode", R"({"mode": "body"})", true, ""},
        {"SafeArea", "getSafeAreaInsets", "{}", true, noInsets.c_str()},
        {"SafeArea", "getStatusBarHeight", "{}", true, R"({"statusBarHeight": 0})"},
        {"Attribution", "initialize", R"({"apiKey": "K"})", false, unavailable.c_str()},
        {"Attribution", "getAttribution", "{}", false, unavailable.c_str()},
        {"Attribution", "getConversionData", "{}", false, unavailable.c_str()},
        {"Attribution", "logEvent", R"({"name": "level_up"})", false, unavailable.c_str()},
        {"Attribution", "setCustomerUserId", R"({"userId": "p-7"})", false, unavailable.c_str()},
    };
    // A single page serves all rows, so state kept by a plugin carries over from one row to the
    // next.
    PluginCallPage page(desktopPlugins);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + "." + c.method + "(" + c.options + ")");
        auto answer = page.call(c.plugin, c.method, c.options);
        // An unanswered call ends the test here, since the answer is dereferenced next.
        ASSERT_TRUE(answer) << "the call settles";
        EXPECT_EQ(answer->success, c.success);
        // For rows with an empty answer this demands that no data came back at all, not merely an
        // empty object.
        EXPECT_EQ(answer->data, json(c.answer));
    }
}

TEST(DesktopPlugins, OptionsOfTheWrongKindOrMissingAreRefusedWithACode)
{
    // Unlike the table above, this one owns its message and code as strings, so nothing has to be
    // kept alive beside it.
    struct Refusal {
        const char* plugin;
        const char* method;
        const char* options;
        std::string message;
        std::string code;
    };
    const std::string missing = "MISSING_OPTION";
    const std::string invalid = "INVALID_OPTION";
    // Three outcomes are told apart. An absent option and an explicit null both count as missing;
    // a value of another kind, such as 1 for a boolean, is invalid; and so is a text outside the
    // accepted set. The set is case sensitive: DARK is accepted in the earlier test, dark is
    // refused here.
    const Refusal cases[] = {
        {"Haptics", "impact", R"({"style": 2})", "style must be a text", invalid},
        {"Haptics", "notification", R"({"type": true})", "type must be a text", invalid},
        {"Haptics", "vibrate", R"({"duration": "long"})", "duration must be a number", invalid},
        {"Keyboard", "setAccessoryBarVisible", "{}", "Must provide isVisible", missing},
        {"Keyboard", "setAccessoryBarVisible", R"({"isVisible": null})", "Must provide isVisible", missing},
        {"Keyboard", "setAccessoryBarVisible", R"({"isVisible": 1})", "isVisible must be a boolean", invalid},
        {"Keyboard", "setScroll", R"({"isDisabled": "yes"})", "isDisabled must be a boolean", invalid},
        {"Keyboard", "setStyle", "{}", "Must provide style", missing},
        {"Keyboard", "setStyle", R"({"style": "dark"})", "style must be one of DARK, LIGHT, DEFAULT", invalid},
        {"Keyboard", "setResizeMode", R"({"mode": 0})", "mode must be a text", invalid},
        {"Keyboard", "setResizeMode", R"({"mode": "full"})", "mode must be one of native, body, ionic, none", invalid},
    };
    PluginCallPage page(desktopPlugins);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + "." + c.method + "(" + c.options + ")");
        auto answer = page.call(c.plugin, c.method, c.options);
        ASSERT_TRUE(answer) << "the call settles";
        EXPECT_FALSE(answer->success);
        // Comparing the full payload checks the wording and the code together, and that no data
        // key was added.
        EXPECT_EQ(answer->data, json(refusal(c.message, c.code)));
    }
}

// The first mode set is none rather than the initial native, so a refused call that reset the mode
// to its starting value would be noticed.
TEST(DesktopPlugins, TheKeyboardReportsTheLastResizeModeSetAndKeepsItThroughARefusedOne)
{
    PluginCallPage page(desktopPlugins);
    // If this call failed, the reads that follow would prove nothing, so the test stops here.
    ASSERT_TRUE(page.answered("Keyboard", "setResizeMode", R"({"mode": "none"})").success);
    EXPECT_EQ(page.answered("Keyboard", "getResizeMode").text("mode"), "none");
    // The refusal must leave the stored mode alone; the next read still expects none.
    EXPECT_FALSE(page.answered("Keyboard", "setResizeMode", R"({"mode": "sideways"})").success);
    EXPECT_EQ(page.answered("Keyboard", "getResizeMode").text("mode"), "none");
    // A valid mode after the refused one shows that the plugin still accepts changes.
    ASSERT_TRUE(page.answered("Keyboard", "setResizeMode", R"({"mode": "ionic"})").success);
    EXPECT_EQ(page.answered("Keyboard", "getResizeMode").text("mode"), "ionic");
}

} // namespace
