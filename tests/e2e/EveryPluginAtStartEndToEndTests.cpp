// A page that awaits one method of every plugin the sample game's package lists, at
// start, in the real App on WebKitGTK: each call settles (Attribution's by its
// refusal), so the page gets through all of them instead of hanging on one.

#include "Platform/Store/PropertyValueJson.h"
#include "tests/support/AppRun.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestZip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

using testing_support::AppRun;

namespace {

// One call per plugin; the page prints what each settled with, then "all settled".
const std::string page = R"(<!doctype html><title>every plugin</title><body><script>
const plugins = window.Keelson.Plugins;
const calls = [
  ['KeelsonUpdater', () => plugins.KeelsonUpdater.current()],
  ['SplashScreen', () => plugins.SplashScreen.hide()],
  ['App', () => plugins.App.getInfo()],
  ['Device', () => plugins.Device.getLanguageCode()],
  ['Filesystem', () => plugins.Filesystem.writeFile({path: 'start.txt', directory: 'Data', data: 'hi', encoding: 'utf8'})],
  ['Haptics', () => plugins.Haptics.impact({style: 'LIGHT'})],
  ['Keyboard', () => plugins.Keyboard.getResizeMode()],
  ['StatusBar', () => plugins.StatusBar.hide()],
  ['SafeArea', () => plugins.SafeArea.getSafeAreaInsets()],
  ['Attribution', () => plugins.Attribution.getAttribution()],
];
(async () => {
  for (const [name, call] of calls) {
    try {
      await call();
      console.log('settled ' + name + ' resolved');
    } catch (error) {
      console.log('settled ' + name + ' rejected ' + error.code);
    }
  }
  console.log('all settled');
})();
</script>)";

TEST(EveryPluginAtStart, APageAwaitingEachPluginOfTheSampleGameGetsThroughAll)
{
    // The sample game's own list of plugins.
    const auto sample = platform::propertyValueFromJson(
        testing_support::readFileText(std::string(SAMPLE_RESOURCES) + "/keelson.config.json"));
    ASSERT_TRUE(sample && sample->dictionary());
    const std::string classes = *platform::jsonFromPropertyValue(sample->dictionary()->at("packageClassList"));

    testing_support::InstancePackage package;
    testing_support::TemporaryDirectory data;
    const std::string applicationId = "com.tidewell.test.e2e.every.p" + std::to_string(getpid());
    ASSERT_NO_FATAL_FAILURE(testing_support::prepareForAppRun(package, NATIVE_BRIDGE_SCRIPT, applicationId));
    package.writeConfig(R"({"appId": ")" + applicationId + R"(", "webDir": "public", "loggingBehavior": "production",
        "packageClassList": )" +
                        classes + "}");
    package.write("public/index.html", page);

    AppRun app(APP_EXECUTABLE, package.resources().parent_path(), data.path(), applicationId);
    EXPECT_TRUE(app.waitForLine({"all settled"})) << app.output();
    for (const char* plugin : {"KeelsonUpdater", "SplashScreen", "App", "Device", "Filesystem", "Haptics", "Keyboard",
                               "StatusBar", "SafeArea"})
        EXPECT_THAT(app.output(), testing::HasSubstr(std::string("settled ") + plugin + " resolved")) << plugin;
    EXPECT_THAT(app.output(), testing::HasSubstr("settled Attribution rejected UNAVAILABLE"));
    EXPECT_EQ(app.terminate(), 0) << app.output();
}

} // namespace
