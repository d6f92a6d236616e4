// The road of a call through the bridge: the page's message in, the plugin method
// on the queue "bridge", the answer script out, and what the log says on the way.

#include "tests/support/BridgeFixture.h"

#include "Keelson/JS/JSONText.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace keelson;
using namespace testing_support;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// Methods whose answers are hard to give as JSON, or come from elsewhere.
// Worker threads of OddPlugin::fromAnotherThread still answering. A test waits for
// them, so that no worker holds the bridge last while the process ends.
std::atomic<int> answeringWorkers{0};

// Its methods run on the bridge's queue while the test waits on its own thread, so what they
// record is kept in members for the test to read later.
class OddPlugin : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "OddPlugin"; }
    std::string jsName() const override { return "Odd"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override
    {
        using KELPluginReturnType::promise;
        // The table ties the name used by the page to a member function. Being static, it is built
        // once and outlives every reference handed out.
        static const std::vector<KELPluginMethod> methods{
            {"notANumber", promise, &OddPlugin::notANumber},
            {"dates", promise, &OddPlugin::dates},
            {"brokenText", promise, &OddPlugin::brokenText},
            {"options", promise, &OddPlugin::options},
            {"throws", promise, &OddPlugin::throws},
            {"fromAnotherThread", promise, &OddPlugin::fromAnotherThread},
            {"keep", keelson::KELPluginReturnType::callback, &OddPlugin::keep},
        };
        return methods;
    }

    // JSON has no way to write NaN, so this answer can't be serialized and the page gets an empty
    // object instead.
    void notANumber(const KELPluginCallPtr& call) { call->resolve({{"n", std::nan("")}}); }
    // One date lies at the top and one in an object within an array, so the conversion to text has
    // to go down through both kinds of container.
    void dates(const KELPluginCallPtr& call)
    {
        JSDate date{std::chrono::duration<double>(1706702400)}; // 2024-01-31T12:00:00Z
        call->resolve({{"when", date}, {"list", JSArray{JSObject{{"at", date}}}}});
    }
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the text fails although it is an
    // ordinary string value.
    void brokenText(const KELPluginCallPtr& call) { call->resolve({{"t", std::string("\xff\xfe")}}); }
    // Records the options without answering, so tests must look at seenOptions and can't wait for
    // a script.
    void options(const KELPluginCallPtr& call)
    {
        std::lock_guard lock(mutex);
        seenOptions.push_back(call->options());
    }
    void throws(const KELPluginCallPtr&) { throw std::runtime_error("the disk is full"); }
    void fromAnotherThread(const KELPluginCallPtr& call)
    {
        // Counted before the thread exists and taken back after the answer, so zero means that no
        // worker is between the two. The thread's own copy of the call keeps it alive after this
        // method has returned.
        ++answeringWorkers;
        std::thread([call] {
            call->resolve({{"from", "worker"}});
            --answeringWorkers;
        }).detach();
    }
    void keep(const KELPluginCallPtr& call)
    {
        // Saving within the method lets the bridge find the call again by its identifier; the copy
        // in kept is the plugin's own hold on it, which releasing the saved call doesn't touch.
        call->save();
        std::lock_guard lock(mutex);
        kept = call;
    }

    std::mutex mutex;
    std::vector<JSObject> seenOptions;
    KELPluginCallPtr kept;
};

// A method that records its start, may wait at a gate, and records its end.
struct Timeline {
    std::mutex mutex;
    std::vector<std::string> events;
    // Each run of slow() takes one signal, so a test has to signal once for every slow call it
    // sends, or the queue stays blocked.
    platform::Semaphore gate;
    void add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so the caller can compare it while methods go on adding
    // events.
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return events;
    }
};
// The bridge creates the plugins itself, so a test can't pass them its Timeline and they reach it
// through this pointer. It has to be set before the first message to a slow plugin and must not be
// used after the test's local Timeline is gone.
Timeline* timeline = nullptr;

// The name is a template argument, so each name gives a separate class to register, with the same
// two methods behind it.
template <const char* Name>
class SlowPlugin : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return Name; }
    std::string jsName() const override { return Name; }
    const std::vector<KELPluginMethod>& pluginMethods() const override
    {
        static const std::vector<KELPluginMethod> methods{
            {"slow", KELPluginReturnType::promise, &SlowPlugin::slow},
            {"fast", KELPluginReturnType::promise, &SlowPlugin::fast},
        };
        return methods;
    }
    // Blocks the thread it runs on until the gate opens. If calls share one queue, nothing else
    // can add an event between this start and this end.
    void slow(const KELPluginCallPtr& call)
    {
        timeline->add(std::string(Name) + " starts " + call->callbackId());
        timeline->gate.wait();
        timeline->add(std::string(Name) + " ends " + call->callbackId());
        call->resolve();
    }
    void fast(const KELPluginCallPtr& call)
    {
        timeline->add(std::string(Name) + " runs " + call->callbackId());
        call->resolve();
    }
};
// Arrays at namespace scope, because a pointer template argument can't refer to a string literal
// directly.
constexpr char slowA[] = "SlowA";
constexpr char slowB[] = "SlowB";

class ConsoleStandIn : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "ConsoleStandIn"; }
    std::string jsName() const override { return "Console"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override
    {
        static const std::vector<KELPluginMethod> methods{{"log", KELPluginReturnType::none, &ConsoleStandIn::log}};
        return methods;
    }
    // The method is declared with return type none but still resolves, and the page gets an answer
    // whose data is undefined.
    void log(const KELPluginCallPtr& call) { call->resolve(); }
};

// Declares a permission check of its own and leaves the request to the built-in one.
class CameraPlugin : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "CameraPlugin"; }
    std::string jsName() const override { return "Camera"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override
    {
        static const std::vector<KELPluginMethod> methods{
            {"checkPermissions", KELPluginReturnType::promise, &CameraPlugin::cameraPermission}};
        return methods;
    }
    // The page calls this as checkPermissions: the name in the table counts, not that of the C++
    // member.
    void cameraPermission(const KELPluginCallPtr& call) { call->resolve({{"camera", "granted"}}); }
};

class BridgeDispatch : public BridgeTest {
protected:
    void SetUp() override
    {
        // Classes have to be registered before createBridge, because the configuration names them
        // only by text.
        auto& registry = platform::ClassRegistry<KELPlugin>::shared();
        registry.add<OddPlugin>("OddPlugin");
        registry.add<SlowPlugin<slowA>>("SlowA");
        registry.add<SlowPlugin<slowB>>("SlowB");
        registry.add<ConsoleStandIn>("ConsoleStandIn");
        registry.add<CameraPlugin>("CameraPlugin");
        createBridge(R"({"packageClassList": ["EchoPlugin", "OddPlugin", "SlowA", "SlowB", "ConsoleStandIn",)"
                     R"( "CameraPlugin"]})");
    }

    // Looks the plugin up by its name for the page, "Odd", not by its class name "OddPlugin"; the
    // pointer is null if it wasn't loaded.
    std::shared_ptr<OddPlugin> odd() const { return std::dynamic_pointer_cast<OddPlugin>(bridge->plugin("Odd")); }

    // What the log said while the message went through and its answer came back.
    std::string logOfCall(const std::string& message)
    {
        CapturedStdout output;
        bridge->receiveMessage(message);
        settle();
        return output.take();
    }

    // Builds the exact text expected, down to spaces and line breaks, so any change to the
    // bridge's template makes these tests fail. The payload goes in as it stands, which allows
    // undefined as well as JSON.
    static std::string successScript(const std::string& callbackId, const std::string& pluginId,
                                     const std::string& method, const std::string& payload, bool save = false)
    {
        return " window.Keelson.fromNative({\n callbackId: '" + callbackId + "',\n pluginId: '" + pluginId +
            "',\n methodName: '" + method + "',\n save: " + (save ? "true" : "false") +
            ",\n success: true,\n data: " + payload + "\n })";
    }
};

// Both the whole log and the whole script are compared, so an extra line or a second answer would
// fail too.
TEST_F(BridgeDispatch, ACallIsAnnouncedRunAndAnsweredWithTheSuccessScript)
{
    std::string log = logOfCall(callMessage("Echo", "echo", "cb-1", R"({"text":"hi","n":2})"));

    EXPECT_EQ(log,
              "⚡️  To Native ->  Echo echo cb-1\n"
              "⚡️  TO JS {\"text\":\"hi\",\"n\":2}\n");
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_EQ(scripts()[0], successScript("cb-1", "Echo", "echo", R"({"text":"hi","n":2})"));
}

TEST_F(BridgeDispatch, CallsToTheConsolePluginAreNotAnnounced)
{
    std::string log = logOfCall(callMessage("Console", "log", "cb-2"));
    EXPECT_THAT(log, testing::Not(HasSubstr("To Native")));
    // Only the announcement is left out; the answer is still sent and logged.
    EXPECT_EQ(log, "⚡️  TO JS undefined\n");
}

// The cases stop at different points: no plugin of that name, no table entry spelled exactly so,
// and an entry without a function. Each is announced first, so the log shows the call even though
// it leads nowhere.
TEST_F(BridgeDispatch, CallsThatFindNoMethodToRunAreLoggedAndLeftUnanswered)
{
    struct Case {
        const char* name;
        std::string message;
        std::string log;
    } cases[] = {
        {"unknown plugin", callMessage("Nowhere", "echo", "1"),
         "⚡️  To Native ->  Nowhere echo 1\n"
         "⚡️  Error loading plugin Nowhere for call. Check that the pluginId is correct\n"},
        {"method name in other letter case", callMessage("Echo", "Echo", "2"),
         "⚡️  To Native ->  Echo Echo 2\n"
         "⚡️  Error calling method Echo on plugin Echo: No method found.\n"
         "⚡️  Ensure the method exists, is exposed to Keelson through a KELPluginMethod entry bound to it, and is "
         "declared in the plugin's pluginMethods table.\n"},
        {"undeclared method", callMessage("Echo", "vibrate", "3"),
         "⚡️  To Native ->  Echo vibrate 3\n"
         "⚡️  Error calling method vibrate on plugin Echo: No method found.\n"
         "⚡️  Ensure the method exists, is exposed to Keelson through a KELPluginMethod entry bound to it, and is "
         "declared in the plugin's pluginMethods table.\n"},
        {"declared without a member function", callMessage("Echo", "ghost", "4"),
         "⚡️  To Native ->  Echo ghost 4\n"
         "⚡️  Error: Plugin Echo does not respond to method call \"ghost\" using selector \"ghost:\".\n"
         "⚡️  Ensure the method exists, is exposed to Keelson through a KELPluginMethod entry bound to it, and "
         "takes "
         "exactly one argument, the KELPluginCall.\n"
         "⚡️  Learn more: Keelson/Plugin/KELPlugin.h (declaring a plugin and its methods)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logOfCall(c.message), c.log);
        // One bridge serves all cases, so this also shows that no earlier case was answered late.
        EXPECT_THAT(scripts(), IsEmpty());
    }
}

TEST_F(BridgeDispatch, PermissionMethodsEveryHeaderOffersAnswerUnlessThePluginDeclaresItsOwn)
{
    struct Case {
        const char* plugin;
        const char* method;
        std::string payload;
    } cases[] = {
        {"Echo", "checkPermissions", "undefined"},
        {"Echo", "requestPermissions", "undefined"},
        {"Camera", "checkPermissions", R"({"camera":"granted"})"},
        {"Camera", "requestPermissions", "undefined"},
    };
    // Scripts pile up over the cases, as the bridge is the same. Counting along demands exactly
    // one new answer for each call, so back() belongs to the current case.
    std::size_t answered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + "." + c.method);
        bridge->receiveMessage(callMessage(c.plugin, c.method, "p"));
        settle();
        ASSERT_EQ(scripts().size(), ++answered);
        EXPECT_EQ(scripts().back(), successScript("p", c.plugin, c.method, c.payload));
    }
}

// Members without a value are left out of the payload instead of being sent as null, and the
// message appears twice, under both names. The order is fixed: data, message, errorMessage, code.
TEST_F(BridgeDispatch, ARejectionCarriesMessageErrorMessageTheCodeOnlyWhenGivenAndTheData)
{
    struct Case {
        const char* name;
        std::string options;
        std::string payload;
    } cases[] = {
        {"code and data", R"({"message":"no disk","code":"E_DISK","data":{"free":0}})",
         R"({"data":{"free":0},"message":"no disk","errorMessage":"no disk","code":"E_DISK"})"},
        {"no code", R"({"message":"no disk","data":{"free":0}})",
         R"({"data":{"free":0},"message":"no disk","errorMessage":"no disk"})"},
        {"neither", R"({"message":"no disk"})", R"({"message":"no disk","errorMessage":"no disk"})"},
    };
    std::size_t answered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = logOfCall(callMessage("Echo", "reject", "r", c.options));
        // The log carries the very payload that goes into the script below.
        EXPECT_THAT(log, HasSubstr("ERROR MESSAGE:  " + c.payload + "\n"));
        ASSERT_EQ(scripts().size(), ++answered);
        // A failure script is laid out differently from a success script: it has one line, no save
        // member, and error in place of data.
        EXPECT_EQ(scripts().back(),
                  "window.Keelson.fromNative({ callbackId: 'r', pluginId: 'Echo', methodName: "
                  "'reject', success: false, error: " +
                      c.payload + "})");
    }
}

// Data that can't be written as JSON still leads to an answer with an empty object, so the page
// isn't left waiting. The two causes log different lines: NaN names the plugin and the method,
// broken UTF-8 doesn't.
TEST_F(BridgeDispatch, PayloadsOfResolvedData)
{
    struct Case {
        const char* name;
        std::string message;
        std::string payload;
        std::string logLine;
    } cases[] = {
        {"no data is undefined", callMessage("Echo", "nothing", "a"), "undefined", "⚡️  TO JS undefined\n"},
        {"dates, nested ones too, as ISO 8601 text", callMessage("Odd", "dates", "b"),
         R"({"when":"2024-01-31T12:00:00Z","list":[{"at":"2024-01-31T12:00:00Z"}]})",
         "⚡️  TO JS {\"when\":\"2024-01-31T12:00:00Z\",\"list\":[{\"at\":\"2024-01-31T12:00:00Z\"}]}\n"},
        {"data without JSON form", callMessage("Odd", "notANumber", "c"), "{}",
         "[Keelson Plugin Error] - Odd - notANumber - Unable to serialize plugin response as JSON.Ensure that all "
         "data passed to success callback from module method is JSON serializable!\n⚡️  TO JS {}\n"},
        {"text that is not UTF-8", callMessage("Odd", "brokenText", "d"), "{}",
         "Unable to serialize plugin response as JSON: the JSON text is not valid UTF-8\n⚡️  TO JS {}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = logOfCall(c.message);
        EXPECT_THAT(log, HasSubstr(c.logLine));
        ASSERT_FALSE(scripts().empty());
        EXPECT_THAT(scripts().back(), HasSubstr("data: " + c.payload + "\n })"));
    }
}

TEST_F(BridgeDispatch, MissingOrNonObjectOptionsReachThePluginAsAnEmptyObject)
{
    // The four messages have no options at all, a text, an array and finally a real object. Only
    // the last may arrive with content; the others must still reach the method.
    bridge->receiveMessage(R"({"type":"message","pluginId":"Odd","methodName":"options","callbackId":"1"})");
    bridge->receiveMessage(callMessage("Odd", "options", "2", R"("text")"));
    bridge->receiveMessage(callMessage("Odd", "options", "3", "[1,2]"));
    bridge->receiveMessage(callMessage("Odd", "options", "4", R"({"kept":true})"));
    settle();
    // The lock covers the comparison, since the plugin fills the vector on another thread.
    std::lock_guard lock(odd()->mutex);
    EXPECT_EQ(odd()->seenOptions, (std::vector<JSObject>{{}, {}, {}, {{"kept", true}}}));
}

// The callbackId is missing, so the announcement ends in a space and the script carries an empty
// identifier. The call runs all the same.
TEST_F(BridgeDispatch, MissingTextsOfACallBecomeEmpty)
{
    std::string log = logOfCall(R"({"type":"message","pluginId":"Echo","methodName":"echo","options":{}})");
    EXPECT_THAT(log, HasSubstr("⚡️  To Native ->  Echo echo \n"));
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_EQ(scripts()[0], successScript("", "Echo", "echo", "{}"));
}

// The bodies lack a type, have an unknown one or a number for it, carry an error that isn't an
// object, aren't objects themselves, or aren't JSON. None may leave a trace in the log or reach a
// plugin.
TEST_F(BridgeDispatch, BodiesThatAreNoCallAreIgnoredWithoutAWord)
{
    const std::string bodies[] = {
        R"({"pluginId":"Echo","methodName":"echo","callbackId":"1","options":{}})",
        R"({"type":"call","pluginId":"Echo","methodName":"echo","callbackId":"1","options":{}})",
        R"({"type":7,"pluginId":"Echo","methodName":"echo","callbackId":"1","options":{}})",
        R"({"type":"js.error","error":"not an object"})",
        R"(["message"])",
        R"("message")",
        "not JSON at all",
        "",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_EQ(logOfCall(body), "");
    }
    EXPECT_THAT(scripts(), IsEmpty());
}

TEST_F(BridgeDispatch, APageErrorIsReportedInFiveLinesAndNotAnswered)
{
    struct Case {
        const char* name;
        std::string error;
        std::string log;
    } cases[] = {
        {"every member", R"({"message":"x is not defined","url":"keelson://localhost/js/app.js","line":12,"col":7})",
         "\n⚡️  ------ STARTUP JS ERROR ------\n\n"
         "⚡️  x is not defined\n"
         "⚡️  URL: keelson://localhost/js/app.js\n"
         "⚡️  app.js:12:7\n"
         "\n⚡️  See above for help with debugging blank-screen issues\n"},
        {"no members", "{}",
         "\n⚡️  ------ STARTUP JS ERROR ------\n\n"
         "⚡️  \n"
         "⚡️  URL: \n"
         "⚡️  ::\n"
         "\n⚡️  See above for help with debugging blank-screen issues\n"},
        {"a URL without a slash and a message that is no text", R"({"message":404,"url":"about:blank","line":"1"})",
         "\n⚡️  ------ STARTUP JS ERROR ------\n\n"
         "⚡️  404\n"
         "⚡️  URL: about:blank\n"
         "⚡️  :1:\n"
         "\n⚡️  See above for help with debugging blank-screen issues\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logOfCall(R"({"type":"js.error","error":)" + c.error + "}"), c.log);
    }
    EXPECT_THAT(scripts(), IsEmpty());
}

// Two signals let the two slow calls pass one at a time. The fast calls arrive while the first
// slow one is blocked, so if plugins had queues of their own, "SlowB starts 2" would appear before
// "SlowA ends 1".
TEST_F(BridgeDispatch, MethodsOfDifferentPluginsRunOneAfterAnotherInArrivalOrder)
{
    Timeline recorded;
    timeline = &recorded;
    bridge->receiveMessage(callMessage("SlowA", "slow", "1"));
    bridge->receiveMessage(callMessage("SlowB", "slow", "2"));
    bridge->receiveMessage(callMessage("SlowA", "fast", "3"));
    bridge->receiveMessage(callMessage("SlowB", "fast", "4"));
    // Waits until the first method has surely started and is at the gate; only then does the
    // signal below release a method known to be running.
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return !recorded.snapshot().empty(); }, 5s));
    // Whatever runs beside the first method would show before its end.
    recorded.gate.signal();
    // The three events are the start and end of call 1 and the start of call 2, so the second
    // signal comes when SlowB is the one in progress.
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return recorded.snapshot().size() >= 3; }, 5s));
    recorded.gate.signal();
    ASSERT_TRUE(waitForScripts(4));
    EXPECT_EQ(recorded.snapshot(),
              (std::vector<std::string>{"SlowA starts 1", "SlowA ends 1", "SlowB starts 2", "SlowB ends 2",
                                        "SlowA runs 3", "SlowB runs 4"}));
    std::vector<std::string> answeredIds;
    // The offset 13 is the length of the searched text, so the substring starts at the identifier.
    // One character is enough, as the identifiers here are single digits.
    for (const auto& script : scripts())
        answeredIds.push_back(script.substr(script.find("callbackId: '") + 13, 1));
    EXPECT_EQ(answeredIds, (std::vector<std::string>{"1", "2", "3", "4"}));
    // All four answers have arrived, so no method needs the Timeline any more when it goes out of
    // scope.
    timeline = nullptr;
}

TEST_F(BridgeDispatch, AKeptCallIsAnsweredEachTimeWithSaveTrueAndReleasedByIdentifier)
{
    bridge->receiveMessage(callMessage("Odd", "keep", "kept-1"));
    settle();
    auto kept = bridge->savedCall("kept-1");
    ASSERT_NE(kept, nullptr);
    // The bridge stores the same call object that the plugin received, not a copy.
    EXPECT_EQ(kept, odd()->kept);

    // A saved call may be answered more than once, and each answer becomes a script of its own, in
    // order.
    for (int i = 0; i < 3; ++i)
        kept->resolve({{"tick", i}});
    ASSERT_TRUE(waitForScripts(3));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(scripts()[i], successScript("kept-1", "Odd", "keep", "{\"tick\":" + std::to_string(i) + "}", true));

    // Releasing removes only the bridge's entry. The call keeps its save mark, which is why the
    // answer after this still says save: true.
    bridge->releaseCall(*kept);
    EXPECT_EQ(bridge->savedCall("kept-1"), nullptr);
    // The plugin still holds the call, and its answers still reach the page.
    kept->resolve({{"tick", 3}});
    ASSERT_TRUE(waitForScripts(4));
    EXPECT_THAT(scripts()[3], HasSubstr("save: true"));
}

TEST_F(BridgeDispatch, AKeepAliveSetAfterTheMethodReturnedDoesNotStoreTheCall)
{
    bridge->receiveMessage(callMessage("Echo", "quiet", "late"));
    settle();
    // Unlike the kept call in the test above, this one must not be found by its identifier once
    // the method is done.
    EXPECT_EQ(bridge->savedCall("late"), nullptr);
}

TEST_F(BridgeDispatch, AnAnswerFromAnotherThreadIsEvaluatedOnTheMainThread)
{
    bridge->receiveMessage(callMessage("Odd", "fromAnotherThread", "w"));
    ASSERT_TRUE(waitForScripts(1));
    EXPECT_EQ(scripts()[0], successScript("w", "Odd", "fromAnotherThread", R"({"from":"worker"})"));
    // The script can arrive while the worker is still finishing, so the test also waits for the
    // counter before it ends.
    EXPECT_TRUE(platform::MainLoop::runUntil([] { return answeringWorkers == 0; }, std::chrono::seconds(5)));
}

// The exception's text serves as both message and errorMessage, and no code is added. The
// exception must not leave the queue, where it would end the process.
TEST_F(BridgeDispatch, ThrownExceptionsAreLoggedAndRejectTheCall)
{
    std::string log = logOfCall(callMessage("Odd", "throws", "t"));
    EXPECT_THAT(log, HasSubstr("⚡️  Error: Plugin Odd method throws threw: the disk is full\n"));
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_THAT(scripts()[0], HasSubstr(R"(error: {"message":"the disk is full","errorMessage":"the disk is full"})"));
}

TEST_F(BridgeDispatch, DatesOfNativeOptionsReachThePluginAsTextUnlessTheFlagIsOff)
{
    JSDate date{std::chrono::duration<double>(0)};
    // JSON has no date type, so a message from the page can't carry a JSDate. The call is handed
    // over directly to bring real dates into the options, one of them inside an array.
    bridge->handleJSCall({{{"at", date}, {"list", JSArray{date}}}, "Odd", "options", "1"});
    settle();
    // The flag belongs to the plugin. It is changed only after settle(), so that the first call
    // has already been converted under the old setting.
    odd()->setShouldStringifyDatesInCalls(false);
    bridge->handleJSCall({{{"at", date}}, "Odd", "options", "2"});
    settle();
    std::lock_guard lock(odd()->mutex);
    ASSERT_EQ(odd()->seenOptions.size(), 2u);
    EXPECT_EQ(odd()->seenOptions[0],
              (JSObject{{"at", "1970-01-01T00:00:00Z"}, {"list", JSArray{"1970-01-01T00:00:00Z"}}}));
    // With the flag off, the plugin gets the JSDate value itself instead of its text.
    EXPECT_EQ(odd()->seenOptions[1], (JSObject{{"at", date}}));
}

TEST_F(BridgeDispatch, AnswersGoNowhereOnceTheBridgeIsGone)
{
    bridge->receiveMessage(callMessage("Odd", "keep", "k"));
    settle();
    // Copied before the reset, because odd() goes through the bridge. The copy lets the call
    // outlive it.
    auto kept = odd()->kept;
    ASSERT_NE(kept, nullptr);
    bridge.reset();
    // Both kinds of answer have to cope with a bridge that no longer exists: no crash and no
    // script.
    kept->resolve({{"late", true}});
    kept->reject("late");
    // Runs whatever the answers may have queued, so the empty list below isn't just the result of
    // looking too early.
    platform::MainLoop::drain();
    EXPECT_THAT(scripts(), IsEmpty());
    EXPECT_EQ(handler->cleanUps, 1);
}

TEST_F(BridgeDispatch, EvaluationErrorsOfAnswersAreLogged)
{
    // From here on every script fails in the web view. The call itself succeeds, so the only sign
    // of the error is the line in the log.
    webView->setScriptEvaluator([](const std::string&) {
        return platform::ScriptResult(platform::unexpected(platform::Error{"WebKit", 1, "boom"}));
    });
    std::string log = logOfCall(callMessage("Echo", "nothing", "e"));
    EXPECT_THAT(log, HasSubstr("\nboom\n"));
}

} // namespace
