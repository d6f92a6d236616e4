// Bundle media streamed on WebKitGTK: a real bridge view controller over a fixture
// app package with the real native-bridge.js, whose pages play the bundle's video
// and sound through the asset handler's loopback media origin. Covered: every way a
// page gives an element its source (markup, new Audio, createElement with a
// relative or an absolute local address, <source> children), a seek to the middle
// that plays on from there, and a bundle switch after which the same address plays
// the new bundle's file.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Store/FileContents.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/BridgeViewControllerOver.h"
#include "tests/support/FileWriting.h"
#include "tests/support/InstancePackage.h"
#include "tests/support/Patience.h"
#include "tests/support/ShownWindow.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaveFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using keelson::JSObject;
using keelson::JSValue;
using platform::MainLoop;

namespace {

using testing_support::patience;

// MEDIA_FIXTURE_DIR has to be defined as a string by the build; fixture() joins a file name to it
// with a slash.
const std::string mediaFixtures = MEDIA_FIXTURE_DIR;

// Defined before the page's own scripts. playOutcome(element, name) plays the
// element muted (the test machines have no sound device, and an element that may be
// heard waits for one) and settles at its first timeupdate past 0 (or its error, or
// after 20 s) with what the page sees of it; engineSrc is the address the engine was
// given.
const std::string mediaHelpers = R"js(
<script>
window.playOutcome = function (element, name) {
  return new Promise(function (resolve) {
    let settled = false;
    const source = element.querySelector('source');
    const settle = function (event) {
      if (settled) return;
      settled = true;
      resolve({name: name, event: event, currentTimePastZero: element.currentTime > 0,
               duration: isFinite(element.duration) ? Math.round(element.duration * 100) / 100 : null,
               errorCode: element.error ? element.error.code : null,
               src: (source || element).src, currentSrc: element.currentSrc,
               engineSrc: (source || element).getAttribute('src')});
    };
    element.addEventListener('timeupdate', function () { if (element.currentTime > 0) settle('timeupdate'); });
    element.addEventListener('error', function () { settle('error'); });
    if (source) source.addEventListener('error', function () { settle('error'); });
    setTimeout(function () { settle('timeout'); }, 20000);
    element.muted = true;
    element.play().catch(function () {});
  });
};
</script>)js";

// Each test writes its index page into the package, calls launch(), and then polls the page until
// its script has left a result in window.mediaReport. The files have to be in place before
// launch(), since the page starts loading its media as soon as it opens. All checks are made on
// that one JSON value, so a page has to put into it whatever a test wants to know.
class BundleMediaStreaming : public testing::Test {
protected:
    // Runs once, before the first test's SetUp, so the backend and the class registrations are
    // there before any controller is made.
    static void SetUpTestSuite()
    {
        testing_support::installGtkTestBackend("com.tidewell.test.e2e.bundlemedia");
        keelson::registerClasses();
    }

    // GoogleTest builds a new fixture object for each test, so the package and the data directory
    // start out fresh every time. The files written here are shared by the tests: a 0.5 s tone, a
    // 4 s sound and the 4 s film. Index pages are left to the tests.
    void SetUp() override
    {
        // Process-wide setting, pointed at this test's own temporary directory; TearDown clears it
        // again.
        platform::DataContainer::configure(data.path());
        // A new storage per test, so no cookies carry over from the one before.
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        testing_support::copyBridgeScript(package, NATIVE_BRIDGE_SCRIPT);
        package.write("public/sounds/tone.wav", testing_support::waveFile(8000, 0.5));
        package.write("public/sounds/long.wav", testing_support::waveFile(8000, 4));
        package.write("public/media/film.webm", fixture("film.webm"));
    }

    void TearDown() override
    {
        // The window is let go before the controller it shows. Draining the main loop then runs
        // what their release has queued while the package and data directories still exist,
        // because those members are destroyed only after TearDown. The container setting is
        // cleared last for the same reason: queued work may still use it.
        window.reset();
        controller.reset();
        MainLoop::drain();
        platform::DataContainer::configure(std::nullopt);
    }

    // The bytes of a file of tests/e2e/media: clip.webm (32x24 VP8, 15 frames at
    // 30 fps) and film.webm (32x24 VP8 at 10 fps with an Opus tone, 4 s), both made
    // with GStreamer's videotestsrc, audiotestsrc and webmmux.
    static std::string fixture(const std::string& name)
    {
        // An unreadable file is recorded as a failure under its name, and the test goes on with
        // empty bytes. EXPECT is used because GoogleTest's ASSERT macros can't be used in a
        // function that returns a value.
        auto bytes = platform::readWholeFile(mediaFixtures + "/" + name);
        EXPECT_TRUE(bytes) << name;
        return bytes.value_or("");
    }

    void launch()
    {
        // The window is made from the controller, so the controller has to come first. Both are
        // kept in members so that they live until TearDown.
        controller = testing_support::bridgeViewControllerOver(package);
        window = testing_support::showInWindow(controller);
    }

    // window.mediaReport once the page has set it, and its `bundle` is the one given.
    JSValue waitForReport(const std::string& bundle = "builtin")
    {
        // Filled by the script callback and read by the polling condition. It stays empty until a
        // report from the wanted bundle has arrived.
        std::optional<JSValue> report;
        // True while an evaluation is under way. The condition is run again and again, and without
        // this flag each pass would start another evaluation before the last had answered.
        bool asking = false;
        MainLoop::runUntil(
            [&] {
                if (report)
                    return true;
                if (!asking) {
                    asking = true;
                    // The script's answer comes later through the callback, so the condition
                    // returns false here and looks at the report on a later pass. Until the page
                    // has set its report the expression gives null rather than undefined, which
                    // reads as JSON but is no object, so polling goes on.
                    controller->webView()->evaluateJavaScript(
                        "window.mediaReport || null", [&, bundle](const platform::ScriptResult& result) {
                            asking = false;
                            // A failed evaluation, for instance while a page is being replaced, is
                            // not an error here: asking is already false, so the next pass asks
                            // again.
                            if (!result)
                                return;
                            auto value = keelson::parseJSON(*result);
                            const auto* object = value ? value->as<JSObject>() : nullptr;
                            const auto* from = object ? object->find("bundle") : nullptr;
                            // After a bundle switch the old page may still answer with its own
                            // report. Waiting for "next" skips a report marked "builtin" until the
                            // new page has set one.
                            if (from && *from == JSValue(bundle))
                                report = std::move(value).value();
                        });
                }
                return false;
            },
            patience);
        // An evaluation still running holds references to this frame's locals.
        MainLoop::runUntil([&] { return !asking; }, patience);
        // Without a report the failure is recorded and an empty value is returned. The member
        // lookups of the caller then find nothing and its own checks fail too, without a crash.
        EXPECT_TRUE(report) << "no media report from " << bundle;
        return report.value_or(JSValue());
    }

    // The two directories are declared before the controller and window, so they are destroyed
    // after them.
    testing_support::InstancePackage package;
    testing_support::TemporaryDirectory data;
    std::shared_ptr<keelson::KELBridgeViewController> controller;
    std::shared_ptr<platform::Window> window;
};

// Text for failure messages; a value that can't be written as JSON gives a placeholder instead of
// failing the test by itself.
std::string textOf(const JSValue& value) { return keelson::writeJSON(value).value_or("<unwritable>"); }

// Looks up a key without ever failing: a value that is no object, or has no such key, gives the
// shared "<absent>" value, which then shows up in the message of a failed comparison. Otherwise
// the reference points into the value passed in and is good only as long as that value lives.
const JSValue& member(const JSValue& value, std::string_view key)
{
    static const JSValue absent("<absent>");
    const auto* object = value.as<JSObject>();
    const auto* found = object ? object->find(key) : nullptr;
    return found ? *found : absent;
}

// Null when the member holds something other than text. The pointer leads into the value passed
// in, so that value has to outlive it.
const std::string* textMember(const JSValue& value, std::string_view key)
{
    return member(value, key).as<std::string>();
}

// Null counts as no match, so a textMember() result can be passed straight in.
bool startsWith(const std::string* text, std::string_view prefix) { return text && text->starts_with(prefix); }

// The page's elements, one per way of giving a source, each played at once.
const std::string formsPage = "<!doctype html><body>" + mediaHelpers + R"html(
<video id="markupVideo" preload="auto" src="media/film.webm"></video>
<audio id="markupAudio" preload="auto" src="/sounds/tone.wav"></audio>
<video id="sourcedVideo" preload="auto"><source src="media/film.webm" type="video/webm"></video>
<audio id="sourcedAudio" preload="auto"><source src="sounds/tone.wav" type="audio/wav"></audio>
<script>
const local = location.protocol + '//' + location.host;
const scriptVideo = document.createElement('video');
scriptVideo.src = local + '/media/film.webm';
const scriptAudio = document.createElement('audio');
scriptAudio.src = 'sounds/tone.wav';
const elements = {
  markupVideo: document.getElementById('markupVideo'), markupAudio: document.getElementById('markupAudio'),
  sourcedVideo: document.getElementById('sourcedVideo'), sourcedAudio: document.getElementById('sourcedAudio'),
  newAudio: new Audio('sounds/tone.wav'), newAudioAbsolute: new Audio(local + '/sounds/tone.wav'),
  scriptVideo: scriptVideo, scriptAudio: scriptAudio,
};
Promise.all(Object.keys(elements).map(function (name) { return playOutcome(elements[name], name); }))
  .then(function (outcomes) { window.mediaReport = {bundle: 'builtin', local: local, outcomes: outcomes}; });
</script></body>)html";

// The page plays all eight elements at once and reports when every outcome has settled. An error
// or a timeout also settles an outcome, so one broken form shows up as a wrong event under its own
// name instead of holding back the whole report.
TEST_F(BundleMediaStreaming, EveryWayOfGivingASourcePlaysTheBundlesVideoAndSoundFromTheMediaOrigin)
{
    package.write("public/index.html", formsPage);
    launch();

    auto report = waitForReport();
    const auto* local = textMember(report, "local");
    ASSERT_TRUE(local) << textOf(report);
    const auto* outcomes = member(report, "outcomes").as<keelson::JSArray>();
    ASSERT_TRUE(outcomes) << textOf(report);
    // Checked before the loop, which would pass without testing anything if the list were empty.
    ASSERT_EQ(outcomes->size(), 8u) << textOf(report);
    for (const auto& outcome : *outcomes) {
        const auto* name = textMember(outcome, "name");
        ASSERT_TRUE(name) << textOf(outcome);
        SCOPED_TRACE(*name + ": " + textOf(outcome));
        // The capital matters: markupVideo, sourcedVideo and scriptVideo match, and the five audio
        // names don't. The name thus decides which path and duration to expect.
        const bool video = name->find("Video") != std::string::npos;
        const std::string path = video ? "/media/film.webm" : "/sounds/tone.wav";
        EXPECT_EQ(member(outcome, "event"), JSValue("timeupdate"));
        EXPECT_EQ(member(outcome, "currentTimePastZero"), JSValue(true));
        // The page reports null for a duration that isn't finite. That becomes 0 here, which is
        // outside the 0.05 tolerance around both 4.0 and 0.5.
        EXPECT_NEAR(member(outcome, "duration").numericValue().value_or(0), video ? 4.0 : 0.5, 0.05);
        // Whatever form the address was given in, the page has to read back its own full local
        // address: 'sounds/tone.wav' and '/sounds/tone.wav' both come back as the local origin
        // followed by /sounds/tone.wav. The loopback address must not show in src or currentSrc.
        EXPECT_EQ(member(outcome, "src"), JSValue(*local + path));
        EXPECT_EQ(member(outcome, "currentSrc"), JSValue(*local + path));
        // Taken with getAttribute, which shows the loopback address where the src property shows
        // the local one. The port isn't known beforehand, so only the start and the end of the
        // address are compared.
        const auto* engineSrc = textMember(outcome, "engineSrc");
        EXPECT_TRUE(startsWith(engineSrc, "http://127.0.0.1:")) << "the engine plays a loopback address";
        EXPECT_TRUE(engineSrc && engineSrc->ends_with(path));
    }
}

// A video and a long sound, each moved to its middle before it plays (muted, as above).
const std::string seekPage = "<!doctype html><body>" + mediaHelpers + R"html(<script>
const playFromMiddle = function (kind, path) {
  const element = document.createElement(kind);
  element.muted = true;
  element.preload = 'auto';
  element.src = path;
  return new Promise(function (ready) { element.addEventListener('loadedmetadata', ready, {once: true}); })
    .then(function () {
      const middle = element.duration / 2;
      const seeked = new Promise(function (done) { element.addEventListener('seeked', done, {once: true}); });
      element.currentTime = middle;
      return seeked.then(function () {
        return new Promise(function (resolve) {
          const past = function () {
            if (element.currentTime < middle + 0.3) return;
            element.removeEventListener('timeupdate', past);
            resolve({kind: kind, middle: middle, reached: element.currentTime,
                     playedFrom: element.played.length ? element.played.start(0) : null,
                     engineSrc: element.getAttribute('src')});
          };
          element.addEventListener('timeupdate', past);
          element.play();
        });
      });
    });
};
Promise.all([playFromMiddle('video', 'media/film.webm'), playFromMiddle('audio', 'sounds/long.wav')])
  .then(function (outcomes) { window.mediaReport = {bundle: 'builtin', outcomes: outcomes}; });
</script></body>)html";

// The page waits for loadedmetadata, since the duration is unknown before it, then for seeked, and
// only then plays. It reports once both elements have got 0.3 s past their middle. An element that
// never gets there leaves its promise open, so the test then fails for lack of a report.
TEST_F(BundleMediaStreaming, ASeekToTheMiddlePlaysOnFromThere)
{
    package.write("public/index.html", seekPage);
    launch();

    auto report = waitForReport();
    const auto* outcomes = member(report, "outcomes").as<keelson::JSArray>();
    ASSERT_TRUE(outcomes && outcomes->size() == 2u) << textOf(report);
    for (const auto& outcome : *outcomes) {
        SCOPED_TRACE(textOf(outcome));
        auto middle = member(outcome, "middle").numericValue();
        auto reached = member(outcome, "reached").numericValue();
        auto playedFrom = member(outcome, "playedFrom").numericValue();
        // playedFrom is null if the element has no played range, and the values are dereferenced
        // below, so all three have to be numbers.
        ASSERT_TRUE(middle && reached && playedFrom);
        // Both files last 4 s, so the middle is 2.0 and playback has to reach at least 2.3.
        EXPECT_NEAR(*middle, 2.0, 0.05);
        EXPECT_GE(*reached, *middle + 0.3);
        // This is the start of the first played range. Had playback begun at the start of the
        // file, it would be near 0 instead of 2.0.
        EXPECT_NEAR(*playedFrom, *middle, 0.1) << "played from the seek point, not from the start";
        EXPECT_TRUE(startsWith(textMember(outcome, "engineSrc"), "http://127.0.0.1:"));
    }
}

// The same page for either bundle, differing only in the name it reports, which waitForReport()
// matches. The name is put into a single-quoted script string as it is, so it must not contain a
// quote or a backslash.
std::string switchPage(const std::string& bundle)
{
    return "<!doctype html><body>" + mediaHelpers + R"html(<script>
const intro = document.createElement('video');
intro.src = 'media/intro.webm';
playOutcome(intro, 'intro').then(function (outcome) {
  window.mediaReport = {bundle: ')html" +
        bundle + R"html(', outcome: outcome};
});
</script></body>)html";
}

// Both bundles have a media/intro.webm with different contents, and the duration tells which one
// was played: the built-in clip has 15 frames at 30 fps, so 0.5 s, and the new bundle's film lasts
// 4 s.
TEST_F(BundleMediaStreaming, AfterABundleSwitchTheSameAddressPlaysTheNewBundlesFile)
{
    package.write("public/index.html", switchPage("builtin"));
    package.write("public/media/intro.webm", fixture("clip.webm"));
    testing_support::TemporaryDirectory next;
    // The new bundle's files lie directly in its folder, with no "public" level, because this
    // folder itself becomes the base path.
    testing_support::writeFile(next.path() / "index.html", switchPage("next"));
    testing_support::writeFile(next.path() / "media" / "intro.webm", fixture("film.webm"));
    launch();

    // member() returns a reference into a temporary report; auto copies the outcome before that
    // report is gone.
    auto before = member(waitForReport("builtin"), "outcome");
    EXPECT_EQ(member(before, "event"), JSValue("timeupdate")) << textOf(before);
    EXPECT_NEAR(member(before, "duration").numericValue().value_or(0), 0.5, 0.05) << textOf(before);

    // No new window or controller is made: the running one is given the other folder, and the next
    // wait lasts until that folder's page reports.
    controller->setServerBasePathWithPath(next.path());
    auto after = member(waitForReport("next"), "outcome");
    EXPECT_EQ(member(after, "event"), JSValue("timeupdate")) << textOf(after);
    EXPECT_NEAR(member(after, "duration").numericValue().value_or(0), 4.0, 0.05) << textOf(after);
    const auto* engineSrc = textMember(after, "engineSrc");
    EXPECT_TRUE(startsWith(engineSrc, "http://127.0.0.1:")) << textOf(after);
    // The whole address is compared, port included. With the address unchanged, a file remembered
    // from the old bundle would have shown up above as a duration of 0.5 instead of 4.0.
    EXPECT_EQ(member(after, "engineSrc"), member(before, "engineSrc")) << "the same address";
}

} // namespace
