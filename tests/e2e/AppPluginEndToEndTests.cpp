// The plugin "App" in the real App executable on its own Xvfb display: a page that
// prints through the console what the plugin answers and sends. The X server sees
// the test as the user: it moves the keyboard focus, types Escape and presses the
// pointer's back button (XTest). Xvfb runs no window manager, so the test also
// plays its part in minimising: it sees the app ask for its window to be iconified
// (the WM_CHANGE_STATE message on the root window) and unmaps the window, as a
// window manager does, then maps it again to restore it; what the app makes of
// that is what GTK reports. A later start of the real App with a link hands the
// link to the running one.

#include "Platform/Threads/Dispatch.h"
#include "tests/support/AppRun.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/InstancePackage.h"
#include "tests/support/Patience.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>
// After GoogleTest: Xlib defines None and Bool as macros.
#include "tests/support/X11Windows.h"
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using testing_support::patience;

// Prints every event and answer; the first Escape that reaches it moves on to a
// page of its history and makes it listen for back requests, a back request
// minimises the app, and a link to ".../exit" ends it.
const std::string page = R"(<!doctype html><title>app</title><body><script>
const app = window.Keelson.Plugins.App;
const print = (text) => console.log('app ' + text);
let listensForBack = false;
window.addEventListener('keydown', async (event) => {
  print('keydown ' + event.key);
  if (event.key !== 'Escape' || listensForBack) return;
  listensForBack = true;
  history.pushState({}, '', '#level-2');
  await app.addListener('backButton', async (back) => {
    print('backButton ' + JSON.stringify(back));
    await app.minimizeApp();
    print('minimized');
  });
  await app.getState();
  print('listens for back');
});
(async () => {
  for (const name of ['appStateChange', 'pause', 'resume'])
    await app.addListener(name, (event) => print(name + ' ' + JSON.stringify(event)));
  await app.addListener('appUrlOpen', async (event) => {
    print('appUrlOpen ' + JSON.stringify(event));
    if (event.url.endsWith('/exit')) {
      print('launch then ' + JSON.stringify(await app.getLaunchUrl()));
      print('exiting');
      await app.exitApp();
    }
  });
  print('info ' + JSON.stringify(await app.getInfo()));
  print('launch ' + JSON.stringify(await app.getLaunchUrl()));
  await app.getState();
  print('listens');
})().catch((error) => print('failed ' + error.code + ' ' + error.message));
</script>)";

std::string printed(const std::string& text) { return "[log] - app " + text; }

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

class AppPluginOnDesktop : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(testing_support::copyBridgeScript(package, NATIVE_BRIDGE_SCRIPT));
        package.writeInfoPlist(R"({"CFBundleIdentifier": "com.example.harbour", "CFBundleName": "Harbour Run",
                                   "CFBundleVersion": "57", "CFBundleShortVersionString": "2.4.1",
                                   "AppRootViewControllerClass": "KELBridgeViewController"})");
        package.writeConfig(
            R"({"webDir": "public", "loggingBehavior": "production", "packageClassList": ["AppPlugin"]})");
        package.write("public/index.html", page);
        ASSERT_TRUE(display) << "no X display; run under xvfb-run";
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    std::unique_ptr<testing_support::AppRun> start(const std::vector<std::string>& links = {})
    {
        return std::make_unique<testing_support::AppRun>(APP_EXECUTABLE, package.resources().parent_path(), data.path(),
                                                         applicationId, links);
    }

    // The line's end in the app's output, at or after `from`; fails the test without it.
    std::size_t expectLine(testing_support::AppRun& app, const std::string& line, std::size_t from)
    {
        auto found = app.waitForLine({line}, from);
        EXPECT_TRUE(found) << "no line \"" << line << "\" after offset " << from << " in:\n" << app.output();
        return found.value_or(from);
    }

    std::optional<::Window> appWindow(testing_support::AppRun& app)
    {
        std::optional<::Window> window;
        platform::MainLoop::runUntil(
            [&] { return (window = testing_support::shownWindowOf(display.get(), app.pid())).has_value(); }, patience);
        return window;
    }

    void focus(::Window window)
    {
        XSetInputFocus(display.get(), window, RevertToPointerRoot, CurrentTime);
        XSync(display.get(), False);
    }

    // A window of the test's own that can take the focus away from the app.
    ::Window elsewhere()
    {
        ::Window window = XCreateSimpleWindow(display.get(), DefaultRootWindow(display.get()), 0, 0, 50, 50, 0, 0, 0);
        XMapWindow(display.get(), window);
        XSync(display.get(), False);
        platform::MainLoop::runUntil(
            [&] {
                XWindowAttributes attributes;
                return XGetWindowAttributes(display.get(), window, &attributes) && attributes.map_state == IsViewable;
            },
            patience);
        return window;
    }

    void typeEscape()
    {
        KeyCode escape = XKeysymToKeycode(display.get(), XK_Escape);
        XTestFakeKeyEvent(display.get(), escape, True, CurrentTime);
        XTestFakeKeyEvent(display.get(), escape, False, CurrentTime);
        XSync(display.get(), False);
    }

    void pressBackButton()
    {
        XTestFakeButtonEvent(display.get(), 8, True, CurrentTime);
        XTestFakeButtonEvent(display.get(), 8, False, CurrentTime);
        XSync(display.get(), False);
    }

    // Whether a client asked the window manager to iconify the window, as seen on the
    // root window (selected with watchRootWindow beforehand).
    bool iconifyRequestedFor(::Window window)
    {
        Atom changeState = XInternAtom(display.get(), "WM_CHANGE_STATE", False);
        bool requested = false;
        platform::MainLoop::runUntil(
            [&] {
                while (!requested && XPending(display.get())) {
                    XEvent event;
                    XNextEvent(display.get(), &event);
                    requested = event.type == ClientMessage && event.xclient.message_type == changeState &&
                        event.xclient.window == window && event.xclient.data.l[0] == IconicState;
                }
                return requested;
            },
            patience);
        return requested;
    }
    void watchRootWindow() { XSelectInput(display.get(), DefaultRootWindow(display.get()), SubstructureNotifyMask); }

    testing_support::InstancePackage package;
    testing_support::TemporaryDirectory data;
    // A bus name of its own per run: a later start must find this app, no other.
    const std::string applicationId = "com.tidewell.test.e2e.appplugin.p" + std::to_string(getpid());
    std::unique_ptr<Display, int (*)(Display*)> display{XOpenDisplay(nullptr), XCloseDisplay};
};

TEST_F(AppPluginOnDesktop, TheLaunchLinkFocusEscapeTheBackButtonAndMinimisingReachThePage)
{
    auto app = start({"keelson-game://start?level=2"});
    std::size_t at = expectLine(*app, printed("listens"), 0);
    EXPECT_NE(app->output().find(
                  printed(R"(info {"name":"Harbour Run","id":"com.example.harbour","version":"2.4.1","build":"57"})")),
              std::string::npos)
        << app->output();
    EXPECT_NE(app->output().find(printed(R"(launch {"url":"keelson-game://start?level=2"})")), std::string::npos);
    expectLine(*app, printed(R"(appUrlOpen {"url":"keelson-game://start?level=2"})"), 0);

    // The focus moves as a window manager would move it.
    auto window = appWindow(*app);
    ASSERT_TRUE(window) << "App put up no window";
    focus(*window);
    focus(elsewhere());
    at = expectLine(*app, printed(R"(appStateChange {"isActive":false})"), at);
    focus(*window);
    at = expectLine(*app, printed(R"(appStateChange {"isActive":true})"), at);

    // Escape goes to the page until it listens for back requests; then Escape and
    // the back button are back requests, each of which minimises the app.
    typeEscape();
    at = expectLine(*app, printed("keydown Escape"), at);
    at = expectLine(*app, printed("listens for back"), at);
    watchRootWindow();
    typeEscape();
    at = expectLine(*app, printed(R"(backButton {"canGoBack":true})"), at);
    at = expectLine(*app, printed("minimized"), at);
    ASSERT_TRUE(iconifyRequestedFor(*window)) << "minimizeApp asks the window manager to iconify the window";

    // As the window manager: the iconified window is unmapped, and mapped and
    // focused again when the user restores it. GTK reports both.
    XUnmapWindow(display.get(), *window);
    XSync(display.get(), False);
    at = expectLine(*app, printed(R"(appStateChange {"isActive":false})"), at);
    at = expectLine(*app, printed("pause {}"), at);
    XMapWindow(display.get(), *window);
    ASSERT_TRUE(appWindow(*app));
    focus(*window);
    at = expectLine(*app, printed("resume {}"), at);
    at = expectLine(*app, printed(R"(appStateChange {"isActive":true})"), at);

    XWarpPointer(display.get(), None, *window, 0, 0, 0, 0, 100, 100);
    pressBackButton();
    expectLine(*app, printed(R"(backButton {"canGoBack":true})"), at);
    EXPECT_EQ(app->output().find(printed("keydown Escape"), app->output().find(printed("listens for back"))),
              std::string::npos)
        << "a taken Escape never reaches the page";
    EXPECT_EQ(count(app->output(), printed("backButton")), 2u)
        << "one request each: the Escape the page saw is no back request\n"
        << app->output();

    EXPECT_EQ(app->terminate(), 0);
}

TEST_F(AppPluginOnDesktop, ALinkHandedOverByALaterStartIsAnAppUrlOpenAndExitAppEndsTheAppWithStatusZero)
{
    auto app = start();
    std::size_t at = expectLine(*app, printed("listens"), 0);
    EXPECT_NE(app->output().find(printed("launch {}")), std::string::npos) << "started without a link";

    testing_support::TemporaryDirectory laterData;
    auto later = testing_support::runProgram({APP_EXECUTABLE, "--application-id=" + applicationId, "--data-dir",
                                              laterData.path().string(), "keelson-game://later/exit"});
    EXPECT_EQ(later.exitStatus, 0) << "the later start hands the link over and ends: " << later.err;

    at = expectLine(*app, printed(R"(appUrlOpen {"url":"keelson-game://later/exit"})"), at);
    // A link handed over is no launch link.
    at = expectLine(*app, printed("launch then {}"), at);
    expectLine(*app, printed("exiting"), at);
    EXPECT_EQ(app->waitForExit(), 0) << "ended by the page, as closing its window ends it:\n" << app->output();
}

} // namespace
