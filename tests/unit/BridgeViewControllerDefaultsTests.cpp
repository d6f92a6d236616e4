/*
 * Checks what a screen settles at launch from the app's property list: which installed web bundle
 * to serve, and which status bar and orientations to start with. The property lists are made from
 * JSON text, and the bundle tests add an in-memory key-value store, so no app package is needed.
 * For the bundle, the order counts: isNewBinary compares the stored versions,
 * forgetBundleOfOldBinary then updates them and drops the old path, and installedBundleFolder
 * reads what is left.
 */
#include "Keelson/Instance/InstalledBundle.h"
#include "Keelson/Instance/StatusBarAndOrientation.h"

#include <gtest/gtest.h>

using namespace keelson;
using platform::InfoPlist;
using platform::InterfaceOrientation;

namespace {

// Turns JSON text into a property list. Text that does not parse fails the test with the parser's
// message, and the test goes on with an empty list instead of stopping.
InfoPlist plist(const std::string& json)
{
    std::string error;
    auto entries = InfoPlist::parse(json, error);
    EXPECT_TRUE(entries) << error;
    return InfoPlist(entries.value_or(platform::PropertyDictionary{}));
}

// Both versions are strings, the only form that counts when binaries are compared.
const std::string versionOne = R"({"CFBundleVersion": "7", "CFBundleShortVersionString": "1.2.0"})";

// One store is used throughout, so each step depends on what the steps before it left there.
TEST(InstalledBundle, TheStoredBundleIsKeptOnlyWhileTheBinaryStaysTheSame)
{
    KeyValueStore store(KeyValueStore::Backend::ephemeral());
    const std::filesystem::path library = "/data/Library";

    // First launch: nothing stored, so the binary is new; its versions are kept and
    // no installed bundle remains.
    store.set(InstalledBundleKey::serverBasePath, std::string("/old/place/abc"));
    // Asked before forgetBundleOfOldBinary, which stores the versions and would make the same
    // binary look known.
    EXPECT_TRUE(isNewBinary(plist(versionOne), store));
    forgetBundleOfOldBinary(plist(versionOne), store);
    EXPECT_EQ(store.get<std::string>(InstalledBundleKey::lastBinaryVersionCode), "7");
    EXPECT_EQ(store.get<std::string>(InstalledBundleKey::lastBinaryVersionName), "1.2.0");
    EXPECT_EQ(installedBundleFolder(store, library), std::nullopt);

    // Second launch, same binary: the bundle a live update installed is used, found
    // by its folder name under today's library.
    store.set(InstalledBundleKey::serverBasePath, std::string("/old/place/abc"));
    EXPECT_FALSE(isNewBinary(plist(versionOne), store));
    // Only abc survives from /old/place/abc. The rest is rebuilt from the current library, as the
    // app's container may have moved since the path was stored.
    EXPECT_EQ(installedBundleFolder(store, library), library / "NoCloud" / "harrow_built_snapshots" / "abc");

    // A changed version name alone makes a new binary.
    EXPECT_TRUE(isNewBinary(plist(R"({"CFBundleVersion": "7", "CFBundleShortVersionString": "1.3.0"})"), store));
    // The same holds for a changed version code with an unchanged name.
    EXPECT_TRUE(isNewBinary(plist(R"({"CFBundleVersion": "8", "CFBundleShortVersionString": "1.2.0"})"), store));
    // Without both versions in the property list nothing counts as new, and nothing is stored.
    for (const char* partial :
         {R"({"CFBundleVersion": "8"})", R"({"CFBundleVersion": 8, "CFBundleShortVersionString": "2"})", "{}"}) {
        SCOPED_TRACE(partial);
        // In the second list the version is the number 8 and not a string, so it counts as
        // missing.
        EXPECT_FALSE(isNewBinary(plist(partial), store));
        forgetBundleOfOldBinary(plist(partial), store);
        // The old version code and the bundle path are both still there, so an incomplete property
        // list cannot throw away an installed bundle.
        EXPECT_EQ(store.get<std::string>(InstalledBundleKey::lastBinaryVersionCode), "7");
        EXPECT_TRUE(store.get<std::string>(InstalledBundleKey::serverBasePath));
    }
}

TEST(InstalledBundle, OnlyTheStoredPathsLastFolderNameCounts)
{
    KeyValueStore store(KeyValueStore::Backend::ephemeral());
    const std::filesystem::path snapshots = "/L/NoCloud/harrow_built_snapshots";
    // A trailing slash is ignored, so /a/b/abc/ still gives abc. An empty path, a bare slash and a
    // last part of .. give no folder; joining .. would lead out of the snapshots folder.
    const std::pair<std::string, std::optional<std::filesystem::path>> cases[] = {
        {"/a/b/abc", snapshots / "abc"},
        {"/a/b/abc/", snapshots / "abc"},
        {"abc", snapshots / "abc"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"..", std::nullopt},
        {"/a/..", std::nullopt},
    };
    for (const auto& [stored, folder] : cases) {
        SCOPED_TRACE(stored);
        store.set(InstalledBundleKey::serverBasePath, stored);
        EXPECT_EQ(installedBundleFolder(store, "/L"), folder);
    }
    store.set(InstalledBundleKey::serverBasePath, 42);
    EXPECT_EQ(installedBundleFolder(store, "/L"), std::nullopt) << "a stored value of another kind reads as none";
}

TEST(ScreenDefaults, TheStatusBarFollowsThePropertyList)
{
    using platform::StatusBarStyle;
    // Only a boolean true hides the bar; the string "true" leaves it visible. A missing style
    // gives the default one, but an unknown style name gives light content.
    struct Case {
        const char* plist;
        bool visible;
        StatusBarStyle style;
    } cases[] = {
        {"{}", true, StatusBarStyle::defaultStyle},
        {R"({"UIStatusBarHidden": true})", false, StatusBarStyle::defaultStyle},
        {R"({"UIStatusBarHidden": "true"})", true, StatusBarStyle::defaultStyle},
        {R"({"UIStatusBarStyle": "UIStatusBarStyleDarkContent"})", true, StatusBarStyle::darkContent},
        {R"({"UIStatusBarStyle": "UIStatusBarStyleDefault"})", true, StatusBarStyle::defaultStyle},
        {R"({"UIStatusBarStyle": "UIStatusBarStyleLightContent"})", true, StatusBarStyle::lightContent},
        {R"({"UIStatusBarStyle": "anything"})", true, StatusBarStyle::lightContent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plist);
        auto settings = statusBarDefaults(plist(c.plist), {});
        EXPECT_EQ(settings.isVisible, c.visible);
        EXPECT_EQ(settings.style, c.style);
    }
}

// A missing or non-array entry gives no orientations at all, while an array without any known name
// falls back to portrait.
TEST(ScreenDefaults, OrientationsComeFromTheirNamesAndMakeTheirMask)
{
    using O = InterfaceOrientation;
    // Each orientation adds one bit: portrait 2, upside down 4, landscape right 8, landscape left
    // 16. The last row skips the unknown x and makes 2 | 4 | 8 = 14. Two unknown names still give
    // portrait once, not twice.
    struct Case {
        const char* plist;
        std::vector<O> orientations;
        platform::InterfaceOrientationMask mask;
    } cases[] = {
        {"{}", {}, 0},
        {R"({"UISupportedInterfaceOrientations": "UIInterfaceOrientationPortrait"})", {}, 0},
        {R"({"UISupportedInterfaceOrientations": ["Sideways", "Upright"]})", {O::portrait}, 2},
        {R"({"UISupportedInterfaceOrientations": []})", {O::portrait}, 2},
        {R"({"UISupportedInterfaceOrientations": ["UIInterfaceOrientationLandscapeLeft"]})", {O::landscapeLeft}, 16},
        {R"({"UISupportedInterfaceOrientations": ["UIInterfaceOrientationPortrait", "x",
             "UIInterfaceOrientationPortraitUpsideDown", "UIInterfaceOrientationLandscapeRight"]})",
         {O::portrait, O::portraitUpsideDown, O::landscapeRight},
         2 | 4 | 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plist);
        auto orientations = orientationDefaults(plist(c.plist), {});
        EXPECT_EQ(orientations, c.orientations);
        EXPECT_EQ(orientationMask(orientations), c.mask);
    }
    // The second argument is the list to start from: landscapeLeft stays first and portrait from
    // the property list follows it.
    EXPECT_EQ(orientationDefaults(plist(R"({"UISupportedInterfaceOrientations": ["UIInterfaceOrientationPortrait"]})"),
                                  {O::landscapeLeft}),
              (std::vector<O>{O::landscapeLeft, O::portrait}))
        << "entries are appended";
}

} // namespace
