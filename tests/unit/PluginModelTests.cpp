// Plugins in the bridge: how they are registered (from the configuration's class
// list, by type, as instances, lazily by a call), how they are set up, their
// listeners and held-back events, and the method table's two forms.

#include "tests/support/BridgeFixture.h"

#include "Keelson/Bridge/BridgeScripts.h"

#include <gmock/gmock.h>

using namespace keelson;
using namespace testing_support;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// Fires events as the page asks: "fire" with "event", "data" and "retain".
class EventsPlugin : public KELPlugin, public KELBridgedPlugin {
public:
    // The id, the JavaScript name and the class name in the registry all differ, so a test can
    // tell which of them a lookup went by.
    std::string identifier() const override { return "EventsPluginId"; }
    std::string jsName() const override { return "Events"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override
    {
        // The method returns a reference, so the table has to outlive the call; a static is built
        // once and shared by all instances.
        static const std::vector<KELPluginMethod> methods{
            KELPluginMethod::withSelector("fire:", KELPluginReturnType::promise, &EventsPlugin::fire)};
        return methods;
    }
    // Counts the loads, which lets a test see that a class listed twice is set up once.
    void load() override { ++loads; }
    void fire(const KELPluginCallPtr& call)
    {
        // Listeners are notified before the call itself is answered. Missing options become an
        // empty event name, empty data and no retaining.
        notifyListeners(call->getString("event", ""), call->getObject("data", {}), call->getBool("retain", false));
        call->resolve();
    }
    int loads = 0;
};

// An instance plugin, the kind that registration by class list and by type both turn down. The tag
// tells two instances of it apart.
class InstanceOnlyPlugin : public KELInstancePlugin, public KELBridgedPlugin {
public:
    explicit InstanceOnlyPlugin(std::string tag = "first") : tag(std::move(tag)) {}
    std::string identifier() const override { return "InstanceOnly"; }
    std::string jsName() const override { return "Instance"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override
    {
        // This entry is given by its plain name, where EventsPlugin uses a selector with a
        // trailing colon.
        static const std::vector<KELPluginMethod> methods{
            {"tag", KELPluginReturnType::promise, &InstanceOnlyPlugin::reportTag}};
        return methods;
    }
    void reportTag(const KELPluginCallPtr& call) { call->resolve({{"tag", tag}}); }
    std::string tag;
};

// A plugin class without the description.
class UndescribedPlugin : public KELPlugin {};

// Drives the bridge as the page would and picks out the answers by callback id, with the test
// plugins known by class name.
class PluginRegistration : public BridgeTest {
protected:
    // The registry is shared by the whole process and these additions run again for each test. The
    // names given here are the ones "packageClassList" and calls by class name refer to.
    PluginRegistration()
    {
        auto& registry = platform::ClassRegistry<KELPlugin>::shared();
        registry.add<EventsPlugin>("EventsPlugin");
        registry.add<InstanceOnlyPlugin>("InstanceOnlyPlugin");
        registry.add<UndescribedPlugin>("UndescribedPlugin");
    }
    // Gives null if nothing is registered as "Events" or if it is of another type, so a test
    // checks the result before using it.
    std::shared_ptr<EventsPlugin> events() const
    {
        return std::dynamic_pointer_cast<EventsPlugin>(bridge->plugin("Events"));
    }
    void call(const std::string& plugin, const std::string& method, const std::string& id,
              const std::string& options = "{}")
    {
        // settle() follows at once, so the tests can look at the scripts and stored calls as soon
        // as this returns.
        bridge->receiveMessage(callMessage(plugin, method, id, options));
        settle();
    }
    // Looks for the id together with its closing quote, so "l1" does not also match an id such as
    // "l10". The scripts keep the order in which they were run.
    std::vector<std::string> scriptsFor(const std::string& callbackId) const
    {
        std::vector<std::string> found;
        for (const auto& script : scripts())
            if (script.find("callbackId: '" + callbackId + "'") != std::string::npos)
                found.push_back(script);
        return found;
    }
};

TEST_F(PluginRegistration, TheClassListRegistersKnownPluginClassesAndSkipsTheRestSilently)
{
    std::string log = printedBy([&] {
        // The list mixes an unknown name, an instance plugin, a class without the description and
        // a duplicate. None of them leaves a line in the log.
        createBridge(R"({"packageClassList": ["NoSuchClass", "EventsPlugin", "InstanceOnlyPlugin", "UndescribedPlugin",
                         "EchoPlugin", "EventsPlugin"]})");
    });
    EXPECT_EQ(log, "");
    EXPECT_NE(bridge->plugin("Events"), nullptr);
    EXPECT_NE(bridge->plugin("Echo"), nullptr);
    EXPECT_EQ(bridge->plugin("Instance"), nullptr);
    // Core script, the frames' local origin and the bridge script, then one script per
    // registered plugin, the built-ins first.
    auto sources = userScriptSources();
    // Three scripts of the bridge, four built-in plugins and two from the list make nine; the
    // second "EventsPlugin" adds none. Echo stands before Events although the list names it later,
    // so the order of the list is not the order of registration.
    ASSERT_EQ(sources.size(), 9u);
    EXPECT_THAT(sources[3], HasSubstr("p['KeelsonHttp']"));
    EXPECT_THAT(sources[4], HasSubstr("p['Console']"));
    EXPECT_THAT(sources[5], HasSubstr("p['WebView']"));
    EXPECT_THAT(sources[6], HasSubstr("p['KeelsonCookies']"));
    EXPECT_THAT(sources[7], HasSubstr("p['Echo']"));
    EXPECT_THAT(sources[8], HasSubstr("p['Events']"));
    // Being listed twice still loads the plugin once.
    EXPECT_EQ(events()->loads, 1);
}

TEST_F(PluginRegistration, AnUnreadableClassListIsLoggedAndLeavesTheBuiltInsOnly)
{
    // Each case stops at another step: the key is missing, one element has the wrong kind, or the
    // text does not parse at all.
    struct Case {
        const char* name;
        std::string config;
        std::string log;
    } cases[] = {
        {"no class list", R"({"plugins": {}})",
         "Error registering plugins: No value associated with key \"packageClassList\".\n"},
        {"not a list of texts", R"({"packageClassList": ["EchoPlugin", 3]})",
         "Error registering plugins: 3 was unable to be cast to String.\n"},
        {"no JSON", "{packageClassList",
         "Error registering plugins: The data couldn't be read because it isn't in the correct format: Missing a "
         "name for object member.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printedBy([&] { createBridge(c.config); }), c.log);
        // In the second case "EchoPlugin" comes before the bad element and is still not
        // registered: one wrong element voids the whole list.
        EXPECT_EQ(bridge->plugin("Echo"), nullptr);
    }
    package.remove("keelson.config.json");
    // createBridge takes a configuration text, so the case of having no file builds the bridge by
    // hand. A missing file is not treated as an error and logs nothing, unlike a file that cannot
    // be read.
    auto configuration = package.defaultDescriptor();
    EXPECT_EQ(printedBy([&] {
                  bridge = KeelsonBridge::create({KELInstanceConfiguration::make(*configuration, false),
                                                  host,
                                                  {},
                                                  assets,
                                                  handler,
                                                  true,
                                                  package.appPackage()});
              }),
              "");
}

TEST_F(PluginRegistration, ByTypeOnlyWhenAutomaticRegistrationIsOff)
{
    createBridge(R"({"packageClassList": []})");
    bridge->registerPluginType<EventsPlugin>();
    // With automatic registration on, a registration by type has no effect, even for a class the
    // list does not name.
    EXPECT_EQ(bridge->plugin("Events"), nullptr);

    // The second argument turns automatic registration off, and then the type is accepted and the
    // list ignored.
    createBridge(R"({"packageClassList": ["EchoPlugin"]})", false);
    EXPECT_EQ(bridge->plugin("Echo"), nullptr) << "the class list is not read";
    std::size_t before = userScriptSources().size();
    bridge->registerPluginType<EventsPlugin>();
    bridge->registerPluginType<UndescribedPlugin>();
    ASSERT_NE(events(), nullptr);
    EXPECT_EQ(events()->pluginId(), "EventsPluginId");
    // Two types were registered but one script was added: the class without the description is
    // passed over.
    EXPECT_EQ(userScriptSources().size(), before + 1);
}

using PluginRegistrationDeathTest = PluginRegistration;

TEST_F(PluginRegistrationDeathTest, AnInstancePluginRegisteredByTypeStopsTheProgram)
{
    // The threadsafe style runs the test binary anew for the child instead of going on from a
    // fork, which matters when the process may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    createBridge("{}", false);
    // The expected text is a regular expression matched against the error output, so its
    // parentheses and dots are escaped.
    EXPECT_DEATH(
        bridge->registerPluginType<InstanceOnlyPlugin>(),
        "⚡️ ❌  Cannot register class \\(anonymous namespace\\)::InstanceOnlyPlugin: KELInstancePlugin through "
        "registerPluginType\\(_:\\)\\.\n⚡️ ❌  Use `registerPluginInstance\\(_:\\)` to register subclasses of "
        "KELInstancePlugin\\.");
}

// Registering an instance works with automatic registration on, where registering by type does
// nothing.
TEST_F(PluginRegistration, InstancesRegisterWhateverTheSettingAndTheLaterOneWins)
{
    createBridge(R"({"packageClassList": []})");
    auto first = std::make_shared<InstanceOnlyPlugin>("first");
    auto second = std::make_shared<InstanceOnlyPlugin>("second");
    EXPECT_EQ(printedBy([&] { bridge->registerPluginInstance(first); }), "");
    // The description holds the object's address, so the expected line is built from it and cannot
    // be a fixed text. The line names the newcomer, not the plugin it replaces.
    EXPECT_EQ(printedBy([&] { bridge->registerPluginInstance(second); }),
              "⚡️  Overriding existing registered plugin " + second->description() + "\n");
    EXPECT_EQ(bridge->plugin("Instance"), second);
    EXPECT_THAT(second->description(),
                testing::MatchesRegex("<\\(anonymous namespace\\)::InstanceOnlyPlugin: 0x[0-9a-f]+>"));

    // Calls have to reach the replacement as well; the tag in the answer shows which instance
    // handled this one.
    call("Instance", "tag", "t");
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_THAT(scripts()[0], HasSubstr(R"(data: {"tag":"second"})"));
}

TEST_F(PluginRegistration, AnInstanceWithoutTheDescriptionIsRefused)
{
    createBridge(R"({"packageClassList": []})");
    auto undescribed = std::make_shared<UndescribedPlugin>();
    // The count is taken before the refusal, to show that a refused plugin leaves no script for
    // the page.
    std::size_t before = userScriptSources().size();
    EXPECT_EQ(printedBy([&] { bridge->registerPluginInstance(undescribed); }),
              "\n⚡️  Plugin " + undescribed->description() +
                  " must conform to KELBridgedPlugin.\n⚡️  Not loading "
                  "plugin " +
                  undescribed->description() + "\n");
    EXPECT_EQ(userScriptSources().size(), before);
}

// Set-up fills in what a plugin cannot know by itself. The configuration is found under "plugins"
// by the JavaScript name "Events", not by the class name in the list.
TEST_F(PluginRegistration, SetUpGivesNamesBridgeWebViewAndConfiguration)
{
    createBridge(R"({"packageClassList": ["EventsPlugin"], "plugins": {"Events": {"volume": 7}}})");
    auto plugin = events();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->pluginId(), "EventsPluginId");
    EXPECT_EQ(plugin->pluginName(), "Events");
    // getId() gives the JavaScript name, while pluginId() above gives the identifier.
    EXPECT_EQ(plugin->getId(), "Events");
    EXPECT_EQ(plugin->bridge(), bridge);
    EXPECT_EQ(plugin->webView(), webView);
    EXPECT_TRUE(plugin->shouldStringifyDatesInCalls());
    EXPECT_EQ(plugin->getConfig()->getInt("volume", 0), 7);
    // getConfigValue returns the raw value, here the integer 7, or nothing for a missing key;
    // getInt on the section takes a default.
    EXPECT_EQ(plugin->getConfigValue("volume"), JSValue(JSNumber(std::int64_t{7})));
    EXPECT_EQ(plugin->getConfigValue("missing"), std::nullopt);
}

TEST_F(PluginRegistration, ACallToAnUnregisteredClassNameLoadsItWithoutItsScript)
{
    createBridge(R"({"packageClassList": []})");
    std::size_t before = userScriptSources().size();
    // The call names the class and not "Events", and this is what makes the bridge load it.
    // Afterwards the plugin is found under its JavaScript name.
    call("EventsPlugin", "fire", "lazy", R"({"event":"x"})");
    ASSERT_NE(events(), nullptr);
    // The call that caused the loading is itself carried out and answered, so the page need not
    // send it again.
    EXPECT_EQ(scriptsFor("lazy").size(), 1u);
    // Loading by a call registers the plugin but adds no user script, unlike registration from the
    // list or by type.
    EXPECT_EQ(userScriptSources().size(), before);

    // A class that is in the registry but lacks the description cannot be loaded this way either.
    // Two lines are logged: one from the loading, one from the call that wanted it.
    std::string log = printedBy([&] { call("UndescribedPlugin", "anything", "u"); });
    EXPECT_THAT(log,
                HasSubstr("⚡️  Unable to load plugin (anonymous namespace)::UndescribedPlugin. No such module "
                          "found.\n⚡️  Error loading plugin UndescribedPlugin for call. Check that the pluginId "
                          "is correct\n"));
}

TEST_F(PluginRegistration, TheLegacyBaseClassInTheListSwitchesTheLegacyLayerOn)
{
    // "KELLegacyPlugin" acts as a switch in the list, and the plugins named after it are still
    // registered. Its script is absent here, which is logged without stopping the set-up.
    std::string log = printedBy([&] { createBridge(R"({"packageClassList": ["KELLegacyPlugin", "EchoPlugin"]})"); });
    EXPECT_TRUE(bridge->legacyInjectionEnabled());
    EXPECT_EQ(log, "⚡️  Legacy plugin layer: keelson-legacy-bridge.js not found; legacy plugins will not work.\n");
    EXPECT_NE(bridge->plugin("Echo"), nullptr);

    // A legacy message has its own shape, with service, action and an argument list, and the list
    // is logged under "options".
    log = printedBy([&] {
        bridge->receiveMessage(R"({"type":"legacy","service":"Device","action":"getInfo","callbackId":"L1",)"
                               R"("actionArgs":[1,"a"]})");
    });
    EXPECT_EQ(log,
              "⚡️  To Legacy Native ->  Device getInfo L1 {\"options\":[1,\"a\"]}\n"
              "⚡️  Legacy plugin layer: no legacy plugin handles Device.getInfo (callback L1)\n");
    settle();
    // The page gets no answer when no legacy plugin handles the action; the log is the only trace.
    EXPECT_THAT(scripts(), IsEmpty());
}

TEST_F(PluginRegistration, WithTheLegacyLayerOffItsScriptIsNotLookedFor)
{
    package.write("keelson-legacy-bridge.js", "window.legacy = true;");
    // The script file now exists, but the legacy class is not listed, so the file must not end up
    // among the user scripts.
    createBridge(R"({"packageClassList": ["EchoPlugin"]})");
    EXPECT_FALSE(bridge->legacyInjectionEnabled());
    for (const auto& source : userScriptSources())
        EXPECT_THAT(source, testing::Not(HasSubstr("window.legacy")));

    createBridge(R"({"packageClassList": ["KELLegacyPlugin"]})");
    // The legacy script comes last, after the scripts of the bridge and the plugins.
    EXPECT_EQ(userScriptSources().back(), "window.legacy = true;");
}

// ---- listeners ----

class PluginListeners : public PluginRegistration {
protected:
    void SetUp() override { createBridge(R"({"packageClassList": ["EventsPlugin", "EchoPlugin"]})"); }
    // The id of this call also becomes the listener's identity: events arrive as answers to it,
    // and removeListener names it as "callbackId".
    void addListener(const std::string& id, const std::string& event = "tick")
    {
        call("Events", "addListener", id, R"({"eventName":")" + event + R"("})");
    }
    // The data is JSON text and goes into the options as it is. Each of these calls has the id
    // "fire", so their own answers do not show up in scriptsFor() for a listener.
    void fire(const std::string& data, bool retain, const std::string& event = "tick")
    {
        call("Events", "fire", "fire",
             R"({"event":")" + event + R"(","data":)" + data + R"(,"retain":)" + (retain ? "true" : "false") + "}");
    }
};

TEST_F(PluginListeners, HeldBackEventsGoInOrderToTheFirstListenerOnly)
{
    fire(R"({"n":1})", true);
    fire(R"({"n":2})", true);
    // Fired without retain while nobody listens, so this event is lost; the two before it wait for
    // a listener.
    fire(R"({"n":3})", false);
    EXPECT_FALSE(events()->hasListeners("tick"));

    addListener("first");
    auto first = scriptsFor("first");
    // Two scripts, for events 1 and 2. The third event was not retained and must not appear.
    ASSERT_EQ(first.size(), 2u);
    // "save: true" tells the page to keep the callback, as more events will follow under the same
    // id.
    EXPECT_THAT(first[0], HasSubstr("save: true,\n success: true,\n data: {\"n\":1}"));
    EXPECT_THAT(first[1], HasSubstr("data: {\"n\":2}"));

    addListener("second");
    // Delivery to the first listener used the held-back events up, so a later one does not get
    // them.
    EXPECT_THAT(scriptsFor("second"), IsEmpty());
    fire(R"({"n":4})", true);
    // The fourth event reaches both listeners: the first goes from two scripts to three, the
    // second from none to one. The retain flag plays no part in this, as somebody is listening.
    EXPECT_EQ(scriptsFor("first").size(), 3u);
    EXPECT_EQ(scriptsFor("second").size(), 1u);
    ASSERT_TRUE(events()->getListeners("tick").has_value());
    EXPECT_EQ(events()->getListeners("tick")->size(), 2u);
    // An event without an entry gives no list at all, which is why the checks above test for a
    // value first.
    EXPECT_EQ(events()->getListeners("other"), std::nullopt);
}

TEST_F(PluginListeners, RemoveListenerDropsAndReleasesOnlyAKnownListener)
{
    addListener("keep");
    addListener("drop");
    // Adding a listener stores its call in the bridge, and this check makes sure that there is
    // something to release below.
    ASSERT_NE(bridge->savedCall("drop"), nullptr);

    // An unknown id must leave both the plugin's list and the bridge's stored calls as they were.
    call("Events", "removeListener", "r1", R"({"eventName":"tick","callbackId":"unknown"})");
    EXPECT_EQ(events()->getListeners("tick")->size(), 2u);
    EXPECT_NE(bridge->savedCall("keep"), nullptr);
    EXPECT_NE(bridge->savedCall("drop"), nullptr);

    call("Events", "removeListener", "r2", R"({"eventName":"tick","callbackId":"drop"})");
    // Removal works in two places: the stored call is released here, and the plugin's own list
    // loses the entry, as checked below.
    EXPECT_EQ(bridge->savedCall("drop"), nullptr);
    EXPECT_NE(bridge->savedCall("keep"), nullptr);
    ASSERT_EQ(events()->getListeners("tick")->size(), 1u);
    EXPECT_EQ(events()->getListeners("tick")->front()->callbackId(), "keep");
    // removeListener expects no answer.
    EXPECT_THAT(scriptsFor("r1"), IsEmpty());
    EXPECT_THAT(scriptsFor("r2"), IsEmpty());
}

TEST_F(PluginListeners, RemoveAllListenersWorksOnEveryPluginAndKeepsTheStoredCalls)
{
    addListener("l1");
    call("Events", "removeAllListeners", "ra");
    // Echo has no listeners and is still answered, since the method comes with every bridged
    // plugin and not from its own table.
    call("Echo", "removeAllListeners", "rb");
    EXPECT_FALSE(events()->hasListeners("tick"));
    // The call clears the plugin's list alone; the listener's stored call remains until it is
    // released or the store is emptied.
    EXPECT_NE(bridge->savedCall("l1"), nullptr);
    for (const char* id : {"ra", "rb"}) {
        auto answered = scriptsFor(id);
        ASSERT_EQ(answered.size(), 1u) << id;
        EXPECT_THAT(answered[0], HasSubstr("save: false,\n success: true,\n data: undefined"));
    }

    addListener("l2");
    // The bridge clears its two sides separately: first the listeners of the plugins, then the
    // stored calls. Leaving out the second step would keep "l2" in the store.
    bridge->removeAllPluginListeners();
    bridge->removeAllSavedCalls();
    EXPECT_FALSE(events()->hasListeners("tick"));
    EXPECT_EQ(bridge->savedCall("l2"), nullptr);
}

// ---- the method table and popovers ----

TEST(PluginMethod, NameAndSelectorFormsDescribeTheSameEntry)
{
    // The name form adds the colon to make the selector, and the selector form drops it to make
    // the name: "play" and "play:" belong together either way.
    KELPluginMethod byName("play", KELPluginReturnType::callback);
    KELPluginMethod bySelector = KELPluginMethod::withSelector("play:", KELPluginReturnType::callback);
    EXPECT_EQ(byName.name(), "play");
    EXPECT_EQ(byName.selector(), "play:");
    EXPECT_EQ(bySelector.name(), "play");
    EXPECT_EQ(bySelector.selector(), "play:");
    // The page sees no difference between the forms, because the generated script is the same.
    EXPECT_EQ(pluginScript("P", {byName}), pluginScript("P", {bySelector}));

    EventsPlugin plugin;
    // The entry has no member function bound to it and "play" is not a built-in, so the plugin
    // cannot answer it.
    EXPECT_FALSE(byName.entry().respondsTo(plugin));
    // A declared built-in needs no member function of its own.
    EXPECT_TRUE(KELPluginMethod("checkPermissions", KELPluginReturnType::promise).entry().respondsTo(plugin));
    // An entry bound to another class does not fit this plugin.
    KELPluginMethod foreign("tag", KELPluginReturnType::promise, &InstanceOnlyPlugin::reportTag);
    EXPECT_FALSE(foreign.entry().respondsTo(plugin));
}

TEST_F(PluginRegistration, ACentredPopoverPointsAtTheBridgeViewWithoutArrow)
{
    createBridge(R"({"packageClassList": ["EventsPlugin"]})");
    platform::ViewController controller;
    // Starts from a rectangle that is not empty, so the check below shows that it is really reset.
    controller.popover.sourceRect = {5, 5, 10, 10};
    events()->setCenteredPopover(controller, {320, 240});
    // The popover refers to its source view weakly, so it has to be locked before the comparison.
    EXPECT_EQ(controller.popover.sourceView.lock(), host->viewController->view());
    EXPECT_EQ(controller.popover.sourceRect, platform::Rect{});
    EXPECT_FALSE(controller.popover.hasArrow);
    EXPECT_EQ(controller.preferredContentSize, (platform::Size{320, 240}));
    EXPECT_TRUE(events()->supportsPopover());

    // Without a view controller there is no view to point at. The call then does nothing, and the
    // second controller keeps its default arrow and size.
    host->viewController = nullptr;
    platform::ViewController untouched;
    events()->setCenteredPopover(untouched, {1, 1});
    EXPECT_TRUE(untouched.popover.hasArrow);
    EXPECT_EQ(untouched.preferredContentSize, platform::Size{});
}

} // namespace
