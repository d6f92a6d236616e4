// The bridge end to end on WebKitGTK: a page served from the scheme calls a native
// plugin through the real native-bridge.js and the scripts the bridge injects, for
// each return type, a rejection, a listener that gets a held-back event and is
// then removed through its handle, and the permission methods every plugin's
// header offers.

#include "Keelson/JS/JSONText.h"
#include "Keelson/KeelsonBridge.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Backend.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkBridgeHost.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/EchoPlugin.h"

#include <gtest/gtest.h>

using namespace keelson;
using namespace std::chrono_literals;

namespace {

// The whole script sits in one async function, so each step waits for the one before. A throw in
// any step, even from a missing Keelson object, lands in the outer catch. The page therefore posts
// a single 'done' or a single 'error', and both go straight to the message handler without needing
// a plugin call.
const char* page = R"html(<!doctype html><body><script>
const report = (kind, value) => window.webkit.messageHandlers.report.postMessage({kind, value});
(async () => {
  try {
    const E = Keelson.Plugins.Echo;
    const ping = seq => ({event: 'ping', data: {seq}, retain: true});
    const echoed = await E.echo({text: 'hi', n: 2, nested: {ok: true}});
    const nothing = await E.nothing({});
    let failure = null;
    try { await E.reject({message: 'it failed', code: 'E_FAIL', data: {why: 'asked'}}); } catch (e) {
      failure = {message: e.message, errorMessage: e.errorMessage, code: e.code, data: e.data};
    }
    const counts = await new Promise(resolve => {
      const seen = [];
      E.count({}, data => { seen.push(data.n); if (seen.length === 3) resolve(seen); });
    });
    E.notify(ping(1));               // nobody listens yet: held back
    const events = [];
    const handle = await E.addListener('ping', data => events.push(data.seq));
    await E.echo({});                // the bridge queue keeps order: the held-back event came first
    await handle.remove();
    E.notify(ping(2));               // removed: held back again, not delivered
    await E.echo({});
    // Called as the plugin's header describes them, as a page's own plugin proxies do.
    const header = Keelson.PluginHeaders.find(h => h.name === 'Echo');
    const permissions = [];
    for (const name of ['checkPermissions', 'requestPermissions']) {
      const method = header.methods.find(m => m.name === name);
      permissions.push({name, rtype: method.rtype, answer: String(await Keelson.nativePromise('Echo', name, {}))});
    }
    report('done', {echoed, nothingIsUndefined: nothing === undefined, failure, counts, events, permissions});
  } catch (e) {
    report('error', String(e && e.stack || e));
  }
})();
</script></body>)html";

// Serves the one page.
class PageScheme final : public platform::SchemeHandler {
public:
    // Answers whatever address is asked for with the same page, so the path in the test's loadUrl
    // does not matter. The response goes first, then the data, then the finish.
    void startTask(const std::shared_ptr<platform::SchemeTask>& task) override
    {
        task->didReceiveResponse({200, {{"Content-Type", "text/html; charset=utf-8"}}});
        // Going through a std::string gives the byte range its two ends and leaves out the
        // literal's terminating zero.
        std::string body = page;
        task->didReceiveData(platform::Bytes(body.begin(), body.end()));
        task->didFinish();
    }
    // Nothing to cancel: startTask has handed over the complete answer before it returns.
    void stopTask(const std::shared_ptr<platform::SchemeTask>&) override {}
};

TEST(BridgeEndToEnd, APageCallsANativePluginThroughTheRealBridgeScript)
{
    testing_support::installGtkTestBackend("com.tidewell.test.e2e.bridge");

    platform::WebViewConfiguration configuration;
    // The key has to match the scheme of bridge->getLocalUrl(), or the load below would never
    // reach PageScheme.
    configuration.schemeHandlers["keelson"] = std::make_shared<PageScheme>();
    // The app package the build puts together, with the real native-bridge.js.
    auto package = std::make_shared<platform::AppPackage>(APP_PACKAGE_DIR);
    auto descriptor = KELInstanceDescriptor::makeDefault(*package);
    testing_support::GtkBridgeHost host(
        configuration, {KELInstanceConfiguration::make(*descriptor, false), {}, {}, {}, {}, true, package});
    auto& bridge = host.bridge;
    auto& messages = host.messages;
    // Registered before the load, because the page looks up Keelson.Plugins.Echo and its plugin
    // header as soon as its script runs.
    bridge->registerPluginInstance(std::make_shared<testing_support::EchoPlugin>());

    host.screen->webView->loadUrl(bridge->getLocalUrl() + "/index.html");
    // The wait keeps the main loop turning, which WebKitGTK needs to deliver the page's message; a
    // blocking sleep here would see no report.
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return !messages->reports.empty(); }, 20s))
        << "the page never reported";

    auto report = parseJSON(messages->reports.front());
    ASSERT_TRUE(report) << messages->reports.front();
    const JSObject& body = *report->as<JSObject>();
    // Checked before the value and with ASSERT: on 'error' the value is the page's stack text,
    // which the failure message then prints instead of a long comparison with the expected object.
    ASSERT_EQ(*body.find("kind")->as<std::string>(), "done") << writeJSON(*body.find("value")).value_or("");
    // Objects compare as maps: the engine does not keep member order across the post.
    auto expected = parseJSON(
        R"({"echoed":{"text":"hi","n":2,"nested":{"ok":true}},"nothingIsUndefined":true,)"
        R"("failure":{"message":"it failed","errorMessage":"it failed","code":"E_FAIL","data":{"why":"asked"}},)"
        R"("counts":[1,2,3],"events":[1],)"
        R"("permissions":[{"name":"checkPermissions","rtype":"promise","answer":"undefined"},)"
        R"({"name":"requestPermissions","rtype":"promise","answer":"undefined"}]})");
    // The events hold only 1, as ping 1 was delivered on addListener and ping 2 came after the
    // removal. The permission answers read "undefined" as text because the page wraps them in
    // String(); a bare undefined member would not survive as JSON.
    EXPECT_EQ(*body.find("value"), *expected) << writeJSON(*body.find("value")).value_or("");
}

} // namespace
