// The scripts the bridge writes for the page, to the character, and the ones it
// injects at document start while it is created, in their order.

#include "tests/support/BridgeFixture.h"

#include "Keelson/Bridge/BridgeScripts.h"
#include "Keelson/Plugin/KELPluginCall.h"

#include <gmock/gmock.h>

using namespace keelson;
using namespace testing_support;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Each template is compared with its whole text, so a changed space or line break fails here too.
// The payload goes in as raw JavaScript: {"a":1} arrives as an object literal and undefined as the
// bare word, while names and ids are put in single quotes. Only the success answer carries save;
// the failure answer has no such field and puts its error JSON in the error field.
TEST(BridgeScripts, AnswerEventPluginAndLogTemplates)
{
    struct Case {
        const char* name;
        std::string script;
        // Written out by hand rather than built by a helper, so the test does not repeat the logic
        // it checks.
        std::string expected;
    } cases[] = {
        {"success", successAnswerScript("cb", "Echo", "echo", true, R"({"a":1})"),
         " window.Keelson.fromNative({\n callbackId: 'cb',\n pluginId: 'Echo',\n methodName: 'echo',\n save: true,\n "
         "success: true,\n data: {\"a\":1}\n })"},
        {"success, not kept", successAnswerScript("cb", "Echo", "echo", false, "undefined"),
         " window.Keelson.fromNative({\n callbackId: 'cb',\n pluginId: 'Echo',\n methodName: 'echo',\n save: "
         "false,\n success: true,\n data: undefined\n })"},
        {"failure", failureAnswerScript("cb", "Echo", "echo", R"({"message":"m"})"),
         "window.Keelson.fromNative({ callbackId: 'cb', pluginId: 'Echo', methodName: 'echo', success: false, error: "
         "{\"message\":\"m\"}})"},
        {"event", eventScript("resume", "document", std::nullopt), "window.Keelson.triggerEvent('resume', 'document')"},
        {"event with data", eventScript("tick", "window", R"({"n":1})"),
         "window.Keelson.triggerEvent('tick', 'window', {\"n\":1})"},
        {"plugin-scoped", pluginScopedScript("Echo", "plugin.x = 1;"),
         "window.Keelson.withPlugin('Echo', function(plugin) {\nif(!plugin) { console.error('Unable to execute JS in "
         "plugin, no such plugin found for id Echo'); }\nplugin.x = 1;\n});"},
        {"log line", logScript("hello", "warn"), "window.Keelson.logJs('hello', 'warn')"},
        {"core", coreScript(true, false, "keelson://localhost"),
         "window.Keelson = { DEBUG: true, isLoggingEnabled: false, Plugins: {} }; window.WEBVIEW_SERVER_URL = "
         "'keelson://localhost';"},
    };
    // The scripts were already built while the table was initialised, so the loop only compares;
    // the trace names the row that differs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.script, c.expected);
    }
}

// Three supported return types and one unsupported one go through pluginScript together. A promise
// method calls nativePromise, a callback method takes an extra _callback argument, and a method
// returning none calls nativeCallback without a callback.
TEST(BridgeScripts, APluginScriptHasAStubPerMethodAndItsHeader)
{
    // The order matters: stubs and header entries are expected in the order of this list.
    std::vector<KELPluginMethod> methods{
        {"get", KELPluginReturnType::promise},
        {"watch", KELPluginReturnType::callback},
        {"log", KELPluginReturnType::none},
        {"stream", "generator"},
    };
    std::string script;
    // Building the script is what prints the complaint, so it runs inside printedBy and hands the
    // script out through the captured variable.
    std::string log = printedBy([&] { script = pluginScript("Demo", methods); });

    // The whole output is this one line, so the three supported types print nothing.
    EXPECT_EQ(log, "Error: plugin method return type generator is not supported!\n");
    // The unsupported type does not stop the script: stream still gets a stub, but with an empty
    // body, so calling it in the page returns undefined. The header starts with five entries that
    // are not in the list above, from addListener to requestPermissions, and then names all four
    // methods. It leaves out rtype for log, whose type is none, yet passes generator on as it
    // stands.
    EXPECT_EQ(script,
              "(function(w) {\n"
              "var a = (w.Keelson = w.Keelson || {});\n"
              "var p = (a.Plugins = a.Plugins || {});\n"
              "var t = (p['Demo'] = {});\n"
              "t.addListener = function(eventName, callback) {\n"
              "return w.Keelson.addListener('Demo', eventName, callback);\n"
              "}\n"
              "t.removeAllListeners = function() {\n"
              "return w.Keelson.nativePromise('Demo', 'removeAllListeners');\n"
              "}\n"
              "t['get'] = function(_options) {\n"
              "return w.Keelson.nativePromise('Demo', 'get', _options);\n"
              "}\n"
              "t['watch'] = function(_options, _callback) {\n"
              "return w.Keelson.nativeCallback('Demo', 'watch', _options, _callback);\n"
              "}\n"
              "t['log'] = function(_options) {\n"
              "return w.Keelson.nativeCallback('Demo', 'log', _options);\n"
              "}\n"
              "t['stream'] = function(_options) {\n"
              "}\n"
              "})(window);\n"
              "(function(w) {\n"
              "var a = (w.Keelson = w.Keelson || {});\n"
              "var h = (a.PluginHeaders = a.PluginHeaders || []);\n"
              "h.push({\"name\":\"Demo\",\"methods\":[{\"name\":\"addListener\"},{\"name\":\"removeListener\"},"
              "{\"name\":\"removeAllListeners\",\"rtype\":\"promise\"},{\"name\":\"checkPermissions\",\"rtype\":"
              "\"promise\"},{\"name\":\"requestPermissions\",\"rtype\":\"promise\"},{\"name\":\"get\",\"rtype\":"
              "\"promise\"},{\"name\":\"watch\",\"rtype\":\"callback\"},{\"name\":\"log\"},{\"name\":\"stream\","
              "\"rtype\":\"generator\"}]});\n"
              "})(window);");
}

// The message of the error always fills the "Error was" line here; the lines after it depend on
// whether the error is one the bridge knows.
TEST(BridgeScripts, FatalErrorBlockNamesTheBridgeErrorOrAnUnknownOne)
{
    // A known error adds its reason and a hint for repairing it, which makes five lines in a fixed
    // order.
    EXPECT_THAT(fatalErrorLines(bridgeScriptMissingError()),
                ElementsAre("⚡️ ❌  Keelson: FATAL ERROR",
                            "⚡️ ❌  Error was:  Unable to export JavaScript bridge code to webview",
                            "⚡️ ❌  Unable to export required Bridge JavaScript. Bridge will not function.",
                            "⚡️ ❌  Rebuild the app package (tools/build build App puts native-bridge.js into its "
                            "Resources/ folder) and check it with App --check --package DIR.",
                            "⚡️ ❌  Please verify your installation or file an issue"));
    // An error of another domain keeps its own message but gets "Unknown error" in place of the
    // reason and has no hint line, so the block shrinks to four lines.
    EXPECT_THAT(fatalErrorLines({"platform.file", 2, "No such file"}),
                ElementsAre("⚡️ ❌  Keelson: FATAL ERROR", "⚡️ ❌  Error was:  No such file",
                            "⚡️ ❌  Unknown error",
                            "⚡️ ❌  Please verify your installation or file an issue"));
}

// A plugin without methods whose load() asks for a script. The tests use it to reach the stretch
// of bridge creation in which queued scripts are still accepted.
class PluginWithLoadHook : public KELPlugin, public KELBridgedPlugin {
public:
    // Must match the name the class is registered under and the entry in packageClassList.
    std::string identifier() const override { return "LoaderPlugin"; }
    // The page sees this name, as in p['Loader'], not the identifier.
    std::string jsName() const override { return "Loader"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override
    {
        // Static because the method returns a reference, which has to stay valid after the call.
        static const std::vector<KELPluginMethod> methods;
        return methods;
    }
    // Queues a script while the bridge is still being created.
    void load() override { bridge()->injectScriptBeforeLoad("extra/setup.js"); }
};

class BridgeInjection : public BridgeTest {
protected:
    // Registration happens in the constructor, before a test body calls createBridge, because the
    // bridge has to find the class by the name in packageClassList.
    BridgeInjection() { platform::ClassRegistry<KELPlugin>::shared().add<PluginWithLoadHook>("LoaderPlugin"); }
};

// Pins the complete injection order, since later scripts build on what earlier ones set up in
// window.Keelson.
TEST_F(BridgeInjection, CoreScriptBridgeScriptPluginScriptsThenQueuedScriptsAtDocumentStart)
{
    package.write("public/extra/setup.js", "window.setUpDone = true;");
    package.writeInfoPlist(R"({"KEELSON_DEBUG": "true"})");
    // The script file and the property list are written before this call because both are used
    // during creation. The plugin asks for extra/setup.js, which is looked up below the public
    // folder.
    createBridge(R"({"packageClassList": ["EchoPlugin", "LoaderPlugin"]})");

    auto sources = userScriptSources();
    // Ten is the core script, the local origin, the bridge script, four built-in plugins, Echo,
    // Loader and the queued script. The assertion stops the test before the indexes below could
    // run past the end.
    ASSERT_EQ(sources.size(), 10u);
    // KEELSON_DEBUG is the string "true" in the property list and comes out as the JavaScript
    // literal true.
    EXPECT_EQ(sources[0],
              "window.Keelson = { DEBUG: true, isLoggingEnabled: false, Plugins: {} }; "
              "window.WEBVIEW_SERVER_URL = 'keelson://localhost';");
    // The core script has already set the same value, but frames other than the main one do not
    // run the core script and get the origin from this one.
    EXPECT_EQ(sources[1], "window.WEBVIEW_SERVER_URL = 'keelson://localhost';");
    EXPECT_EQ(sources[2], nativeBridgeSource);
    // The built-in plugins come first, then packageClassList, a set: its classes in name order here.
    EXPECT_THAT(sources[3], HasSubstr("p['KeelsonHttp']"));
    EXPECT_THAT(sources[4], HasSubstr("p['Console']"));
    EXPECT_THAT(sources[5], HasSubstr("p['WebView']"));
    EXPECT_THAT(sources[6], HasSubstr("p['KeelsonCookies']"));
    // If Echo had not been loaded, the expected script would be built from an empty method list
    // instead of Echo's own.
    EXPECT_EQ(
        sources[7],
        pluginScript("Echo", bridge->plugin("Echo") ? EchoPlugin().pluginMethods() : std::vector<KELPluginMethod>{}));
    // Loader declares no methods and still gets its object.
    EXPECT_THAT(sources[8], HasSubstr("var t = (p['Loader'] = {});"));
    // Although load() queued it while plugins were being set up, the script comes after all plugin
    // scripts.
    EXPECT_EQ(sources[9], "window.setUpDone = true;");
    for (const auto& script : handler->controller.userScripts()) {
        EXPECT_EQ(script.injectionTime, platform::UserScriptInjectionTime::atDocumentStart);
        // Here forMainFrameOnly is expected even of the scripts that frames on the local origin
        // also run, so this flag alone does not tell where a script runs; runsIn does.
        EXPECT_TRUE(script.forMainFrameOnly);
    }
    // The handler refers to the bridge weakly, hence the lock.
    EXPECT_EQ(handler->bridge.lock(), bridge);
}

TEST_F(BridgeInjection, FramesOnTheLocalOriginRunTheLocalOriginAndTheBridgeScriptOnly)
{
    createBridge(R"({"packageClassList": ["EchoPlugin", "LoaderPlugin"]})");
    struct Case {
        const char* frame;
        bool mainFrame;
        std::string url;
        std::vector<std::string> sources;
    };
    // Built after createBridge, because the main frame row takes the list of injected scripts as
    // its expectation. That row has an https address on purpose: the main frame runs everything
    // whatever its URL.
    const std::vector<Case> cases = {
        {"main frame", true, "https://game.example.com/index.html", userScriptSources()},
        {"frame on the local origin",
         false,
         "keelson://localhost/ads/frame.html",
         {"window.WEBVIEW_SERVER_URL = 'keelson://localhost';", nativeBridgeSource}},
        {"frame of another origin", false, "https://pay.example.com/checkout", {}},
        {"frame of another host of the scheme", false, "keelson://elsewhere/frame.html", {}},
        {"srcdoc frame", false, "about:srcdoc", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        std::vector<std::string> run;
        // Collects the scripts in injection order, so the comparison also checks that the origin
        // is set before the bridge script runs.
        for (const auto& script : handler->controller.userScripts())
            if (script.runsIn(c.mainFrame, c.url))
                run.push_back(script.source);
        EXPECT_EQ(run, c.sources);
    }
}

// Two ways for a script not to arrive: its file does not exist during creation, or it is asked for
// once creation is over.
TEST_F(BridgeInjection, ScriptsQueuedAfterCreationOrMissingAreNotInjected)
{
    std::string log = printedBy([&] { createBridge(R"({"packageClassList": ["LoaderPlugin"]})"); });
    // A missing queued script costs one warning, and no fatal error block follows.
    EXPECT_EQ(log, "WARNING: Unable to inject js from path extra/setup.js\n");

    package.write("public/late.js", "window.late = true;");
    // The file exists this time, so its absence below comes from the late call and not from a
    // failed lookup.
    bridge->injectScriptBeforeLoad("late.js");
    for (const auto& source : userScriptSources())
        EXPECT_THAT(source, testing::Not(HasSubstr("window.late")));
}

// Both kinds of damage end in the same fatal block and differ only in the line before it. Plugins
// are still exported afterwards.
TEST_F(BridgeInjection, AMissingOrUnreadableBridgeScriptIsReportedAndCreationGoesOn)
{
    // The five lines of fatalErrorLines for the missing bridge script, each ended by a line break
    // as they are printed.
    const std::string fatalBlock =
        "⚡️ ❌  Keelson: FATAL ERROR\n"
        "⚡️ ❌  Error was:  Unable to export JavaScript bridge code to webview\n"
        "⚡️ ❌  Unable to export required Bridge JavaScript. Bridge will not function.\n"
        "⚡️ ❌  Rebuild the app package (tools/build build App puts native-bridge.js into its Resources/ folder) "
        "and check it with App --check --package DIR.\n"
        "⚡️ ❌  Please verify your installation or file an issue\n";
    struct Case {
        const char* name;
        // Runs just before the bridge is created. The rows share one package, so the second writes
        // back the file the first removed. Its content is invalid because 0xC3 opens a two-byte
        // UTF-8 sequence and 0x28 cannot continue one.
        std::function<void()> damage;
        std::string firstLine;
    } cases[] = {
        {"missing", [&] { package.remove("native-bridge.js"); },
         "ERROR: Required native-bridge.js file in Keelson not found. Bridge will not function!\n"},
        {"not UTF-8", [&] { package.write("native-bridge.js", "var x = '\xc3\x28';"); },
         "ERROR: Unable to read required native-bridge.js file from the Keelson framework. Bridge will not "
         "function!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        // Both rounds use the same handler, so its scripts are cleared first and the count below
        // covers a single creation.
        handler->controller.removeAllUserScripts();
        EXPECT_EQ(printedBy([&] { createBridge(R"({"packageClassList": ["EchoPlugin"]})"); }),
                  c.firstLine + fatalBlock);
        auto sources = userScriptSources();
        // Six is the core script, four built-in plugins and Echo. Without the bridge script, the
        // separate script that sets the local origin is left out as well, so KeelsonHttp follows
        // the core script directly.
        ASSERT_EQ(sources.size(), 6u);
        EXPECT_THAT(sources[0], HasSubstr("window.Keelson = {"));
        EXPECT_THAT(sources[1], HasSubstr("p['KeelsonHttp']"));
        EXPECT_THAT(sources[2], HasSubstr("p['Console']"));
        EXPECT_THAT(sources[3], HasSubstr("p['WebView']"));
        EXPECT_THAT(sources[4], HasSubstr("p['KeelsonCookies']"));
        EXPECT_THAT(sources[5], HasSubstr("p['Echo']"));
    }
}

// A web view whose inspector switch the bridge can set.
class InspectableWebView final : public platform::WebView {
public:
    void loadUrl(const std::string&) override {}
    std::string url() const override { return {}; }
    // The completion is never called, so a test that waits for a script's result cannot use this
    // view.
    void evaluateJavaScript(const std::string&, ScriptCompletion) override {}
    void setInspectable(bool flag) override { inspectable = flag; }
    bool isInspectable() const override { return inspectable.value_or(false); }
    // Empty until the bridge sets it, which keeps "never set" apart from "set to false".
    std::optional<bool> inspectable;
};

TEST_F(BridgeInjection, TheWebViewIsInspectableAsTheConfigurationSays)
{
    for (bool debuggable : {true, false}) {
        // A new view for each round, so the true of the first cannot be mistaken for a result of
        // the second.
        auto view = std::make_shared<InspectableWebView>();
        // Has to be in place before the bridge is created, since the switch is expected to be set
        // by the time createBridge returns.
        host->webView = view;
        createBridge(std::string(R"({"ios": {"webContentsDebuggingEnabled": )") + (debuggable ? "true" : "false") +
                     "}}");
        // Compares the optional itself: for false, an untouched switch would be empty and fail,
        // whereas isInspectable() would return false in both cases.
        EXPECT_EQ(view->inspectable, debuggable);
    }
}

} // namespace
