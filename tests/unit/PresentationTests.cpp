// Modal presentation on the headless backend: the links between presenter and
// presented, when completions run, and an alert answered the way a user would.

#include "Platform/App/AlertController.h"
#include "Platform/App/Application.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Threads/Dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Writes its view events into a log owned by the test, so their order can be compared with that of
// the completions. It holds the log by reference and must not be used after the test object is
// gone.
class LoggingController : public ViewController {
public:
    LoggingController(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    void viewDidLoad() override { log_.push_back(name_ + ".viewDidLoad"); }
    void viewDidAppear(bool) override { log_.push_back(name_ + ".viewDidAppear"); }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

// Keeps one log for controllers and completions alike, so a single comparison covers which events
// came and in what order.
class Presentation : public testing::Test {
protected:
    // Installs the backend once per suite, before any controller is made. Suites of derived
    // fixtures inherit this and install their own.
    static void SetUpTestSuite() { Backend::install(std::make_unique<headless::HeadlessBackend>()); }

    std::shared_ptr<LoggingController> controller(const std::string& name)
    {
        return std::make_shared<LoggingController>(log, name);
    }
    // Makes a completion that adds its name to the log. It captures the fixture, so it has to run
    // before the test ends.
    std::function<void()> note(const std::string& what)
    {
        return [this, what] { log.push_back(what); };
    }
    // Runs what the main queue holds now, and what that posts in turn.
    static void drainMainQueue()
    {
        bool drained = false;
        // The outer block lines up behind what is queued already, and the inner one behind
        // whatever those blocks post. Work posted two levels deep may still be waiting when this
        // returns.
        Dispatch::main().async([&] { Dispatch::main().async([&] { drained = true; }); });
        ASSERT_TRUE(MainLoop::runUntil([&] { return drained; }, 5s));
    }

    std::vector<std::string> log;
};

// The links between the controllers and the loading of the view happen inside the call, while
// appearing and the completion come later from the main loop.
TEST_F(Presentation, LinksAtOnceAndCompletesOnceTheControllerAppeared)
{
    auto root = controller("root");
    auto sheet = controller("sheet");

    root->present(sheet, true, note("presented"));

    EXPECT_EQ(root->presentedViewController(), sheet);
    EXPECT_EQ(sheet->presentingViewController(), root);
    EXPECT_TRUE(sheet->isViewLoaded());
    EXPECT_EQ(log, (std::vector<std::string>{"sheet.viewDidLoad"})) << "nothing completes inside present";
    // Waits for the number of entries and then compares them, so a wrong order shows up as a
    // readable difference and not as a timeout.
    ASSERT_TRUE(MainLoop::runUntil([&] { return log.size() == 3; }, 5s));
    EXPECT_EQ(log, (std::vector<std::string>{"sheet.viewDidLoad", "sheet.viewDidAppear", "presented"}));

    root->dismiss(true, note("dismissed"));

    // Both links are cut before dismiss returns, although the completion is still to come.
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(sheet->presentingViewController(), nullptr);
    EXPECT_EQ(log.size(), 3u) << "nothing completes inside dismiss";
    ASSERT_TRUE(MainLoop::runUntil([&] { return log.size() == 5; }, 5s));
    EXPECT_EQ(log,
              (std::vector<std::string>{"sheet.viewDidLoad", "sheet.viewDidAppear", "presented", "root.viewDidAppear",
                                        "dismissed"}))
        << "the root the sheet covered appears again, then the dismissal completes";
}

TEST_F(Presentation, APresenterAppearsAgainOnlyWhenWhatWentHadCoveredIt)
{
    struct Case {
        const char* name;
        // These controllers do not log, so whatever is in the log after a case comes from the
        // root.
        std::shared_ptr<ViewController> presented;
        bool appearsAgain;
    };
    auto popover = std::make_shared<ViewController>();
    popover->modalPresentationStyle = ModalPresentationStyle::popover;
    auto fullScreen = std::make_shared<ViewController>();
    fullScreen->modalPresentationStyle = ModalPresentationStyle::fullScreen;
    const Case cases[] = {
        {"a sheet", std::make_shared<ViewController>(), true},
        {"a full-screen controller", fullScreen, true},
        {"a popover", popover, false},
        {"an alert", std::make_shared<AlertController>("Saved", ""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto root = controller("root");
        root->present(c.presented, false);
        // Lets the presentation finish first; its events would otherwise mix with those of the
        // dismissal.
        drainMainQueue();
        bool dismissed = false;
        // Called on the presented controller, which presents nothing itself, so its presenter does
        // the dismissing.
        c.presented->dismiss(false, [&] { dismissed = true; });
        ASSERT_TRUE(MainLoop::runUntil([&] { return dismissed; }, 5s));
        // The presenter's appearance comes before the completion, so the log can be read as soon
        // as the flag is set.
        EXPECT_EQ(log, c.appearsAgain ? std::vector<std::string>{"root.viewDidAppear"} : std::vector<std::string>{});
    }
}

// Both refused attempts change nothing: no links are made, no view is loaded and their completions
// do not run.
TEST_F(Presentation, AControllerShowsOnePresentationAndIsShownByOnePresenter)
{
    auto root = controller("root");
    auto other = controller("other");
    auto first = controller("first");
    auto second = controller("second");
    root->present(first, false, note("first presented"));

    root->present(second, false, note("second presented")); // root presents already
    other->present(first, false, note("first again")); // first is presented already

    EXPECT_EQ(root->presentedViewController(), first);
    EXPECT_EQ(first->presentingViewController(), root);
    EXPECT_EQ(second->presentingViewController(), nullptr);
    EXPECT_EQ(other->presentedViewController(), nullptr);
    EXPECT_FALSE(second->isViewLoaded());
    // Gives a completion of the refused attempts the chance to run, so its absence from the log
    // means something.
    drainMainQueue();
    EXPECT_EQ(log, (std::vector<std::string>{"first.viewDidLoad", "first.viewDidAppear", "first presented"}));
}

TEST_F(Presentation, DismissingFromThePresentedSideOrBelowTakesDownTheWholeStack)
{
    auto root = controller("root");
    auto middle = controller("middle");
    auto top = controller("top");
    root->present(middle, false);
    // Builds a stack of three: root shows middle, and middle shows top.
    middle->present(top, false);

    top->dismiss(false, note("top gone")); // presents nothing: its presenter takes it down
    EXPECT_EQ(middle->presentedViewController(), nullptr);
    EXPECT_EQ(root->presentedViewController(), middle);
    drainMainQueue();
    EXPECT_NE(std::find(log.begin(), log.end(), "top gone"), log.end());

    // A dismissed controller may be presented again, which puts the stack of three back together.
    middle->present(top, false);
    drainMainQueue();
    // Drops the events of building the stack, so the comparison below sees the dismissal alone.
    log.clear();
    // Dismissing from the bottom takes middle and top down together, and the links between those
    // two are cut as well.
    root->dismiss(false, note("stack gone"));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(middle->presentingViewController(), nullptr);
    EXPECT_EQ(middle->presentedViewController(), nullptr);
    EXPECT_EQ(top->presentingViewController(), nullptr);
    drainMainQueue();
    EXPECT_EQ(log, (std::vector<std::string>{"root.viewDidAppear", "stack gone"}))
        << "only the presenter that stays appears again";

    // With nothing presented and no presenter above it, the root has nothing to take down, and the
    // completion is dropped instead of being called.
    root->dismiss(false, note("nothing to dismiss"));
    drainMainQueue();
    EXPECT_EQ(std::find(log.begin(), log.end(), "nothing to dismiss"), log.end());
}

// Each test starts with an alert that is fully shown: two text fields, the second filled with
// "blue", and the actions OK at index 0 and Cancel at index 1.
class AlertAnswer : public Presentation {
protected:
    void SetUp() override
    {
        alert = std::make_shared<AlertController>("Sign in", "Who are you?");
        alert->addTextField({"name", ""});
        alert->addTextField({"team", "blue"});
        alert->addAction({"OK", AlertController::ActionStyle::defaultStyle, [this] { seeAnswer("OK"); }});
        alert->addAction({"Cancel", AlertController::ActionStyle::cancel, [this] { seeAnswer("Cancel"); }});
        root->present(alert, true, note("alert shown"));
        // Waits for the completion and then empties the log, so what a test finds there comes from
        // the action handlers.
        ASSERT_TRUE(MainLoop::runUntil([&] { return !log.empty(); }, 5s));
        log.clear();
    }

    // What the handler sees when it runs.
    void seeAnswer(const std::string& action)
    {
        // Reads the texts and the link while the handler runs, which shows that the texts were
        // written back and the alert was taken down before it.
        log.push_back(action + " name=" + alert->textFields()[0].text + " team=" + alert->textFields()[1].text +
                      (root->presentedViewController() ? " still presented" : " dismissed"));
    }

    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<AlertController> alert;
};

TEST_F(AlertAnswer, TheTypedTextsAreWrittenBackAndTheHandlerRunsOnceTheAlertIsGone)
{
    // One text is typed for two fields: the first becomes "Ada", and the second keeps its "blue".
    ASSERT_TRUE(headless::HeadlessBackend::tapAlertAction(*alert, 0, {"Ada"}));

    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(alert->presentingViewController(), nullptr);
    EXPECT_TRUE(log.empty()) << "the handler runs after the alert is gone, not inside the tap";
    ASSERT_TRUE(MainLoop::runUntil([&] { return !log.empty(); }, 5s));
    EXPECT_EQ(log, (std::vector<std::string>{"OK name=Ada team=blue dismissed"}));

    // Index 1 is a real action, so the refusal is due to the alert being gone and not to the
    // index.
    EXPECT_FALSE(headless::HeadlessBackend::tapAlertAction(*alert, 1)) << "an alert that is gone takes no answer";
    drainMainQueue();
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(AlertAnswer, AnActionThatDoesNotExistChangesNothing)
{
    // The alert has actions 0 and 1, so index 2 is refused before the typed text is written into
    // the field.
    EXPECT_FALSE(headless::HeadlessBackend::tapAlertAction(*alert, 2, {"Ada"}));
    EXPECT_EQ(root->presentedViewController(), alert);
    EXPECT_EQ(alert->textFields()[0].text, "");

    // The refused tap leaves the alert usable: a valid one afterwards fills both fields and runs
    // the Cancel handler.
    ASSERT_TRUE(headless::HeadlessBackend::tapAlertAction(*alert, 1, {"Bo", "red"}));
    ASSERT_TRUE(MainLoop::runUntil([&] { return !log.empty(); }, 5s));
    EXPECT_EQ(log, (std::vector<std::string>{"Cancel name=Bo team=red dismissed"}));
}

TEST_F(Presentation, AnAlertActionWithoutAHandlerStillDismisses)
{
    auto bare = std::make_shared<AlertController>("Note", "", AlertController::Style::actionSheet);
    // An action with a title alone, on an action sheet, which is answered by the same tap as an
    // alert.
    bare->addAction({"Fine"});
    auto presenter = std::make_shared<ViewController>();
    presenter->present(bare, false);

    ASSERT_TRUE(headless::HeadlessBackend::tapAlertAction(*bare, 0));
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    // Runs what the tap has queued, so trouble with the absent handler would surface inside this
    // test.
    drainMainQueue();
}

} // namespace
