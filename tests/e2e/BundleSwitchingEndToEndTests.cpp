// Switching bundles in a real WebKitGTK web view: the page the user was on opens
// again from the new bundle when the URL path is kept, the start page otherwise,
// and the keep-URL-path flag reaches each page's local storage and window through
// the user scripts, the later script undoing the earlier one.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/BridgeViewControllerOver.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/InstancePackage.h"
#include "tests/support/Patience.h"
#include "tests/support/ShownWindow.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestPluginHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

using namespace keelson;
using namespace std::chrono_literals;
using platform::MainLoop;

namespace {

using testing_support::patience;

// What a page shows of itself: its text, then the flag in local storage and on the window.
const std::string pageStateScript =
    "document.body.textContent + '|' + localStorage.getItem('__tidewell_keep_url_path_after_reload') + '|' + "
    "window.__tidewellKeepUrlPathAfterReload";

// Joins a real controller, whose web view shows the pages, with a plugin host and updater that
// switch the bundles. The built-in and the installed bundles hold the same two page names, and
// each page's text names its bundle, so one line of page state tells which bundle and page is open
// and what the flag is.
class BundleSwitchingOnGtk : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testing_support::installGtkTestBackend("com.tidewell.test.e2e.bundleswitching");
        registerClasses();
    }

    // Only the built-in bundle is written here; a test adds others with installBundle() when it
    // needs them.
    void SetUp() override
    {
        platform::DataContainer::configure(data.path());
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        testing_support::copyBridgeScript(package, NATIVE_BRIDGE_SCRIPT);
        package.writeInfoPlist(R"({"CFBundleIdentifier": "com.example.game", "CFBundleVersion": "1",
                                   "CFBundleShortVersionString": "1.0.0"})");
        package.writeConfig("{}");
        package.write("public/index.html", "<!doctype html><body>builtin start</body>");
        package.write("public/levels/3.html", "<!doctype html><body>builtin level 3</body>");
        // Ten minutes in milliseconds, set before any test reloads.
        host->readyTimeoutMs = 600000; // no roll-back while the test looks
    }

    void TearDown() override
    {
        // The host goes first because it reaches the controller through this fixture. The main
        // loop is drained once all three are released, while the directories and the updater still
        // exist.
        host.reset();
        window.reset();
        controller.reset();
        MainLoop::drain();
        platform::DataContainer::configure(std::nullopt);
    }

    void launch()
    {
        controller = testing_support::bridgeViewControllerOver(package);
        window = testing_support::showInWindow(controller);
    }

    // Writes a bundle's files into a folder named after its id, under the updater's bundle root,
    // and then records it as pending. The page paths match those of the built-in bundle, so a kept
    // path such as /levels/3.html exists in the new one too.
    void installBundle(const std::string& id)
    {
        auto folder = core.updater.bundleRoot() / id;
        std::filesystem::create_directories(folder / "levels");
        // Each stream is a temporary, closed at the end of its statement, so the pages are fully
        // written before the bundle is recorded.
        std::ofstream(folder / "index.html") << "<!doctype html><body>" << id << " start</body>";
        std::ofstream(folder / "levels" / "3.html") << "<!doctype html><body>" << id << " level 3</body>";
        core.updater.saveBundleInfo(
            id, tidewell::BundleInfo(id, "1.0.1", tidewell::BundleStatus::PENDING, "2026-12-01T10:00:00.000Z", ""));
    }

    // Asks the page for its state until it is `expected` (a JSON string) or patience runs out.
    void waitForPage(const std::string& expected)
    {
        // The latest answer, as JSON text. That is why the expected strings carry their own double
        // quotes inside the raw literals.
        std::optional<std::string> last;
        bool asking = false;
        bool shown = MainLoop::runUntil(
            [&] {
                if (last == expected)
                    return true;
                if (!asking) {
                    // Set before the call and cleared in the callback, so only one evaluation runs
                    // at a time.
                    asking = true;
                    controller->webView()->evaluateJavaScript(pageStateScript,
                                                              [&](const platform::ScriptResult& result) {
                                                                  // A failed evaluation clears the last answer, so an
                                                                  // old page's state can't be taken for the current
                                                                  // one; the next pass asks again.
                                                                  last = result ? std::optional(*result) : std::nullopt;
                                                                  asking = false;
                                                              });
                }
                return false;
            },
            patience);
        EXPECT_TRUE(shown) << "the page shows " << last.value_or("nothing") << ", not " << expected;
        // An evaluation still running holds references to this frame's locals.
        MainLoop::runUntil([&] { return !asking; }, patience);
    }

    testing_support::InstancePackage package;
    testing_support::TemporaryDirectory data;
    testing_support::UpdaterTestbed core;
    std::shared_ptr<KELBridgeViewController> controller;
    std::shared_ptr<platform::Window> window;
    // The lambda looks up the controller at each call, so the host can be built with the fixture,
    // before launch() has made one. The host is declared last because its initializer uses package
    // and core.
    std::shared_ptr<testing_support::TestPluginHost> host =
        testing_support::TestPluginHost::make([this] { return controller; }, package.path("public"), core);
};

// One web view goes through three bundles: built-in, then bundleA001 with the path kept, then
// bundleB002 without. Each wait has to finish before the next step, or that step would act on a
// page still loading.
TEST_F(BundleSwitchingOnGtk, TheKeptPageOpensFromTheNewBundleAndTheFlagFollowsTheSetting)
{
    testing_support::CapturedStdout output;
    launch();
    // With the flag never set, getItem gives null and the window property is undefined, and
    // joining them to the text spells both out.
    waitForPage(R"("builtin start|null|undefined")");
    // The query and fragment are there to show that the whole address is kept, not just the path.
    controller->webView()->loadUrl("keelson://localhost/levels/3.html?seed=7#boss");
    waitForPage(R"("builtin level 3|null|undefined")");

    host->keepUrlPath = true;
    // The host's setting and the page's flag are changed separately. No reload follows, so the
    // wait below shows that the flag reaches the page already open.
    host->bundleSwitching().syncKeepUrlPathFlag(true);
    waitForPage(R"("builtin level 3|1|true")");
    installBundle("bundleA001");
    ASSERT_TRUE(core.updater.set("bundleA001"));
    ASSERT_TRUE(host->bundleSwitching()._reload());
    waitForPage(R"("bundleA001 level 3|1|true")");
    EXPECT_EQ(controller->webView()->url(), "keelson://localhost/levels/3.html?seed=7#boss");

    host->keepUrlPath = false;
    // Local storage belongs to the origin, not to the bundle, so the "1" stored earlier would
    // outlast the switch unless it is removed. The last wait checks this on the new page, together
    // with the return to the start page.
    host->bundleSwitching().syncKeepUrlPathFlag(false);
    installBundle("bundleB002");
    ASSERT_TRUE(core.updater.set("bundleB002"));
    ASSERT_TRUE(host->bundleSwitching()._reload());
    waitForPage(R"("bundleB002 start|null|undefined")");
}

} // namespace
