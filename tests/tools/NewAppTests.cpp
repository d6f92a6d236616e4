// keelson-bundle new-app against the real App: the package it makes of a web folder
// passes App --check as it is, carries the runtime's bridge script and every
// plugin, points the updater at a server when asked; and what it cannot make it
// refuses with the reason, leaving nothing behind.

#include "Platform/Store/PropertyValueJson.h"
#include "tests/support/FileWriting.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestZip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::readFileText;
using testing_support::writeFileText;

namespace {

// Fixture that gives each test its own scratch directory holding a two-file web folder. The tests
// run the real programs, then judge them by exit status, output and the files left on disk.
class NewApp : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(web / "js");
        writeFileText(web / "index.html", "<script src=js/game.js></script>");
        writeFileText(web / "js" / "game.js", "start();");
    }

    // The program goes in front of its arguments to form the full command line. The vector is
    // taken by value, so the insert leaves the caller's list unchanged.
    static testing_support::ProgramRun run(const std::string& program, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), program);
        return testing_support::runProgram(arguments);
    }

    // Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A file that
    // doesn't parse to a dictionary therefore fails the test but still returns, with an empty
    // dictionary.
    platform::PropertyDictionary json(const fs::path& file) const
    {
        auto read = platform::propertyValueFromJson(readFileText(file));
        EXPECT_TRUE(read && read->dictionary()) << file;
        return read && read->dictionary() ? *read->dictionary() : platform::PropertyDictionary{};
    }

    // Must stay declared before the two paths: members are initialised in declaration order, and
    // both are built from scratch.path().
    testing_support::TemporaryDirectory scratch;
    fs::path web = scratch.path() / "web";
    // SetUp creates neither "games" nor "tide", so new-app has to make the parent folder too, and
    // a refused run can be checked for having made neither.
    fs::path package = scratch.path() / "games" / "tide";
};

TEST_F(NewApp, ItsPackagePassesTheAppsCheckAndTalksToTheServerItNames)
{
    writeFileText(scratch.path() / "public.pem",
                  "-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n");
    writeFileText(scratch.path() / "icon.png", "not really a picture");
    // The server address ends in a slash on purpose; the updateUrl check below expects it to be
    // joined to "updates" without doubling that slash.
    const auto made = run(KEELSON_BUNDLE_PROGRAM,
                          {"new-app", web.string(), package.string(), "--app-id", "com.studio.tide", "--name",
                           "Tide Runner", "--version", "1.2.0", "--build", "7", "--icon",
                           (scratch.path() / "icon.png").string(), "--splash-color", "#203040", "--server",
                           "http://127.0.0.1:8765/", "--public-key", (scratch.path() / "public.pem").string()});
    // Fatal, since everything after it reads the package this run should have made.
    ASSERT_EQ(made.exitStatus, 0) << made.err;

    const auto checked = run(APP_PROGRAM, {"--check", "--package", package.string()});
    EXPECT_EQ(checked.exitStatus, 0) << checked.err;
    EXPECT_THAT(checked.out, HasSubstr("OK"));

    const fs::path resources = package / "Resources";
    EXPECT_EQ(readFileText(resources / "public" / "js" / "game.js"), "start();");
    EXPECT_EQ(readFileText(resources / "native-bridge.js"), readFileText(NATIVE_BRIDGE_SCRIPT));
    const platform::PropertyDictionary info = json(resources / "Info.json");
    EXPECT_EQ(info.at("CFBundleIdentifier"), platform::PropertyValue("com.studio.tide"));
    EXPECT_EQ(info.at("CFBundleDisplayName"), platform::PropertyValue("Tide Runner"));
    EXPECT_EQ(info.at("CFBundleShortVersionString"), platform::PropertyValue("1.2.0"));
    EXPECT_EQ(info.at("CFBundleVersion"), platform::PropertyValue("7"));

    const platform::PropertyDictionary config = json(resources / "keelson.config.json");
    const auto& classes = *config.at("packageClassList").array();
    // Contains ignores order and tolerates further entries, so a new plugin class doesn't break
    // this test, while dropping one of these does.
    for (const char* plugin : {"KeelsonUpdaterPlugin", "SplashScreenPlugin", "AppPlugin", "DevicePlugin",
                               "FilesystemPlugin", "StatusBarPlugin", "AttributionPlugin"})
        EXPECT_THAT(classes, testing::Contains(platform::PropertyValue(plugin)));
    const auto& plugins = *config.at("plugins").dictionary();
    const auto& updater = *plugins.at("KeelsonUpdater").dictionary();
    EXPECT_EQ(updater.at("autoUpdate"), platform::PropertyValue(true));
    EXPECT_EQ(updater.at("updateUrl"), platform::PropertyValue("http://127.0.0.1:8765/updates"));
    EXPECT_THAT(*updater.at("publicKey").string(), HasSubstr("BEGIN RSA PUBLIC KEY"));
    const auto& splash = *plugins.at("SplashScreen").dictionary();
    EXPECT_EQ(splash.at("backgroundColor"), platform::PropertyValue("#203040"));
    // The image value is resolved against Resources, and the file there must hold what was passed
    // as --icon. Plain text is enough, as only its content is compared.
    EXPECT_EQ(readFileText(resources / splash.at("image").string()->c_str()), "not really a picture");

    // Only the package is left in its folder.
    std::vector<std::string> left;
    // Lists the parent rather than the package, so a temporary file or folder left beside "tide"
    // would fail the exact match.
    for (const auto& entry : fs::directory_iterator(package.parent_path()))
        left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, testing::ElementsAre("tide"));
}

TEST_F(NewApp, WhatItCannotMakeItRefusesWithTheReasonAndLeavesNothing)
{
    // An existing target with a file in it; the last check of the test proves the refusal left
    // that file as it was.
    fs::create_directories(scratch.path() / "taken");
    writeFileText(scratch.path() / "taken" / "keep.txt", "mine");
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    };
    const std::string folder = web.string();
    const std::string target = package.string();
    const std::vector<std::string> named{"--app-id", "com.studio.tide", "--name", "Tide"};
    // Builds "new-app", the leading arguments, a valid id and name, then the extras: with({folder,
    // target}, {"--build", "7b"}) ends in --app-id com.studio.tide --name Tide --build 7b.
    const auto with = [&](std::vector<std::string> first, std::vector<std::string> more = {}) {
        first.insert(first.begin(), "new-app");
        first.insert(first.end(), named.begin(), named.end());
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    // Each case is meant to be refused for the reason beside it, a fragment of the error output.
    // The bad-id and missing-name cases are spelled out because with() always adds a valid id and
    // name. public.pem is not created in this test, yet the expected complaint is the absent
    // --server, so that must be reported rather than the missing file.
    const std::vector<Case> cases = {
        {with({scratch.path().string(), target}), "holds no index.html"},
        {with({folder, (scratch.path() / "taken").string()}), "already exists"},
        {{"new-app", folder, target, "--app-id", "tide", "--name", "Tide"}, "reverse-DNS id"},
        {{"new-app", folder, target, "--app-id", "com.studio.tide"}, "--name"},
        {with({folder, target}, {"--version", "latest"}), "bad version name"},
        {with({folder, target}, {"--splash-color", "navy"}), "#RRGGBB"},
        {with({folder, target}, {"--build", "7b"}), "whole number"},
        {with({folder, target}, {"--icon", (scratch.path() / "none.png").string()}), "is no file"},
        {with({folder, target}, {"--public-key", (scratch.path() / "public.pem").string()}), "goes with --server"},
        {with({folder, target}, {"--server", "ftp://example.com"}), "http or https URL"},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(testing::PrintToString(expected.arguments));
        const auto refused = run(KEELSON_BUNDLE_PROGRAM, expected.arguments);
        // Exactly 2, so a run that ends with another failure status doesn't pass as a refusal.
        EXPECT_EQ(refused.exitStatus, 2);
        EXPECT_THAT(refused.err, HasSubstr(expected.reason));
        // Checks "games", not just "tide", so even an empty parent folder counts as left behind.
        // The cases share one scratch directory, so a leftover from one also fails those after it.
        EXPECT_FALSE(fs::exists(package.parent_path()));
    }
    EXPECT_EQ(readFileText(scratch.path() / "taken" / "keep.txt"), "mine");
}

} // namespace
