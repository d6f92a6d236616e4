/*
 * Checks how DataContainer picks the app's data folder and creates the folders below it. The root
 * comes from a configured path, else KEELSON_DATA_DIR, else the XDG data home plus the bundle
 * identifier, and the tests change these sources and ask again. The configured path, the package
 * and the environment belong to the whole process, so the fixture sets them before each test and
 * puts them back afterwards. Folders are then examined on disk for existence and mode.
 */
#include "Platform/App/AppPackage.h"
#include "Platform/App/DataContainer.h"
#include "tests/support/ClearedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

using platform::DataContainer;
namespace fs = std::filesystem;

namespace {

// A package whose Info.json names the bundle "com.example.container", a clean
// environment, and a folder to put data homes in. Puts everything back afterwards.
class ContainerTest : public testing::Test {
protected:
    // Info.json is on disk before the package is configured, so the identifier can be found
    // whenever it is read. Passing nullopt clears any configured root.
    void SetUp() override
    {
        fs::create_directories(package_.path() / "Resources");
        std::ofstream(package_.path() / "Resources" / "Info.json")
            << R"({"CFBundleIdentifier": "com.example.container"})";
        platform::AppPackage::configure(package_.path());
        DataContainer::configure(std::nullopt);
    }
    // This runs before the fixture's members are destroyed, so the package no longer points at the
    // temporary folder when that folder is removed.
    void TearDown() override
    {
        DataContainer::configure(std::nullopt);
        platform::AppPackage::configure(fs::read_symlink("/proc/self/exe").parent_path());
    }

    fs::path scratch() const { return scratch_.path(); }

    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison
    // with 0700 also fails on a stray special bit.
    static unsigned modeOf(const fs::path& folder)
    {
        struct stat status {};
        EXPECT_EQ(::stat(folder.c_str(), &status), 0) << folder;
        return status.st_mode & 07777;
    }

private:
    // Both variables influence the root, so values from the environment of whoever runs the tests
    // would change the results.
    testing_support::ClearedEnvironment cleared_{"KEELSON_DATA_DIR", "XDG_DATA_HOME"};
    testing_support::TemporaryDirectory package_;
    testing_support::TemporaryDirectory scratch_;
};

std::string executableName() { return fs::read_symlink("/proc/self/exe").filename().string(); }

} // namespace

TEST_F(ContainerTest, LivesUnderXdgDataHomeNamedByTheBundleIdentifier)
{
    // The data-home folder does not exist yet, so root() has to create the missing parent as well.
    g_setenv("XDG_DATA_HOME", (scratch() / "data-home").c_str(), TRUE);
    fs::path expected = scratch() / "data-home" / "com.example.container";
    EXPECT_EQ(DataContainer::root(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(modeOf(expected), 0700u);
}

TEST_F(ContainerTest, TheOptionWinsOverTheVariableWhichWinsOverXdg)
{
    g_setenv("XDG_DATA_HOME", (scratch() / "data-home").c_str(), TRUE);
    g_setenv("KEELSON_DATA_DIR", (scratch() / "from-variable").c_str(), TRUE);
    EXPECT_EQ(DataContainer::root(), scratch() / "from-variable");

    DataContainer::configure(scratch() / "from-option");
    EXPECT_EQ(DataContainer::root(), scratch() / "from-option");
    EXPECT_EQ(DataContainer::documentsDirectory(), scratch() / "from-option" / "Documents");

    // Dropping the option brings the variable back, and unsetting that brings XDG back, so the
    // root has to be worked out anew on each call and not remembered.
    DataContainer::configure(std::nullopt);
    EXPECT_EQ(DataContainer::root(), scratch() / "from-variable");
    g_unsetenv("KEELSON_DATA_DIR");
    EXPECT_EQ(DataContainer::root(), scratch() / "data-home" / "com.example.container");
    EXPECT_FALSE(fs::exists(scratch() / "data-home" / "from-option"));
}

TEST_F(ContainerTest, DefaultRootFallsBackToTheHomeFolderAndTheExecutableName)
{
    // The fixture has cleared XDG_DATA_HOME, so this is the fallback of the XDG base directory
    // rules.
    fs::path homeData = fs::path(g_get_home_dir()) / ".local" / "share";
    EXPECT_EQ(DataContainer::defaultRoot("com.example.container"), homeData / "com.example.container");
    // A relative XDG_DATA_HOME is not a base directory.
    g_setenv("XDG_DATA_HOME", "relative/data", TRUE);
    EXPECT_EQ(DataContainer::defaultRoot("com.example.container"), homeData / "com.example.container");
    g_setenv("XDG_DATA_HOME", "", TRUE);
    EXPECT_EQ(DataContainer::defaultRoot("com.example.container"), homeData / "com.example.container");

    g_setenv("XDG_DATA_HOME", scratch().c_str(), TRUE);
    // None of these can serve as one folder name below the base: the empty one and "." would be
    // the base itself, ".." its parent, and the slash would nest two folders.
    for (std::string identifier : {"", ".", "..", "com/example"})
        EXPECT_EQ(DataContainer::defaultRoot(identifier), scratch() / executableName()) << identifier;
}

TEST_F(ContainerTest, MakesEachFolderPrivateOnFirstUse)
{
    fs::path root = scratch() / "parent" / "container";
    DataContainer::configure(root);
    // The four calls run while the map is being built, so every folder should exist before the
    // loop begins.
    const std::map<fs::path, fs::path> folders = {
        {DataContainer::libraryDirectory(), root / "Library"},
        {DataContainer::cachesDirectory(), root / "Library" / "Caches"},
        {DataContainer::preferencesDirectory(), root / "Library" / "Preferences"},
        {DataContainer::documentsDirectory(), root / "Documents"},
    };
    for (const auto& [returned, expected] : folders) {
        EXPECT_EQ(returned, expected);
        EXPECT_TRUE(fs::is_directory(expected)) << expected;
        EXPECT_EQ(modeOf(expected), 0700u) << expected;
    }
    EXPECT_EQ(modeOf(root), 0700u);

    // A folder removed meanwhile comes back when asked for.
    fs::remove_all(root / "Library");
    // The whole Library folder is gone, so both it and Caches have to be made again.
    EXPECT_TRUE(fs::is_directory(DataContainer::cachesDirectory()));
}

TEST_F(ContainerTest, ConfiguredRootsAreAbsoluteAndNormal)
{
    // The empty last part adds a trailing slash. Normalising has to remove that as well as the
    // "a/..", although no folder "a" exists.
    DataContainer::configure(scratch() / "a" / ".." / "b" / "");
    EXPECT_EQ(DataContainer::root(), scratch() / "b");

    fs::path previous = fs::current_path();
    // The working directory is changed back before root() is asked, so the relative path must have
    // been resolved in configure().
    fs::current_path(scratch());
    DataContainer::configure(fs::path("relative"));
    fs::current_path(previous);
    EXPECT_EQ(DataContainer::root(), scratch() / "relative");
}

TEST_F(ContainerTest, AFolderThatCannotBeMadeIsReportedAndStillReturned)
{
    // A regular file stands where the root should be, so no folder can be created at or below it.
    std::ofstream(scratch() / "occupied") << "a file, not a folder";
    DataContainer::configure(scratch() / "occupied");
    testing::internal::CaptureStderr();
    fs::path documents = DataContainer::documentsDirectory();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(documents, scratch() / "occupied" / "Documents");
    EXPECT_NE(errors.find("occupied"), std::string::npos) << errors;
}
