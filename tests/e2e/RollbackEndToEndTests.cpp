// Roll-backs in a real WebKitGTK web view with the real updater plugin: when the new
// bundle's page never says it started and its fallback cannot take over (it is silent
// too, or the page deleted it), the player ends on the builtin page and stays there;
// a data container whose current bundle an earlier run failed starts on the fallback.
//
// Every page notes itself in session storage, so the test reads the whole road of
// pages the view showed: a reload the player would see is a step on that road.

#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/e2e/UpdaterPluginOnGtk.h"
#include "tests/support/Patience.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

using namespace std::chrono_literals;
using platform::MainLoop;
using tidewell::BundleInfo;
using tidewell::BundleStatus;
using tidewell::TidewellUpdater;

namespace {

using testing_support::patience;

// Long enough for a page that calls notifyAppReady to load on a loaded machine.
constexpr int appReadyTimeoutMs = 2000;
const std::string newBundle = "bundleN001";
const std::string fallbackBundle = "bundleF001";

// A page that shows its name and notes it on the road, then runs `script`.
std::string pageOf(const std::string& name, const std::string& script = "")
{
    const std::string notesItself =
        "sessionStorage.setItem('pages', (sessionStorage.getItem('pages') || '') + '" + name + ";');";
    return "<!doctype html><body><h1>" + name + "</h1><script>" + notesItself +
        "\nconst updater = Keelson.Plugins.KeelsonUpdater;\n" + script + "</script></body>";
}

// The builtin page switches to the new bundle when it is the first page the player sees.
const std::string builtinPage =
    pageOf("builtin", "if (sessionStorage.getItem('pages') === 'builtin;') updater.set({id: '" + newBundle + "'});");

// What the view shows: the page's heading, then the pages it has shown in order.
const std::string pageStateScript = "document.querySelector('h1').textContent + '|' + sessionStorage.getItem('pages')";

class RollbackOnGtk : public testing_support::UpdaterPluginOnGtk {
protected:
    static void SetUpTestSuite()
    {
        testing_support::installGtkTestBackend("com.tidewell.test.e2e.rollback");
        keelson::registerClasses();
    }

    void SetUp() override
    {
        UpdaterPluginOnGtk::SetUp();
        store.setStatisticsSender(std::make_shared<tidewell::SilentStatisticsSender>());
        // Offline: no update checks, no statistics; each updater line printed once, not
        // mirrored into the page's console too.
        package.writeConfig(R"({"packageClassList": ["KeelsonUpdaterPlugin"], "plugins": {"KeelsonUpdater":
                                {"autoUpdate": false, "statsUrl": "", "disableJSLogging": true,
                                 "appReadyTimeout": )" +
                            std::to_string(appReadyTimeoutMs) + "}}}");
        package.write("public/index.html", builtinPage);
    }

    // A downloaded bundle whose index.html is `page`, with its record.
    void installBundle(const std::string& id, const std::string& version, BundleStatus status, const std::string& page)
    {
        std::filesystem::create_directories(store.bundleRoot() / id);
        std::ofstream(store.bundleRoot() / id / "index.html") << page;
        store.saveBundleInfo(id, BundleInfo(id, version, status, "2026-12-01T10:00:00.000Z", ""));
    }

    void waitForPageState(const std::string& expected) { waitForPageText(pageStateScript, expected); }

    // Lets several ready time-outs pass, then the view must still show `expected`.
    void expectNoFurtherReload(const std::string& expected)
    {
        MainLoop::runUntil([] { return false; }, 3 * std::chrono::milliseconds(appReadyTimeoutMs));
        EXPECT_EQ(pageText(pageStateScript), expected) << "the view moved on after the roll-back ended";
    }

    std::optional<std::string> marker(const std::string& key) const { return defaults.string(key); }

    // The same bundle store as the plugin's, to lay out bundles and read what is left.
    TidewellUpdater store{std::make_shared<tidewell::Logger>("rollback-test"), defaults, libraryDir()};
};

struct RollbackCase {
    const char* name;
    std::string newPage;
    std::string road;
    std::size_t failures;
    std::size_t reloads;
};

void PrintTo(const RollbackCase& rollback, std::ostream* out) { *out << rollback.name; }

const RollbackCase rollbackCases[] = {
    {"TheFallbackIsSilentToo", pageOf("new"), "builtin|builtin;new;fallback;builtin;", 2, 3},
    {"TheNewPageDeletesTheFallback",
     pageOf("new",
            "updater.delete({id: '" + fallbackBundle +
                "'}).then(() => sessionStorage.setItem('pages', sessionStorage.getItem('pages') + "
                "'fallback deleted;'));"),
     "builtin|builtin;new;fallback deleted;builtin;", 1, 2},
};

class RollbackWithoutATrustedFallback : public RollbackOnGtk, public testing::WithParamInterface<RollbackCase> {};

TEST_P(RollbackWithoutATrustedFallback, EndsOnBuiltinWithOneFailurePerBundleAndNoFurtherReload)
{
    const RollbackCase& rollback = GetParam();
    installBundle(fallbackBundle, "1.0.0", BundleStatus::SUCCESS, pageOf("fallback"));
    store.setFallbackBundle(store.getBundleInfo(fallbackBundle));
    installBundle(newBundle, "1.0.1", BundleStatus::PENDING, rollback.newPage);
    launch();

    waitForPageState(rollback.road);
    ASSERT_TRUE(MainLoop::runUntil([&] { return log.contains("Built-in bundle is active."); }, patience))
        << "the watchdog has not looked at builtin";
    expectNoFurtherReload(rollback.road);

    EXPECT_EQ(log.occurrences("notifyAppReady was not called, roll back current bundle: "), rollback.failures);
    EXPECT_EQ(log.occurrences("Reloading "), rollback.reloads);
    EXPECT_EQ(marker(TidewellUpdater::KEL_SERVER_PATH), TidewellUpdater::DEFAULT_FOLDER) << "builtin is current";
    EXPECT_EQ(marker(TidewellUpdater::FALLBACK_VERSION), BundleInfo::ID_BUILTIN);
    // The failed bundles are gone (autoDeleteFailed), their records say so.
    EXPECT_TRUE(store.getBundleInfo(newBundle).isDeleted());
    EXPECT_FALSE(std::filesystem::exists(store.bundleRoot() / newBundle));
    EXPECT_FALSE(std::filesystem::exists(store.bundleRoot() / fallbackBundle));
}

INSTANTIATE_TEST_SUITE_P(Fallbacks, RollbackWithoutATrustedFallback, testing::ValuesIn(rollbackCases),
                         [](const testing::TestParamInfo<RollbackCase>& info) { return info.param.name; });

// The process ended after its watchdog failed the new bundle and before the roll-back
// switched: the next start shows the whole fallback, never the failed bundle.
TEST_F(RollbackOnGtk, AStartAfterAnUnfinishedRollbackShowsTheFallback)
{
    installBundle(fallbackBundle, "1.0.0", BundleStatus::SUCCESS,
                  pageOf("fallback",
                         "updater.notifyAppReady().then(() => {"
                         " document.querySelector('h1').textContent = 'fallback ready'; });"));
    store.setFallbackBundle(store.getBundleInfo(fallbackBundle));
    installBundle(newBundle, "1.0.1", BundleStatus::PENDING, pageOf("new"));
    ASSERT_TRUE(store.set(newBundle));
    store.setBundleStatus(newBundle, BundleStatus::ERROR);
    launch();

    waitForPageState("fallback ready|fallback;");
    ASSERT_TRUE(MainLoop::runUntil([&] { return log.contains("notifyAppReady was called. This is fine: "); }, patience))
        << "the watchdog has not judged the fallback";
    expectNoFurtherReload("fallback ready|fallback;");

    EXPECT_EQ(log.occurrences("notifyAppReady was not called"), 0u);
    EXPECT_EQ(store.getCurrentBundleId(), fallbackBundle);
    EXPECT_EQ(store.getBundleInfo(fallbackBundle).status(), BundleStatus::SUCCESS);
    EXPECT_EQ(marker(TidewellUpdater::FALLBACK_VERSION), fallbackBundle);
    EXPECT_EQ(store.getBundleInfo(newBundle).status(), BundleStatus::ERROR) << "the earlier verdict stays";
}

} // namespace
