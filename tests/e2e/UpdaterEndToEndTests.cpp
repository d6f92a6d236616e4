// The live updater end to end on WebKitGTK: the builtin page of a fixture app
// package downloads a bundle archive from a loopback server through the real
// updater plugin ("download"), switches to it ("set"), and the web view shows the
// new bundle's page. A page that calls "notifyAppReady" in time is kept after the
// ready watchdog has run; a silent one is rolled back to the builtin page, which
// then finds it through "getFailedUpdate".
//
// Every page notes itself in session storage, so the test reads the whole road of
// pages the view showed, not only the last.

#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/e2e/UpdaterPluginOnGtk.h"
#include "tests/support/ArchiveServer.h"
#include "tests/support/Patience.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestZip.h"
#include "tests/support/UpdaterPluginPage.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace std::chrono_literals;
using platform::MainLoop;
using testing_support::memberText;

namespace {

using testing_support::patience;

// The builtin page: on a first visit it downloads the archive and sets the bundle it
// got; back after a roll-back, it shows the failed update instead.
const std::string builtinPage = R"(<!doctype html><body><h1>builtin</h1><script>
sessionStorage.setItem('pages', (sessionStorage.getItem('pages') || '') + 'builtin;');
const updater = Keelson.Plugins.KeelsonUpdater;
(async () => {
  const failed = await updater.getFailedUpdate();
  if (failed && failed.bundle) {
    document.querySelector('h1').textContent = 'builtin after failed ' + failed.bundle.id + ' ' + failed.bundle.version;
    return;
  }
  const bundle = await updater.download({url: '@URL@', version: '1.0.1', checksum: '@CHECKSUM@'});
  sessionStorage.setItem('downloaded', bundle.id);
  await updater.set({id: bundle.id});
})().catch(error => { document.querySelector('h1').textContent = 'builtin failed: ' + error.message; });
</script></body>)";

// What the view shows: the page's heading, then the pages it has shown in order.
const std::string pageStateScript = "document.querySelector('h1').textContent + '|' + sessionStorage.getItem('pages')";

struct UpdateCase {
    const char* name;
    // The new bundle's index.html; @ID@ in `expectedState` and `currentId` stands
    // for the downloaded bundle's id.
    std::string newPage;
    std::string expectedState;
    std::string watchdogLine;
    std::string currentId;
};

const std::string notesItself =
    "<script>sessionStorage.setItem('pages', sessionStorage.getItem('pages') + 'new;');</script>";

const UpdateCase updateCases[] = {
    {"KeptAfterNotifyAppReady", "<!doctype html><body><h1>new bundle</h1>" + notesItself + R"(<script>
Keelson.Plugins.KeelsonUpdater.notifyAppReady().then(answer => {
  document.querySelector('h1').textContent = 'new bundle ready, was ' + answer.bundle.status;
});
</script></body>)",
     "new bundle ready, was pending|builtin;new;", "notifyAppReady was called. This is fine: ", "@ID@"},
    {"RolledBackWithoutNotifyAppReady", "<!doctype html><body><h1>silent bundle</h1>" + notesItself + "</body>",
     "builtin after failed @ID@ 1.0.1|builtin;new;builtin;",
     "notifyAppReady was not called, roll back current bundle: ", "builtin"},
};

void PrintTo(const UpdateCase& update, std::ostream* out) { *out << update.name; }

std::string replaced(std::string text, const std::string& marker, const std::string& value)
{
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
    return text;
}

class UpdaterEndToEndOnGtk : public testing_support::UpdaterPluginOnGtk,
                             public testing::WithParamInterface<UpdateCase> {
protected:
    static void SetUpTestSuite()
    {
        testing_support::installGtkTestBackend("com.tidewell.test.e2e.updater");
        keelson::registerClasses();
    }

    void SetUp() override
    {
        UpdaterPluginOnGtk::SetUp();
        const std::string archive =
            testing_support::zipBytes(scratch.path() / "bundle.zip", {{"index.html", GetParam().newPage}});
        testing_support::writeFileText(scratch.path() / "bundle.zip", archive);
        tidewell::Logger quiet("checksum");
        const std::string checksum = tidewell::CryptoCipher::calcChecksum(scratch.path() / "bundle.zip", quiet);
        archives.serve("/bundle.zip", {archive});
        archives.start();

        // Offline but for the archive server: no update checks, no statistics. The
        // watchdog waits long enough for a loaded machine to show the new page.
        package.writeConfig(R"({"packageClassList": ["KeelsonUpdaterPlugin"], "plugins": {"KeelsonUpdater":
                                {"autoUpdate": false, "statsUrl": "", "appReadyTimeout": 2000}}})");
        package.write("public/index.html",
                      replaced(replaced(builtinPage, "@URL@", archives.url("/bundle.zip")), "@CHECKSUM@", checksum));
    }

    // Asks until the page's state is `expected`.
    void waitForPageState(const std::string& expected) { waitForPageText(pageStateScript, expected); }

    // The object the page's KeelsonUpdater resolves the call with, through the bridge.
    keelson::JSObject pageCalls(const std::string& call)
    {
        evaluate("window.testAnswer = null; Keelson.Plugins.KeelsonUpdater." + call +
                 ".then(value => { window.testAnswer = value || {}; },"
                 " error => { window.testAnswer = {rejected: String(error.message)}; }); 0");
        std::optional<keelson::JSValue> answer;
        MainLoop::runUntil(
            [&] {
                answer = evaluate("window.testAnswer");
                return answer && answer->as<keelson::JSObject>();
            },
            patience);
        const auto* object = answer ? answer->as<keelson::JSObject>() : nullptr;
        EXPECT_TRUE(object) << call << " was not answered";
        return object ? *object : keelson::JSObject{};
    }

    testing_support::TemporaryDirectory scratch;
    testing_support::ArchiveServer archives;
};

TEST_P(UpdaterEndToEndOnGtk, ThePageDownloadsAndSetsABundleThatTheReadyWatchdogJudges)
{
    const UpdateCase& update = GetParam();
    launch();

    // The id is noted before "set", so it is there once the new page is.
    std::optional<std::string> id;
    ASSERT_TRUE(MainLoop::runUntil(
        [&] {
            id = pageText("sessionStorage.getItem('downloaded')");
            return id.has_value();
        },
        patience))
        << "no bundle was downloaded; the page shows " << pageText(pageStateScript).value_or("nothing");
    const std::string expectedState = replaced(update.expectedState, "@ID@", *id);

    waitForPageState(expectedState);
    EXPECT_TRUE(MainLoop::runUntil([&] { return log.contains(update.watchdogLine); }, patience))
        << "the watchdog has not judged the bundle";
    EXPECT_TRUE(log.contains("Wait for 2000 ms, then check for notifyAppReady"));

    keelson::JSObject current = pageCalls("current()");
    const keelson::JSValue* bundle = current.find("bundle");
    ASSERT_TRUE(bundle && bundle->as<keelson::JSObject>()) << "current() answered no bundle";
    EXPECT_EQ(memberText(*bundle->as<keelson::JSObject>(), "id"), replaced(update.currentId, "@ID@", *id));
    EXPECT_EQ(memberText(*bundle->as<keelson::JSObject>(), "status"), "success");
    EXPECT_EQ(pageText(pageStateScript), expectedState) << "the view moved after the watchdog";

    ASSERT_FALSE(archives.requests().empty());
    EXPECT_EQ(archives.requests().front().path, "/bundle.zip");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, UpdaterEndToEndOnGtk, testing::ValuesIn(updateCases),
                         [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

} // namespace
