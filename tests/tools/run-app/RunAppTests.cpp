// tools/run-app where nobody can see a window (no display, no session bus): it runs
// the app on a private X server, saves the window's picture and ends by itself.

#include "tests/support/ClearedEnvironment.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestZip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// run-app builds build/ of the source tree; a test in any other build folder would
// make it configure and build a second tree.
bool runAppBuildsThisTree() { return fs::equivalent(fs::path(RUN_APP_BUILD_DIR), fs::path(BUILD_DIR)); }

struct RunAppCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* announcement;
};

// The app's own --screenshot-delay comes last and wins, so each run is short. One run
// after the other: both build and write in the same folder.
const RunAppCase cases[] = {
    {"as built", {"--no-live-update", "--screenshot-delay=0.5"}, "No display"},
    {"with the live update", {"--screenshot-delay=0.5"}, "installs it the next time it goes to the background"},
};

TEST(RunAppWithoutDisplay, EndsByItselfOnceTheScreenshotIsSaved)
{
    if (!fs::exists(RUN_APP_BUILD_DIR) || !runAppBuildsThisTree())
        GTEST_SKIP() << "run-app builds " RUN_APP_BUILD_DIR ", not this build folder (" BUILD_DIR ")";
    testing_support::ClearedEnvironment noDisplay({"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
    const fs::path screenshot = fs::path(RUN_APP_BUILD_DIR) / "screenshot.png";

    for (const RunAppCase& runCase : cases) {
        SCOPED_TRACE(runCase.name);
        // A hung run is ended (its whole process group) and fails the test.
        std::vector<std::string> words = {"timeout", "--kill-after=5", "90", RUN_APP};
        words.insert(words.end(), runCase.arguments.begin(), runCase.arguments.end());
        const testing_support::ProgramRun run = testing_support::runProgram(words);

        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr(runCase.announcement));
        EXPECT_THAT(run.out, HasSubstr("platform: screenshot saved to " + screenshot.string()));
        ASSERT_TRUE(fs::is_regular_file(screenshot)) << "run-app removes the last one first";
        EXPECT_THAT(testing_support::readFileText(screenshot), StartsWith("\x89PNG\r\n"));
    }
}

} // namespace
