// The app packages as they ship: App/Resources for the all-in-one build and, for the
// shared-library build, the same folder with App/ResourcesShared laid over it. Each
// is read the way the app reads it (the property list, the runtime's configuration,
// the updater's section) and started on the simulated device, which serves the game.

#include "App/AppRegistration.h"
#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/Instance/KELInstanceConfiguration.h"
#include "Keelson/Instance/KELInstanceDescriptor.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Keelson/Plugins/SplashScreen/SplashScreenPlugin.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Backend.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/App/InfoPlist.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Store/Keychain.h"
#include "Platform/Store/UserDefaults.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/HeadlessAppHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace keelson;
using platform::InfoPlist;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;
namespace Key = platform::InfoPlistKey;

namespace {

// Three steps up from this source file, through tests/unit and tests to the root, then down into
// App. The tests read the source tree itself, so it must be present where they run.
const fs::path appFolder = fs::path(__FILE__).parent_path().parent_path().parent_path() / "App";

// Binary mode keeps the bytes as they are on disk, which the comparison with served bodies needs.
// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file that does not parse fails the test here, and the caller goes on with an empty object, so
// the remaining checks still run.
JSValue readJson(const fs::path& file)
{
    auto parsed = parseJSON(readFile(file));
    EXPECT_TRUE(parsed) << file << ": " << parsed.error().message;
    return parsed ? *parsed : JSValue(JSObject{});
}

// The parameter of the suite: sharedLibrary decides whether the overlay is copied and which
// plugins are expected, and the last field is the value Info.json must hold.
struct Build {
    const char* name;
    bool sharedLibrary;
    const char* rootViewControllerClass;
};

// The names become part of the test names, so they must be unique and made of letters and digits.
const Build builds[] = {{"AllInOne", false, "AppBridgeViewController"},
                        {"SharedLibrary", true, "KELBridgeViewController"}};

// GoogleTest finds this function by its argument's type and uses it in messages; otherwise it
// would print the bytes of the struct.
void PrintTo(const Build& build, std::ostream* out) { *out << build.name; }

// The package the build assembles into Resources/: the app's resources, the
// runtime's native-bridge.js and, for the shared-library build, its own files over them.
void layOutPackage(const fs::path& resources, const Build& build)
{
    // Without overwrite_existing, fs::copy reports an error at the first file that is already
    // there, and the overlay consists of such files.
    constexpr auto overwrite = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::copy(appFolder / "Resources", resources, overwrite);
    fs::copy(appFolder.parent_path() / "Keelson" / "Resources" / "native-bridge.js", resources, overwrite);
    // This copy has to come last, so that the shared-library versions of Info.json and
    // keelson.config.json win over those copied first.
    if (build.sharedLibrary)
        fs::copy(appFolder / "ResourcesShared", resources, overwrite);
}

// Each test gets a freshly assembled package in its own host. Some tests only read it through
// package(), others launch the app over it.
class ShippedPackage : public testing::TestWithParam<Build> {
protected:
    static void SetUpTestSuite()
    {
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        // The shipped files name their view controller and plugins as text, so the classes must be
        // registered before a launch looks them up.
        app::registerClasses();
    }
    void SetUp() override
    {
        // The package must be complete before the test body reads or launches it.
        layOutPackage(resources(), GetParam());
        // The shipped class list loads the updater, which keeps its values where the app does.
        platform::UserDefaults::configureStandard(app.data.path() / "Library" / "Preferences" / "app.json");
        // Both stores are pointed into the host's data folder, so what a launch saves stays out of
        // any real preferences and keychain.
        platform::Keychain::configure(app.data.path() / "Library" / "Keychain");
    }
    // The destructor's body runs before the members are destroyed, so queued work still finds the
    // host alive. Draining any later would run it against a dead one.
    ~ShippedPackage() override { platform::MainLoop::drain(); }

    fs::path resources() const { return app.package.resources(); }
    // An AppPackage is opened at the folder that contains Resources, hence the parent. Every call
    // builds a new one, which reads the files as they are now.
    platform::AppPackage package() const { return platform::AppPackage(resources().parent_path()); }

    testing_support::HeadlessAppHost app;
};

// The keys of the updater's section, as the updater reads them.
const std::set<std::string> updaterKeys = {"disableJSLogging",
                                           "persistCustomId",
                                           "persistModifyUrl",
                                           "allowManualBundleError",
                                           "version",
                                           "autoDeleteFailed",
                                           "autoDeletePrevious",
                                           "keepUrlPathAfterReload",
                                           "directUpdate",
                                           "autoSplashscreen",
                                           "autoSplashscreenLoader",
                                           "autoSplashscreenTimeout",
                                           "updateUrl",
                                           "autoUpdate",
                                           "appReadyTimeout",
                                           "responseTimeout",
                                           "resetWhenUpdate",
                                           "shakeMenu",
                                           "periodCheckDelay",
                                           "publicKey",
                                           "appId",
                                           "statsUrl",
                                           "channelUrl",
                                           "defaultChannel",
                                           "allowModifyUrl"};

} // namespace

TEST_P(ShippedPackage, ThePropertyListReadsWithoutErrors)
{
    // Capturing starts before the package is opened, because complaints about the property list go
    // to the error stream while it is read.
    testing::internal::CaptureStderr();
    // Held in a variable of its own so that the reference to its property list below stays valid
    // for the whole test.
    auto readPackage = package();
    const InfoPlist& plist = readPackage.infoPlist();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(plist.string(Key::bundleIdentifier), "com.tidewell.app");
    EXPECT_EQ(plist.string(Key::bundleName), "App");
    EXPECT_EQ(plist.string(Key::bundleVersion), "1");
    EXPECT_EQ(plist.string(Key::shortVersion), "1.0.0");
    EXPECT_EQ(plist.string(Key::debug), "false");
    EXPECT_EQ(plist.boolean(Key::statusBarHidden), false);
    EXPECT_EQ(plist.string(Key::statusBarStyle), "UIStatusBarStyleDefault");
    EXPECT_EQ(plist.stringArray(Key::supportedOrientations),
              std::vector<std::string>{"UIInterfaceOrientationPortrait"});
    // The one value of this list that depends on the build.
    EXPECT_EQ(plist.string(Key::rootViewControllerClass), GetParam().rootViewControllerClass);
}

TEST_P(ShippedPackage, TheRuntimeReadsItsConfigurationWithoutWarnings)
{
    auto descriptor = KELInstanceDescriptor::makeDefault(package());
    EXPECT_EQ(descriptor->warnings, 0u) << "the web folder, keelson.config.json and config.xml are all there";
    // Made as a release build would make it, so the values below come from the shipped files and
    // not from debug settings.
    auto configuration = KELInstanceConfiguration::make(*descriptor, /*isDebug=*/false);

    EXPECT_TRUE(configuration->loggingEnabled()) << "the runtime logs in release builds too";
    EXPECT_FALSE(configuration->isWebDebuggable());
    EXPECT_FALSE(configuration->deployDisabled());
    EXPECT_EQ(configuration->localURL().absoluteString(), "keelson://localhost");
    // Equal URLs mean that no separate server address is configured.
    EXPECT_EQ(configuration->serverURL(), configuration->localURL()) << "the game comes from the package";
    EXPECT_EQ(fs::path(configuration->appLocation().path()), resources() / "public");
    // The identifier is kept in two files, keelson.config.json and Info.json, and this holds them
    // together.
    EXPECT_EQ(configuration->getString("appId"), package().infoPlist().string(Key::bundleIdentifier));
    EXPECT_EQ(configuration->getString("webDir"), "public");
}

TEST_P(ShippedPackage, TheUpdaterSectionKeepsTheAppAwayFromUpdateServers)
{
    auto configuration = KELInstanceConfiguration::make(*KELInstanceDescriptor::makeDefault(package()), false);
    auto updater = configuration->getPluginConfig("KeelsonUpdater");
    // With an empty section the loop over its keys would have nothing to check and would pass.
    ASSERT_FALSE(updater->isEmpty());

    // Catches a misspelt key, which the reads below would only show as a missing value.
    for (const auto& [key, value] : updater->getConfigJSON())
        EXPECT_TRUE(updaterKeys.count(key)) << "the updater reads no key \"" << key << "\"";

    // No server exists for the default package: no checks, no statistics, no channels.
    EXPECT_FALSE(updater->getBoolean("autoUpdate", true));
    // The fallback "unset" differs from the expected value, so a key missing from the file fails
    // instead of passing as configured.
    for (const char* key : {"updateUrl", "statsUrl", "channelUrl"})
        EXPECT_EQ(updater->getString(key, "unset"), "") << key;

    // The other keys hold the updater's own defaults, each of its own type (a read
    // with the opposite default shows a missing or mistyped key).
    const std::vector<std::pair<const char*, bool>> booleans = {{"directUpdate", false},
                                                                {"resetWhenUpdate", true},
                                                                {"autoDeleteFailed", true},
                                                                {"autoDeletePrevious", true},
                                                                {"keepUrlPathAfterReload", false},
                                                                {"autoSplashscreen", false},
                                                                {"autoSplashscreenLoader", false},
                                                                {"disableJSLogging", false},
                                                                {"persistCustomId", false},
                                                                {"persistModifyUrl", false},
                                                                {"allowModifyUrl", false},
                                                                {"allowManualBundleError", false},
                                                                {"shakeMenu", false}};
    // For example, resetWhenUpdate must be true and is read with the fallback false. Were the key
    // absent or a string, the read would give false and fail.
    for (const auto& [key, expected] : booleans)
        EXPECT_EQ(updater->getBoolean(key, !expected), expected) << key;
    const std::vector<std::pair<const char*, std::int64_t>> integers = {{"appReadyTimeout", 10000},
                                                                        {"responseTimeout", 20},
                                                                        {"periodCheckDelay", 0},
                                                                        {"autoSplashscreenTimeout", 10000}};
    // None of the expected numbers is negative, so -1 can only be the fallback of a missing or
    // mistyped key.
    for (const auto& [key, expected] : integers)
        EXPECT_EQ(updater->getInt(key, -1), expected) << key;
    for (const char* key : {"publicKey", "defaultChannel"})
        EXPECT_EQ(updater->getString(key, "unset"), "") << key;
}

TEST_P(ShippedPackage, StartsTheGameWithTheBuildsPluginsAndServesEveryFileOfIt)
{
    // The drain belongs inside the capture, since part of the start runs from the main loop and
    // prints there.
    std::string log = testing_support::printedBy([&] {
        app.launch();
        platform::MainLoop::drain();
    });
    EXPECT_THAT(log, HasSubstr("⚡️  Loading app at keelson://localhost...\n"));
    // The search respects case, which is why both spellings of "error" are listed.
    for (const char* trouble : {"ERROR", "Error", "Unable", "WARNING"})
        EXPECT_THAT(log, Not(HasSubstr(trouble)));
    EXPECT_EQ(app.webView().url(), "keelson://localhost");

    // The all-in-one build's view controller registers the orientation plugin itself;
    // the shared-library build has the runtime load it from the class list.
    auto bridge = app.controller->keelsonBridge();
    ASSERT_TRUE(bridge);
    // The lookup goes by class name, so it finds the plugin only where the class list loaded it.
    // The expected result is therefore just the sharedLibrary flag.
    EXPECT_EQ(bridge->plugin("OrientationPlugin") != nullptr, GetParam().sharedLibrary);
    EXPECT_EQ(bridge->plugin("jsb"), nullptr) << "the configuration plugin is never a listed class";

    const fs::path web = resources() / "public";
    // The values are fragments, not whole types: "javascript" accepts both text/javascript and
    // application/javascript, and "audio/" any sound type.
    const std::map<std::string, std::string> typeByExtension = {
        {".html", "text/html"}, {".css", "text/css"}, {".js", "javascript"}, {".wav", "audio/"}};
    int served = 0;
    // Walking the folder instead of keeping a list of names brings files added to the game later
    // under the same check.
    for (const auto& entry : fs::recursive_directory_iterator(web)) {
        if (!entry.is_regular_file())
            continue;
        // A file public/sounds/a.wav would be requested as "/sounds/a.wav"; generic_string() gives
        // forward slashes on Windows too.
        const std::string path = "/" + fs::relative(entry.path(), web).generic_string();
        auto task = app.request(path);
        ASSERT_TRUE(task->isComplete()) << path;
        auto response = task->response();
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->statusCode, 200) << path;
        auto bytes = task->body();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), readFile(entry.path())) << path;
        auto type = typeByExtension.find(entry.path().extension().string());
        // A file with an extension outside the table is still checked for its status and its
        // bytes, only not for its type.
        if (type != typeByExtension.end()) {
            // Media files go out as plain answers, which carry their type themselves.
            auto servedType = response->isPlain ? response->mimeType : response->headers["Content-Type"];
            EXPECT_THAT(servedType, HasSubstr(type->second)) << path;
        }
        ++served;
    }
    // A lower bound, so that an empty or half-copied folder cannot pass by giving the loop nothing
    // to do.
    EXPECT_GE(served, 6) << "the page, its style, its scripts and its sound";
}

TEST_P(ShippedPackage, TheSplashScreenCoversTheGameWithItsColourAndAPictureOfThePackage)
{
    std::string log = testing_support::printedBy([&] {
        app.launch();
        platform::MainLoop::drain();
    });
    EXPECT_THAT(log, Not(HasSubstr("SplashScreenPlugin -"))) << "its section reads without complaint";
    auto plugin =
        std::dynamic_pointer_cast<SplashScreenPlugin>(app.controller->keelsonBridge()->plugin("SplashScreen"));
    ASSERT_TRUE(plugin) << "listed in packageClassList";
    const auto& appearance = plugin->appearance();
    // Compared with a default-constructed appearance, so this fails if the configured colour was
    // missing or not understood.
    EXPECT_NE(appearance.backgroundColor, platform::CoverAppearance{}.backgroundColor) << "a colour of its own";
    ASSERT_FALSE(appearance.image.empty());
    EXPECT_EQ(appearance.image.parent_path(), resources());
    // The first eight bytes are the PNG signature. An image path that leads nowhere would read as
    // empty text and fail here as well.
    EXPECT_EQ(readFile(appearance.image).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The generator turns the build into the last part of the test name, as in
// Builds/ShippedPackage.ThePropertyListReadsWithoutErrors/AllInOne.
INSTANTIATE_TEST_SUITE_P(Builds, ShippedPackage, testing::ValuesIn(builds),
                         [](const testing::TestParamInfo<Build>& info) { return info.param.name; });

TEST(ShippedPackages, TheSharedLibraryBuildDiffersOnlyInItsRootControllerAndClassList)
{
    // Its folder only replaces files of the all-in-one package, never adds one.
    for (const auto& entry : fs::recursive_directory_iterator(appFolder / "ResourcesShared"))
        EXPECT_TRUE(fs::exists(appFolder / "Resources" / fs::relative(entry.path(), appFolder / "ResourcesShared")))
            << entry.path();

    // Works on a copy, so the parsed files stay whole. The value must be an object, which the
    // assertion in the loop below makes sure of first.
    auto withoutKey = [](const JSValue& value, const std::string& key) {
        JSObject object = *value.as<JSObject>();
        object.remove(key);
        return JSValue(object);
    };
    // Each file is paired with the single key in which the builds may differ. A setting changed in
    // one folder must be changed in the other too, or the comparison fails.
    for (const auto& [file, differingKey] : std::vector<std::pair<std::string, std::string>>{
             {"Info.json", Key::rootViewControllerClass}, {"keelson.config.json", "packageClassList"}}) {
        JSValue allInOne = readJson(appFolder / "Resources" / file);
        JSValue shared = readJson(appFolder / "ResourcesShared" / file);
        ASSERT_TRUE(allInOne.as<JSObject>() && shared.as<JSObject>()) << file;
        EXPECT_EQ(withoutKey(shared, differingKey), withoutKey(allInOne, differingKey))
            << file << " of the two builds went apart";
    }

    // The runtime reads the list as a set of names.
    auto classList = [](const fs::path& config) {
        // In a set, the order of the names and any repetition do not count as a difference.
        std::set<std::string> names;
        JSValue value = readJson(config);
        // A missing key and a root that is no object both end as a null pointer, which leads to
        // one clear failure message below.
        const JSValue* list = value.as<JSObject>() ? value.as<JSObject>()->find("packageClassList") : nullptr;
        const JSArray* entries = list ? list->as<JSArray>() : nullptr;
        EXPECT_TRUE(entries) << config << ": no list of class names";
        // A missing list has already been reported, so it is treated as empty here and the
        // function still returns.
        for (const auto& name : entries ? *entries : JSArray{}) {
            // An entry that is not text is reported and then left out, so the remaining names are
            // still compared.
            EXPECT_TRUE(name.as<std::string>()) << config << ": a class name that is no text";
            if (name.as<std::string>())
                names.insert(*name.as<std::string>());
        }
        return names;
    };
    auto allInOne = classList(appFolder / "Resources" / "keelson.config.json");
    auto shared = classList(appFolder / "ResourcesShared" / "keelson.config.json");
    EXPECT_EQ(allInOne.count("OrientationPlugin"), 0u) << "its view controller registers the instance";
    EXPECT_EQ(shared.count("OrientationPlugin"), 1u);
    // The sum is zero only if neither build lists the class.
    EXPECT_EQ(allInOne.count("JsbPlugin") + shared.count("JsbPlugin"), 0u);
    // With the one permitted extra name taken out, the two sets must match exactly.
    shared.erase("OrientationPlugin");
    EXPECT_EQ(shared, allInOne) << "otherwise the same classes";
}

TEST(ShippedPackages, ThePageLoadsOnlyFilesOfItsOwnBundle)
{
    const fs::path web = appFolder / "Resources" / "public";
    const std::string page = readFile(web / "index.html");
    // Sees attribute values in double quotes only. The pattern itself contains a parenthesis
    // followed by a quote, so the raw string needs its own delimiter, here "re".
    const std::regex reference(R"re((?:src|href)="([^"]+)")re");
    int references = 0;
    for (auto match = std::sregex_iterator(page.begin(), page.end(), reference); match != std::sregex_iterator();
         ++match) {
        const std::string target = (*match)[1];
        // Two slashes occur in a full address as well as in one that leaves out the scheme, so
        // both forms are refused.
        EXPECT_EQ(target.find("//"), std::string::npos) << target << ": no network, no other origin";
        // The target is joined to the web folder as it stands. One that begins with a slash would
        // replace the folder in the join, and one with a query would name no file, so the page has
        // to use plain relative paths.
        EXPECT_TRUE(fs::is_regular_file(web / target)) << target;
        ++references;
    }
    EXPECT_GE(references, 5) << "the stylesheet and the four scripts";

    // The sound the page fetches is a file of the bundle, a WAV file indeed.
    const std::string game = readFile(web / "game.js");
    std::smatch sound;
    // Takes the first .wav name in single quotes; any further sound in game.js is not looked at
    // here.
    ASSERT_TRUE(std::regex_search(game, sound, std::regex(R"('([\w/.-]+\.wav)')"))) << "game.js names no sound";
    const std::string wav = readFile(web / sound[1].str());
    // A plain PCM WAV file usually has a header of 44 bytes, so a larger file holds samples too.
    // The check also stops the test before the substr calls if the file was missing and read as
    // empty.
    ASSERT_GT(wav.size(), 44u) << sound[1];
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // Bytes 4 to 7 hold the length of the RIFF chunk, which varies with the sound, so the
    // comparison skips them and goes on at byte 8.
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
}
