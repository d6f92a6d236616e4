/*
 * Drives the "WebView" plugin from the page's end: a JSON message enters the bridge, the queues
 * are drained, and the answer is picked out of the scripts the headless web view recorded. The
 * launch has to come first, because it provides the bridge and web view that the page helper
 * refers to. The tests then compare the answer with what the app really does: how often it loaded,
 * which folder the controller reports and what is served for /index.html. The last suite runs a
 * bridge without the app's own controller, where calls stay unanswered.
 */
#include "Keelson/Instance/InstalledBundle.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Keelson/Plugins/WebView/KELWebViewPlugin.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "tests/support/BridgeFixture.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/HeadlessAppHost.h"
#include "tests/support/PageAnswer.h"
#include "tests/support/Patience.h"
#include "tests/support/SettleBridge.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace keelson;
using namespace testing_support;

namespace {

std::string text(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The page's side of "WebView" calls: each call gets its own callback id, and its
// answer is read back from the scripts the web view was asked to evaluate.
class PageCalls {
public:
    // Both arguments are kept by reference and must outlive this object, so a new launch needs a
    // new PageCalls.
    PageCalls(KeelsonBridge& bridge, const platform::headless::HeadlessWebView& webView)
        : bridge_(bridge), webView_(webView)
    {
    }

    // Sends the call, lets the bridge queue and then the main queue run dry, and
    // gives the answer; none when the call was left unanswered.
    std::optional<PageAnswer> call(const std::string& method, const std::string& optionsJson = "{}")
    {
        // The first id is "webview-1". The count belongs to this object, so ids are unique among
        // its own calls and an earlier call's answer is not taken for this one.
        auto callbackId = "webview-" + std::to_string(++sent_);
        // optionsJson is pasted in as it stands, so it must be a complete JSON value, and a path
        // inside it must need no escaping.
        bridge_.receiveMessage(R"({"type":"message","pluginId":"WebView","methodName":")" + method +
                               R"(","callbackId":")" + callbackId + R"(","options":)" + optionsJson + "}");
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(settleBridge(bridge_, headlessPatience));
        return answerAmong(webView_.evaluatedScripts(), callbackId);
    }

private:
    KeelsonBridge& bridge_;
    const platform::headless::HeadlessWebView& webView_;
    int sent_ = 0;
};

// Builds the {"path": ...} object that getServerBasePath is expected to answer with, so the whole
// answer is compared and an extra key would fail too.
JSValue pathObject(const std::string& path)
{
    JSObject object;
    object.set("path", JSValue(path));
    return JSValue(object);
}

// The app launched on the simulated device, its page calling "WebView".
class WebViewPlugin : public testing::Test {
protected:
    // The backend is installed for the whole process, hence the check: another suite in the same
    // run may already have installed one.
    static void SetUpTestSuite()
    {
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        registerClasses();
    }
    // The page is written before the launch so that the first load already finds an index.html to
    // serve.
    WebViewPlugin()
    {
        app.package.write("public/index.html", "<p>shipped</p>");
        launch();
    }
    // A destructor's body runs before the members are destroyed, so tasks still queued on the main
    // loop run while app and page exist.
    ~WebViewPlugin() override { platform::MainLoop::drain(); }

    // Can be called again within a test to stand for the app's next start, with the same package
    // and the store set at that time. What the launch prints is captured and dropped.
    void launch()
    {
        printedBy([&] {
            app.launch();
            platform::MainLoop::drain();
        });
        // Replaces the helper of the launch before, which refers to that launch's bridge.
        page.emplace(*app.controller->keelsonBridge(), app.webView());
    }

    std::string served(const std::string& path) const { return text(app.request(path)->body()); }
    std::size_t loads() const { return app.webView().loadedUrls().size(); }

    // Declared before page, so it is destroyed after it and the references held by page do not
    // outlive the app.
    HeadlessAppHost app;
    std::optional<PageCalls> page;
};

TEST_F(WebViewPlugin, SwitchingToAFolderServesItAndReloadsTheStartPage)
{
    TemporaryDirectory next;
    std::ofstream(next.path() / "index.html") << "<p>next</p>";
    // The launch has already loaded the start page, so only the difference from this count tells
    // of a reload.
    auto loadsBefore = loads();

    auto answer = page->call("setServerBasePath", R"({"path":")" + next.path().string() + R"("})");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success);
    EXPECT_FALSE(answer->data);
    EXPECT_EQ(loads(), loadsBefore + 1);
    // The address stays the same across the switch; only the folder behind it changes.
    EXPECT_EQ(app.webView().loadedUrls().back(), "keelson://localhost");
    EXPECT_EQ(served("/index.html"), "<p>next</p>");

    auto current = page->call("getServerBasePath");
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->success);
    EXPECT_EQ(current->data, pathObject(next.path().string()));
}

TEST_F(WebViewPlugin, SwitchingToAMissingFolderResolvesAndReloadsFromTheSameFolder)
{
    auto before = app.controller->getServerBasePath();
    auto loadsBefore = loads();

    // A successful answer does not show that the folder changed, so the served page and the
    // reported path are checked as well.
    auto answer = page->call("setServerBasePath", R"({"path":"/no/such/folder"})");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success);
    EXPECT_EQ(loads(), loadsBefore + 1);
    EXPECT_EQ(served("/index.html"), "<p>shipped</p>");
    EXPECT_EQ(page->call("getServerBasePath")->data, pathObject(before));
}

TEST_F(WebViewPlugin, AnAssetPathNamesAResourceOfTheAppPackageOrElseAFolder)
{
    // The main package is shared by the whole process, so its path is kept here and put back after
    // the loop.
    auto previousPackage = platform::AppPackage::main()->packagePath();
    // The main package is the folder that holds Resources, hence the parent path.
    platform::AppPackage::configure(app.package.resources().parent_path());
    app.package.write("v2/index.html", "<p>v2</p>");
    TemporaryDirectory outside;
    std::ofstream(outside.path() / "index.html") << "<p>outside</p>";

    // path is what the page sends, served the folder that should result, and index the page
    // expected from it. "v2" is found inside the package, while the absolute temporary path is not
    // and is taken as a folder.
    struct Case {
        std::string path;
        std::filesystem::path served;
        std::string index;
    } cases[] = {
        {"v2", app.package.path("v2"), "<p>v2</p>"},
        {outside.path().string(), outside.path(), "<p>outside</p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = page->call("setServerAssetPath", R"({"path":")" + c.path + R"("})");
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->success);
        EXPECT_FALSE(answer->data);
        EXPECT_EQ(page->call("getServerBasePath")->data, pathObject(c.served.string()));
        EXPECT_EQ(served("/index.html"), c.index);
    }
    platform::AppPackage::configure(previousPackage);
}

TEST_F(WebViewPlugin, APersistedFolderIsServedAtTheNextLaunch)
{
    // The app's own store, kept in this test's data container.
    app.store = KeyValueStore::standard();
    // The app was launched in the constructor, before the store was set, so it is launched again
    // to run with it.
    launch();
    auto installed = platform::DataContainer::libraryDirectory() / "NoCloud" / "harrow_built_snapshots" / "abc";
    std::filesystem::create_directories(installed);
    std::ofstream(installed / "index.html") << "<p>updated</p>";
    ASSERT_TRUE(page->call("setServerBasePath", R"({"path":")" + installed.string() + R"("})"));

    auto answer = page->call("persistServerBasePath");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success);
    EXPECT_FALSE(answer->data);
    auto storeFolder = platform::DataContainer::libraryDirectory() / "kvstore" / "standard";
    // The value is kept in a file named after its key, as quoted text: a folder /a/b is read back
    // as "/a/b" with the quotes included.
    EXPECT_EQ(fileText(storeFolder / InstalledBundleKey::serverBasePath), "\"" + installed.string() + "\"");

    // No switch is requested after this launch, so the updated page can only come from the
    // persisted path.
    launch();
    EXPECT_EQ(served("/index.html"), "<p>updated</p>");
    EXPECT_EQ(app.controller->getServerBasePath(), installed.string());

    // A store that cannot be written still lets the call resolve.
    std::filesystem::remove_all(storeFolder);
    // With a plain file where the store's folder belongs, no key file can be created below it,
    // whatever rights the test runs with.
    std::ofstream(storeFolder) << "not a folder";
    auto unwritten = page->call("persistServerBasePath");
    ASSERT_TRUE(unwritten);
    EXPECT_TRUE(unwritten->success);
}

TEST_F(WebViewPlugin, ASwitchWithoutAPathTextIsNeverAnswered)
{
    auto before = app.controller->getServerBasePath();
    auto loadsBefore = loads();
    struct Case {
        const char* method;
        const char* options;
    } cases[] = {
        {"setServerBasePath", "{}"},
        {"setServerBasePath", R"({"path":3})"},
        {"setServerAssetPath", "{}"},
        {"setServerAssetPath", R"({"path":["public"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.options);
        // The queues have run dry by the time call returns, so an empty result means no answer was
        // sent, not that it is late.
        EXPECT_FALSE(page->call(c.method, c.options));
    }
    EXPECT_EQ(loads(), loadsBefore);
    EXPECT_EQ(app.controller->getServerBasePath(), before);
}

// The bridge alone, its delegate's view controller missing or of another kind.
class WebViewPluginWithoutBridgeViewController : public BridgeTest {};

TEST_F(WebViewPluginWithoutBridgeViewController, NoCallIsEverAnswered)
{
    TemporaryDirectory next;
    // The path names a real folder, so the missing answer comes from the view controller and not
    // from the options.
    const std::string pathOption = R"({"path":")" + next.path().string() + R"("})";
    struct Setting {
        const char* name;
        // Holds the fixture's controller before the loop starts to overwrite host->viewController.
        std::shared_ptr<platform::ViewController> viewController;
    } settings[] = {
        {"a plain view controller", host->viewController},
        {"no view controller", nullptr},
    };
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        host->viewController = setting.viewController;
        // The bridge is made anew for each setting, so PageCalls has to be created after it,
        // inside the loop.
        createBridge();
        PageCalls page(*bridge, *webView);
        for (const char* method :
             {"setServerAssetPath", "setServerBasePath", "getServerBasePath", "persistServerBasePath"}) {
            SCOPED_TRACE(method);
            EXPECT_FALSE(page.call(method, pathOption));
        }
        EXPECT_TRUE(assets->paths().empty()) << "the served folder stays";
    }
}

} // namespace
