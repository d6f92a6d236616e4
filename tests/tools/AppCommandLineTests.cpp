// The App executable run as a person runs it, on the paths that must end it with a
// reason rather than a blank window or an abort: bad packages checked with --check,
// bad options and folders refused. No display is offered: none of these opens a
// window, and the good package passes --check without one.

#include "tests/support/ClearedEnvironment.h"
#include "tests/support/FileWriting.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing_support::writeFile;

namespace {

// The App's own package as the build made it: the executable's folder.
const fs::path builtPackage = fs::path(APP_PROGRAM).parent_path();

// Gives each test its own copy of the built package, so a test can break the copy while the built
// one stays whole for the others.
class AppCommandLineTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The package folder has to exist first: fs::copy creates the Resources folder itself but
        // not the parents above it.
        fs::create_directories(package());
        fs::copy(builtPackage / "Resources", resources(), fs::copy_options::recursive);
        // SetUp runs after the members are built, so these two values are set once
        // ClearedEnvironment has dealt with the same names. The data folder lies in the test's
        // temporary folder.
        g_setenv("KEELSON_DATA_DIR", (folder.path() / "data").c_str(), TRUE);
        g_setenv("KEELSON_KEYCHAIN", "file", TRUE);
    }

    fs::path package() const { return folder.path() / "package"; }
    fs::path resources() const { return package() / "Resources"; }

    // The program's own path is the first word; each argument follows as a word of its own.
    testing_support::ProgramRun runApp(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> words{APP_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return testing_support::runProgram(words);
    }

    // Checks the test's copy, not the built package, so it sees what the test has changed under
    // resources().
    testing_support::ProgramRun checkPackage() { return runApp({"--check", "--package", package().string()}); }

    // No display: the paths under test end before any window would open.
    testing_support::ClearedEnvironment environment{"DISPLAY", "WAYLAND_DISPLAY", "KEELSON_DATA_DIR",
                                                    "KEELSON_KEYCHAIN"};
    testing_support::TemporaryDirectory folder;
};

TEST_F(AppCommandLineTest, TheBuiltPackagePassesTheCheckNamedEitherWay)
{
    // Both the package folder and its Resources folder are accepted. The last spelling ends in a
    // slash, which leaves the path's filename() empty, so recognising the folder by its last
    // component alone would miss it.
    for (const fs::path& named : {builtPackage, package(), resources(), fs::path(resources().string() + "/")}) {
        SCOPED_TRACE(named);
        auto run = runApp({"--check", "--package", named.string()});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_THAT(run.out, StartsWith("OK: "));
        EXPECT_THAT(run.err, IsEmpty());
    }
    // Without --package the package is the executable's folder.
    auto run = runApp({"--check"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
}

struct BrokenPackage {
    const char* name;
    // Receives the Resources folder of the test's copy, not the package folder above it.
    std::function<void(const fs::path& resources)> breakIt;
    const char* line; // a line of standard error holds this
};

// Replaces the whole configuration, with the settings pasted in as JSON text. The updater's plugin
// is listed, so a case using this is not also reported for a section whose plugin is unlisted.
void setUpdaterSettings(const fs::path& resources, const std::string& settings)
{
    writeFile(resources / "keelson.config.json",
              R"({"packageClassList": ["KeelsonUpdaterPlugin", "SplashScreenPlugin"],
                  "plugins": {"KeelsonUpdater": )" +
                  settings + "}}");
}

// GoogleTest finds this by the argument's type and prints the case's name in place of the struct's
// raw bytes.
void PrintTo(const BrokenPackage& broken, std::ostream* out) { *out << broken.name; }

class BrokenPackageCheck : public AppCommandLineTest, public testing::WithParamInterface<BrokenPackage> {};

// A broken package ends with status 1, apart from the 2 of a mistyped command line. The expected
// text need only occur somewhere in standard error, but standard output must stay empty, so no
// "OK: " line can come with a failure.
TEST_P(BrokenPackageCheck, NamesTheProblemAndFails)
{
    GetParam().breakIt(resources());
    auto run = checkPackage();
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr(GetParam().line));
    EXPECT_THAT(run.out, IsEmpty());
}

// The cases tell apart a file that is gone, one that does not parse and one that parses to the
// wrong kind: "[]" is valid JSON and so gets a message other than that of the empty file. The
// lambda at the end makes each name part of the test's name, so names must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    AppCheck, BrokenPackageCheck,
    testing::Values(
        BrokenPackage{"NoConfiguration", [](const fs::path& r) { fs::remove(r / "keelson.config.json"); },
                      "keelson.config.json is missing: the app would run on the defaults, with its live updater off"},
        BrokenPackage{"EmptyConfiguration", [](const fs::path& r) { writeFile(r / "keelson.config.json", ""); },
                      "keelson.config.json is no valid JSON"},
        BrokenPackage{"UnparsableConfiguration",
                      [](const fs::path& r) { writeFile(r / "keelson.config.json", R"({"plugins": {)"); },
                      "keelson.config.json is no valid JSON"},
        BrokenPackage{"ConfigurationOfNoObject", [](const fs::path& r) { writeFile(r / "keelson.config.json", "[]"); },
                      "keelson.config.json holds no JSON object"},
        BrokenPackage{"RuntimeSettingOfTheWrongKind",
                      [](const fs::path& r) { writeFile(r / "keelson.config.json", R"({"server": {"url": 8765}})"); },
                      "keelson.config.json: server.url must be a text"},
        BrokenPackage{"UpdaterSettingOfTheWrongKind",
                      [](const fs::path& r) { setUpdaterSettings(r, R"({"autoUpdate": "yes"})"); },
                      "plugins.KeelsonUpdater.autoUpdate must be true or false"},
        BrokenPackage{"UpdaterTimeoutWithAFraction",
                      [](const fs::path& r) { setUpdaterSettings(r, R"({"appReadyTimeout": 2.5})"); },
                      "plugins.KeelsonUpdater.appReadyTimeout must be a whole number"},
        BrokenPackage{"MisspeltUpdaterSetting",
                      [](const fs::path& r) { setUpdaterSettings(r, R"({"autoUpdat": true})"); },
                      "plugins.KeelsonUpdater.autoUpdat is no setting of KeelsonUpdater"},
        BrokenPackage{"UpdaterSectionOfAnUnlistedPlugin",
                      [](const fs::path& r) {
                          // Written directly because setUpdaterSettings() lists the plugin, which
                          // is just what this case must leave out.
                          writeFile(r / "keelson.config.json",
                                    R"({"packageClassList": [], "plugins": {"KeelsonUpdater": {"autoUpdate": true}}})");
                      },
                      "plugins.KeelsonUpdater is set, but packageClassList does not list KeelsonUpdaterPlugin"},
        BrokenPackage{"UnknownPluginClass",
                      [](const fs::path& r) {
                          // One letter short of KeelsonUpdaterPlugin, and with no plugins section,
                          // so the class name is what is left to complain about.
                          writeFile(r / "keelson.config.json", R"({"packageClassList": ["KeelsonUpdaterPlugn"]})");
                      },
                      "packageClassList names \"KeelsonUpdaterPlugn\", a plugin class this build does not have"},
        BrokenPackage{"SplashColourOfTheWrongKind",
                      [](const fs::path& r) {
                          // The plugin is listed, and the colour is a number where a text is
                          // expected.
                          writeFile(r / "keelson.config.json",
                                    R"({"packageClassList": ["SplashScreenPlugin"],
                                        "plugins": {"SplashScreen": {"backgroundColor": 1052718}}})");
                      },
                      "plugins.SplashScreen.backgroundColor must be a text"},
        BrokenPackage{"NoInfoPlist", [](const fs::path& r) { fs::remove(r / "Info.json"); },
                      "Info.json is missing: it names the app's id"},
        BrokenPackage{"UnparsableInfoPlist", [](const fs::path& r) { writeFile(r / "Info.json", "{"); },
                      "Info.json is no property list: "},
        BrokenPackage{
            "InvalidApplicationId",
            [](const fs::path& r) {
                // The space makes the id invalid. The view-controller class is given in its right
                // spelling, so that the id is the fault.
                writeFile(
                    r / "Info.json",
                    R"({"CFBundleIdentifier": "my game", "AppRootViewControllerClass": "AppBridgeViewController"})");
            },
            "CFBundleIdentifier \"my game\" is no valid application id"},
        BrokenPackage{"UnknownRootViewController",
                      [](const fs::path& r) {
                          // One "l" short of AppBridgeViewController, the name the case above
                          // uses.
                          writeFile(r / "Info.json", R"({"AppRootViewControllerClass": "AppBridgeViewControler"})");
                      },
                      "AppRootViewControllerClass names \"AppBridgeViewControler\", a view-controller class this "
                      "build does not have"},
        BrokenPackage{"NoWebFolder", [](const fs::path& r) { fs::remove_all(r / "public"); },
                      "public is missing: the web folder holds the game"},
        BrokenPackage{"NoStartPage", [](const fs::path& r) { fs::remove(r / "public" / "index.html"); },
                      "index.html is missing: the game's start page"},
        BrokenPackage{"NoBridgeScript", [](const fs::path& r) { fs::remove(r / "native-bridge.js"); },
                      "native-bridge.js is missing"}),
    [](const testing::TestParamInfo<BrokenPackage>& info) { return std::string(info.param.name); });

// Shows that the check goes on after its first finding: two missing entries and two settings of
// the wrong kind are reported in a single run.
TEST_F(AppCommandLineTest, EveryProblemOfAPackageIsALineOfItsOwn)
{
    fs::remove(resources() / "Info.json");
    fs::remove_all(resources() / "public");
    setUpdaterSettings(resources(), R"({"autoUpdate": 1, "updateUrl": false})");
    auto run = checkPackage();
    EXPECT_EQ(run.exitStatus, 1);
    for (const char* line :
         {"Info.json is missing", "autoUpdate must be true or false", "updateUrl must be a text", "public is missing"})
        EXPECT_THAT(run.err, HasSubstr(line));
    // Exactly four lines: index.html went with the public folder, yet gets no line of its own. A
    // new message about this package would have to change the count.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 4) << run.err;
}

// A command line that must be refused, with the status and the reason expected of it.
struct BadLaunch {
    const char* name;
    std::vector<std::string> arguments; // PACKAGE and FOLDER stand for the fixture's package and folder
    // 2 when the command line itself is wrong, which also prints the usage; 1 when the options are
    // well formed but a folder they name will not do.
    int exitStatus;
    const char* line;
};

void PrintTo(const BadLaunch& launch, std::ostream* out) { *out << launch.name; }

class BadLaunchRun : public AppCommandLineTest, public testing::WithParamInterface<BadLaunch> {};

// Runs one refused command line, with the placeholders filled in both in the arguments and in the
// expected message, since messages quote the real paths.
TEST_P(BadLaunchRun, EndsWithTheReason)
{
    // Made for every case, though only those that need a file where a folder belongs refer to it.
    writeFile(folder.path() / "a-file", "");
    // With the temporary folder at /tmp/x, "FOLDER/a-file/data" becomes "/tmp/x/a-file/data". The
    // match is case-sensitive, so the option --package is left alone. Each search starts again
    // from the front of the text, so the temporary folder's path must contain neither placeholder,
    // or the loop would not end.
    auto placed = [&](std::string text) {
        for (const auto& [name, place] : {std::pair{"PACKAGE", package()}, std::pair{"FOLDER", folder.path()}})
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
                text.replace(at, std::string_view(name).size(), place.string());
        return text;
    };
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments)
        arguments.push_back(placed(argument));
    auto run = runApp(arguments);
    EXPECT_EQ(run.exitStatus, GetParam().exitStatus) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr(placed(GetParam().line)));
    // Status 1 cases are not checked for the usage text, whether present or not.
    if (GetParam().exitStatus == 2)
        EXPECT_THAT(run.err, HasSubstr("Usage: "));
}

// FolderThatIsNoPackage relies on the built package having a public/sounds folder; without it the
// run would fail for a missing folder instead. DataFolderUnderAFile asks for a folder below a
// regular file, which the system refuses with "Not a directory".
INSTANTIATE_TEST_SUITE_P(
    AppLaunch, BadLaunchRun,
    testing::Values(
        BadLaunch{"MistypedOption",
                  {"--package", "PACKAGE", "--data-dri", "FOLDER/other"},
                  2,
                  "App: unknown option --data-dri"},
        BadLaunch{"UnknownShortOption", {"--package", "PACKAGE", "-d"}, 2, "App: unknown option -d"},
        BadLaunch{
            "UnknownJoinedOption", {"--package=PACKAGE", "--nonunique=yes"}, 2, "App: unknown option --nonunique=yes"},
        BadLaunch{"PackageWithoutFolder", {"--package"}, 2, "--package needs a folder"},
        BadLaunch{"ScreenshotWithoutFile", {"--package", "PACKAGE", "--screenshot"}, 2, "--screenshot needs a value"},
        BadLaunch{"PackageThatIsNotThere",
                  {"--package", "FOLDER/nowhere"},
                  1,
                  "App: --package FOLDER/nowhere: No such file or directory"},
        BadLaunch{"PackageThatIsAFile", {"--package", "FOLDER/a-file"}, 1, "a-file is no folder"},
        BadLaunch{"FolderThatIsNoPackage",
                  {"--package", "PACKAGE/Resources/public/sounds"},
                  1,
                  "holds neither Resources/ nor keelson.config.json; expected an app package (a folder holding "
                  "Resources/) or its Resources/ folder itself"},
        BadLaunch{"DataFolderUnderAFile",
                  {"--package", "PACKAGE", "--data-dir", "FOLDER/a-file/data"},
                  1,
                  "App: the data folder FOLDER/a-file/data cannot be written: FOLDER/a-file/data: Not a directory"}),
    [](const testing::TestParamInfo<BadLaunch>& info) { return std::string(info.param.name); });

// Guards against the refusal of unknown options catching valid ones: an option wrongly refused
// would end the run with status 2.
TEST_F(AppCommandLineTest, TheOptionsOfTheAppAndItsBackendAreTaken)
{
    // Values are given both joined with "=" and as the next word. The address is a plain argument,
    // and what follows "--" is no longer read as an option, so "--not-an-option" must not be
    // refused.
    auto run = runApp({"--check", "--package=" + package().string(), "--data-dir", (folder.path() / "d").string(),
                       "--non-unique", "--application-id", "com.example.game",
                       "--screenshot=" + (folder.path() / "s.png").string(), "--screenshot-delay", "2",
                       "keelson://localhost/level", "--", "--not-an-option"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.out, StartsWith("OK: "));

    // Help that was asked for goes to standard output with status 0, whereas the usage shown after
    // a mistake goes to standard error with status 2.
    for (const char* help : {"--help", "-h"}) {
        auto shown = runApp({help});
        EXPECT_EQ(shown.exitStatus, 0);
        EXPECT_THAT(shown.out, StartsWith("Usage: "));
        EXPECT_THAT(shown.out, HasSubstr("--check"));
    }
}

} // namespace
