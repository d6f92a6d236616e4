// runApplication in the test process: the delegate looked up by name, its window,
// the root view shown after launch, and the end on SIGTERM.

#include "Platform/App/Backend.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkTestBackend.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

// Runs the application loop inside the test process and checks the order of its callbacks through
// one shared list. The controller, the delegate and a notification observer each append to that
// list, and the test compares it whole, so a missing, repeated or reordered event fails. The
// delegate raises SIGTERM itself, since runApplication returns only once the application has
// ended.
std::vector<std::string>& events()
{
    static std::vector<std::string> recorded;
    return recorded;
}

class RecordingController final : public platform::ViewController {
public:
    void loadView() override
    {
        events().push_back("loadView");
        setView(platform::Backend::current().createWebView({}));
    }
    void viewDidAppear(bool) override { events().push_back("viewDidAppear"); }
};

class RecordingDelegate final : public platform::ApplicationDelegate {
public:
    bool didFinishLaunching(platform::Application& application, const platform::LaunchOptions&) override
    {
        events().push_back(application.window() ? "didFinishLaunching with a window" : "didFinishLaunching");
        // The controller's view is not created here; loadView makes it later, which is why
        // "loadView" follows the launch event in the expected list.
        application.window()->setRootViewController(std::make_shared<RecordingController>());
        // Runs once launching is over and the window is up.
        platform::Dispatch::main().async([] { std::raise(SIGTERM); });
        return true;
    }
    void willTerminate(platform::Application&) override { events().push_back("willTerminate"); }
};

int runApplication(const char* delegateClassName)
{
    // The backend must be installed first, because the call below and loadView both go through
    // Backend::current().
    testing_support::installGtkTestBackend("com.tidewell.test.e2e.lifecycle");
    char program[] = "lifecycle-test";
    char* argv[] = {program, nullptr};
    return platform::Backend::current().runApplication(1, argv, delegateClassName);
}

TEST(GtkApplicationLifecycle, LaunchesShowsTheRootViewAndTerminatesOnSigterm)
{
    // The delegate is found by this string, so it must be registered before the run and match the
    // name passed to runApplication.
    platform::ClassRegistry<platform::ApplicationDelegate>::shared().add<RecordingDelegate>("RecordingDelegate");
    platform::NotificationCenter::defaultCenter().addObserver(
        platform::ApplicationNotification::willTerminate,
        [](const platform::Notification&) { events().push_back("willTerminate notification"); });

    int status = runApplication("RecordingDelegate");

    EXPECT_EQ(status, 0);
    EXPECT_EQ(events(),
              (std::vector<std::string>{"didFinishLaunching with a window", "loadView", "viewDidAppear",
                                        "willTerminate", "willTerminate notification"}));
}

TEST(GtkApplicationLifecycleDeathTest, StopsWhenTheDelegateClassIsUnknown)
{
    // The threadsafe style starts the test program afresh for the child instead of continuing from
    // a bare fork, so the child carries over no threads or toolkit state from this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(runApplication("NoSuchDelegate"), "no application delegate class named \"NoSuchDelegate\"");
}

} // namespace
