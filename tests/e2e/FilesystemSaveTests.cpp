// A game's save file in the real App on WebKitGTK, across two launches over one
// data container: the page of the first launch finds no save, writes one through
// the Filesystem plugin and loads it back through the address the plugin gives;
// the page of the second launch reads the same save.

#include "tests/support/AppRun.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using testing_support::AppRun;

namespace {

// Prints what it found through the console plugin.
const std::string savingPage = R"(<!doctype html><title>save</title><body><script>
const files = window.Keelson.Plugins.Filesystem;
const save = { directory: 'Data', path: 'saves/slot 1.json', encoding: 'utf8' };
files.readFile(save)
  .then((found) => console.log('save found: ' + found.data))
  .catch((missing) => {
    console.log('no save yet: ' + missing.code);
    return files.writeFile({ ...save, data: '{"level":7}', recursive: true })
      .then((written) => fetch(written.uri))
      .then((response) => response.text())
      .then((served) => console.log('save written, served as: ' + served));
  })
  .catch((failure) => console.log('save failed: ' + failure.code + ' ' + failure.message));
</script>)";

class FilesystemSave : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(testing_support::prepareForAppRun(package, NATIVE_BRIDGE_SCRIPT, bundleIdentifier));
        package.writeConfig(R"({"appId": ")" + bundleIdentifier + R"(", "webDir": "public",
            "loggingBehavior": "production", "packageClassList": ["FilesystemPlugin"]})");
        package.write("public/index.html", savingPage);
    }

    std::unique_ptr<AppRun> launch()
    {
        return std::make_unique<AppRun>(APP_EXECUTABLE, package.resources().parent_path(), data.path(), applicationId);
    }

    const std::string bundleIdentifier = "com.tidewell.test.filesystem";
    const std::string applicationId = "com.tidewell.test.e2e.filesystem.p" + std::to_string(getpid());
    testing_support::InstancePackage package;
    testing_support::TemporaryDirectory data;
};

TEST_F(FilesystemSave, APageWritesASaveThatItsNextLaunchReadsBack)
{
    {
        auto app = launch();
        EXPECT_TRUE(app->waitForLine({"[log] - no save yet: NOT_FOUND"})) << app->output();
        EXPECT_TRUE(app->waitForLine({R"([log] - save written, served as: {"level":7})"})) << app->output();
        EXPECT_EQ(app->terminate(), 0) << app->output();
    }
    std::ifstream onDisk(data.path() / "Data/saves/slot 1.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(onDisk), {}), R"({"level":7})");
    {
        auto app = launch();
        EXPECT_TRUE(app->waitForLine({R"([log] - save found: {"level":7})"})) << app->output();
        EXPECT_EQ(app->output().find("no save yet"), std::string::npos) << app->output();
        EXPECT_EQ(app->terminate(), 0) << app->output();
    }
}

} // namespace
