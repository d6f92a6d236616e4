// The Device and StatusBar plugins in the real App on WebKitGTK: a page awaits
// Device and StatusBar calls through the real bridge and prints what it got; the
// answers are the machine's own (checked for their shape), the status bar it hid
// is reported hidden, and the device's identifier is the same on the next launch
// over the same data container.

#include "Keelson/JS/JSONText.h"
#include "Platform/App/Device.h"
#include "tests/support/AppRun.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/TemporaryDirectory.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>

using testing_support::AppRun;

namespace {

// Each answer goes out as one console line: "<label> <JSON>".
const std::string page = R"(<!doctype html><title>device</title><body><script>
const plugins = window.Keelson.Plugins;
const print = (label, value) => console.log(label + ' ' + JSON.stringify(value));
(async () => {
  print('device id', await plugins.Device.getId());
  print('device info', await plugins.Device.getInfo());
  print('device language', await plugins.Device.getLanguageTag());
  print('device battery', await plugins.Device.getBatteryInfo());
  await plugins.StatusBar.hide();
  await plugins.StatusBar.setStyle({style: 'DARK'});
  print('status bar', await plugins.StatusBar.getInfo());
})().catch(error => console.log('page failed ' + error.message));
</script>)";

class DevicePluginsEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in the helper only returns from the helper itself; the wrapper ends
        // SetUp too, and GoogleTest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(
            testing_support::prepareForAppRun(package, NATIVE_BRIDGE_SCRIPT, "com.tidewell.test.device"));
        package.writeConfig(R"({"appId": "com.tidewell.test.device", "webDir": "public",
            "loggingBehavior": "production", "packageClassList": ["DevicePlugin", "StatusBarPlugin"]})");
        package.write("public/index.html", page);
    }

    std::unique_ptr<AppRun> launch()
    {
        return std::make_unique<AppRun>(APP_EXECUTABLE, package.resources().parent_path(), data.path(), applicationId);
    }

    // The JSON the page printed after the label, as an object.
    static keelson::JSObject printed(AppRun& app, const std::string& label)
    {
        const std::string marker = "[log] - " + label + " ";
        auto end = app.waitForLine({marker});
        // ASSERT macros need a void function, so a timeout is recorded here and an empty object
        // returned, on which the caller's field checks fail as well.
        EXPECT_TRUE(end) << app.output();
        if (!end)
            return {};
        // Searching backwards from the end of the matched line keeps output that arrived later out
        // of the result. The length stops one short of that end to drop the line break.
        const std::size_t start = app.output().rfind(marker, *end) + marker.size();
        auto parsed = keelson::parseJSON(app.output().substr(start, *end - 1 - start));
        const auto* object = parsed ? parsed->as<keelson::JSObject>() : nullptr;
        EXPECT_TRUE(object) << app.output();
        return object ? *object : keelson::JSObject{};
    }

    static std::string text(const keelson::JSObject& object, const std::string& key)
    {
        const keelson::JSValue* value = object.find(key);
        const std::string* found = value ? value->as<std::string>() : nullptr;
        return found ? *found : "<none>";
    }

    static double number(const keelson::JSObject& object, const std::string& key)
    {
        const keelson::JSValue* value = object.find(key);
        // -1 stands for a missing or non-numeric field and lies below every lower bound the test
        // checks.
        return value ? value->numericValue().value_or(-1) : -1;
    }

    // The process id keeps test processes running at the same time apart: process 4242 gets a name
    // ending in ".p4242".
    const std::string applicationId = "com.tidewell.test.e2e.device.p" + std::to_string(getpid());
    testing_support::InstancePackage package;
    testing_support::TemporaryDirectory data;
};

TEST_F(DevicePluginsEndToEnd, APageAwaitsDeviceAndStatusBarCallsAndGetsTheMachinesAnswers)
{
    std::string identifier;
    {
        auto app = launch();
        identifier = text(printed(*app, "device id"), "identifier");
        EXPECT_TRUE(g_uuid_string_is_valid(identifier.c_str())) << identifier;

        auto info = printed(*app, "device info");
        EXPECT_EQ(text(info, "platform"), "linux");
        EXPECT_EQ(text(info, "operatingSystem"), "linux");
        EXPECT_EQ(text(info, "osVersion"), platform::operatingSystemVersion());
        EXPECT_EQ(text(info, "name"), g_get_host_name());
        EXPECT_NE(text(info, "model"), "<none>");
        EXPECT_NE(text(info, "manufacturer"), "<none>");
        EXPECT_TRUE(info.find("isVirtual") && info.find("isVirtual")->is<bool>());
        EXPECT_GT(number(info, "memUsed"), 1 << 20) << "a web view takes more than a megabyte";
        EXPECT_GT(number(info, "diskFree"), 0);
        EXPECT_EQ(number(info, "realDiskFree"), number(info, "diskFree"));

        const std::string tag = text(printed(*app, "device language"), "value");
        // The whole string has to match: "en", "en-US" and "es-419" pass, while "en_US" and "C" do
        // not.
        EXPECT_TRUE(std::regex_match(tag, std::regex("[a-z]{2,3}(-([A-Z]{2}|[0-9]{3}))?"))) << tag;

        auto battery = printed(*app, "device battery");
        EXPECT_GE(number(battery, "batteryLevel"), 0);
        EXPECT_LE(number(battery, "batteryLevel"), 1);
        EXPECT_TRUE(battery.find("isCharging") && battery.find("isCharging")->is<bool>());

        auto bar = printed(*app, "status bar");
        EXPECT_EQ(bar.find("visible") ? *bar.find("visible") : keelson::JSValue(), keelson::JSValue(false));
        EXPECT_EQ(text(bar, "style"), "DARK");
        EXPECT_EQ(app->output().find("page failed"), std::string::npos) << app->output();
        // The first process has to end before the second starts over the same data directory.
        EXPECT_EQ(app->terminate(), 0) << app->output();
    }
    {
        auto app = launch();
        EXPECT_EQ(text(printed(*app, "device id"), "identifier"), identifier) << "the same on the next launch";
        EXPECT_EQ(app->terminate(), 0) << app->output();
    }
}

} // namespace
