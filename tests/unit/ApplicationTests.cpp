/*
 * Checks the order in which an application, its window and the headless backend report their
 * steps. The lifecycle tests write delegate calls and posted notifications into one shared log, so
 * a single comparison shows the order within each kind and between the two. The window test does
 * the same with the calls a view controller receives. The backend tests run a whole application
 * inside the test; they queue the block that ends it beforehand, since runApplication returns only
 * after the run is over.
 */
#include "Platform/App/Application.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Headless/HeadlessWindow.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

class RecordingDelegate : public ApplicationDelegate {
public:
    // Borrowed from the test, which must keep it alive as long as the delegate is called. While it
    // is null, events are dropped.
    std::vector<std::string>* log = nullptr;
    bool didFinishLaunching(Application&, const LaunchOptions&) override { return note("launch"), true; }
    void willResignActive(Application&) override { note("delegate.resign"); }
    void didEnterBackground(Application&) override { note("delegate.background"); }
    void willEnterForeground(Application&) override { note("delegate.foreground"); }
    void didBecomeActive(Application&) override { note("delegate.active"); }
    void willTerminate(Application&) override { note("delegate.terminate"); }

private:
    void note(const std::string& what)
    {
        if (log)
            log->push_back(what);
    }
};

// Uses an Application of its own, so the state starts fresh for each test, but the notification
// centre is the process-wide default one.
class ApplicationLifecycle : public testing::Test {
protected:
    void SetUp() override
    {
        delegate_ = std::make_shared<RecordingDelegate>();
        delegate_->log = &log_;
        app_.setDelegate(delegate_);
        // Pairs each notification with its label. The "note." and "delegate." prefixes tell the
        // two sources apart in the common log.
        const std::pair<const std::string*, const char*> names[] = {
            {&ApplicationNotification::willResignActive, "note.resign"},
            {&ApplicationNotification::didEnterBackground, "note.background"},
            {&ApplicationNotification::willEnterForeground, "note.foreground"},
            {&ApplicationNotification::didBecomeActive, "note.active"},
            {&ApplicationNotification::willTerminate, "note.terminate"},
        };
        // The closure keeps its own copy of the label and the fixture's address. That address is
        // also passed as the observer, which is what TearDown removes all five by.
        for (auto [name, label] : names)
            NotificationCenter::defaultCenter().addObserver(
                *name, [this, label = std::string(label)](const Notification&) { log_.push_back(label); }, nullptr,
                this);
    }
    // Without the removal, the default centre would keep closures that write into a destroyed
    // fixture at the next notification.
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(this); }

    Application app_;
    std::shared_ptr<RecordingDelegate> delegate_;
    std::vector<std::string> log_;
};

TEST_F(ApplicationLifecycle, StartsActiveAndWalksEveryStepInOrder)
{
    EXPECT_EQ(app_.state(), ApplicationState::active);
    app_.enterBackground(); // from active: resigns first
    EXPECT_EQ(app_.state(), ApplicationState::background);
    app_.becomeActive(); // from background: enters the foreground first
    EXPECT_EQ(app_.state(), ApplicationState::active);
    // In each transition the delegate hears first and the notification follows. The two calls give
    // eight entries because each passes through the inactive state on its way.
    EXPECT_EQ(log_,
              (std::vector<std::string>{"delegate.resign", "note.resign", "delegate.background", "note.background",
                                        "delegate.foreground", "note.foreground", "delegate.active", "note.active"}));
}

TEST_F(ApplicationLifecycle, RepeatedOrMisplacedEventsAreIgnored)
{
    app_.becomeActive(); // already active
    app_.enterForeground(); // not in the background
    EXPECT_TRUE(log_.empty());
    app_.resignActive();
    app_.resignActive();
    // The second resignActive() adds nothing, so the log holds one pair and not two.
    EXPECT_EQ(log_, (std::vector<std::string>{"delegate.resign", "note.resign"}));
    EXPECT_EQ(app_.state(), ApplicationState::inactive);
}

class RecordingController : public ViewController {
public:
    std::vector<std::string> calls;
    // Notes the call and then lets the base class do its work, so the controller has the view that
    // the window presents.
    void loadView() override
    {
        calls.push_back("loadView");
        ViewController::loadView();
    }
    void viewDidLoad() override { calls.push_back("viewDidLoad"); }
    void viewDidAppear(bool) override { calls.push_back("viewDidAppear"); }
};

TEST(Window, LoadsShowsThenReportsTheAppearanceOnce)
{
    headless::HeadlessWindow window;
    auto controller = std::make_shared<RecordingController>();
    window.setRootViewController(controller);
    window.makeKeyAndVisible();
    // The repeated call must not load the view or report its appearance again; the log below has
    // each entry once.
    window.makeKeyAndVisible();
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"loadView", "viewDidLoad", "viewDidAppear"}));
    EXPECT_EQ(window.presentedView(), controller->view());
    EXPECT_TRUE(window.isVisible());
}

// The backend creates the delegate from its registered name, so the test holds no instance to ask.
// The counter is static for that reason.
struct CountingDelegate : ApplicationDelegate {
    static inline int launches = 0;
    bool didFinishLaunching(Application&, const LaunchOptions&) override { return ++launches, true; }
};

TEST(HeadlessBackend, RunsTheNamedDelegateUntilQuit)
{
    ClassRegistry<ApplicationDelegate>::shared().add<CountingDelegate>("CountingDelegate");
    headless::HeadlessBackend backend;
    // Queued before the run starts, because runApplication holds this thread until something ends
    // it. The block waits for the main loop and then stops it with 3, a status that cannot be
    // mistaken for the usual 0 or 1.
    Dispatch::main().async([&] { backend.quit(3); });
    // Built as main() would receive it: a writable name and a null pointer at the end.
    char name[] = "test";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(backend.runApplication(1, argv, "CountingDelegate"), 3);
    EXPECT_EQ(CountingDelegate::launches, 1);
    EXPECT_TRUE(Application::shared().window()->isVisible());
    // A name that is not registered gives status 1 and no run, so no quit has to be queued for it.
    EXPECT_EQ(backend.runApplication(1, argv, "NoSuchDelegate"), 1);
}

struct TerminationNotingDelegate : ApplicationDelegate {
    static inline int terminations = 0;
    void willTerminate(Application&) override { ++terminations; }
};

TEST(HeadlessBackend, ClosingItsWindowEndsTheRunWithStatusZeroAsTheUserClosingItDoes)
{
    ClassRegistry<ApplicationDelegate>::shared().add<TerminationNotingDelegate>("TerminationNotingDelegate");
    headless::HeadlessBackend backend;
    // The window is looked up when the block runs, not when it is queued, as the run provides it.
    Dispatch::main().async([] { Application::shared().window()->close(); });
    char name[] = "test";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(backend.runApplication(1, argv, "TerminationNotingDelegate"), 0);
    // Closing the window goes through the orderly end of the application, so the delegate is told
    // exactly once.
    EXPECT_EQ(TerminationNotingDelegate::terminations, 1);
}

} // namespace
