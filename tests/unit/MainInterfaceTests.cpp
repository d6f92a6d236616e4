// The main interface on the simulated device: runApplication makes the window and
// the root controller Info.json names, hands the window to the delegate, then
// shows it; a package naming an unknown class does not start.

#include "App/AppDelegate.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Backend.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/App/MainInterface.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Headless/HeadlessWindow.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using platform::Application;
using testing::HasSubstr;

namespace {

// The controller and the delegate are created by class name, out of the tests' hands, so they
// record into this one shared list. The reference returned lets SetUp clear it.
std::vector<std::string>& events()
{
    static std::vector<std::string> recorded;
    return recorded;
}

class RootController final : public platform::ViewController {
public:
    void loadView() override
    {
        // Recorded before the base class makes the view, which the first test later compares with
        // the one presented.
        events().push_back("loadView");
        platform::ViewController::loadView();
    }
    void viewDidAppear(bool) override { events().push_back("viewDidAppear"); }
};

class LaunchNotingDelegate final : public app::AppDelegate {
public:
    bool didFinishLaunching(Application& application, const platform::LaunchOptions& options) override
    {
        // The null check comes first so that a delegate without a window does not match an
        // application without one: two null pointers would compare equal.
        events().push_back(window && window == application.window() ? "didFinishLaunching with its window"
                                                                    : "didFinishLaunching");
        return AppDelegate::didFinishLaunching(application, options);
    }
};

class MainInterface : public testing::Test {
protected:
    // Runs once for the whole suite, since the backend and the class registries are shared by the
    // process. The names added here are the ones that Info.json and run() refer to.
    static void SetUpTestSuite()
    {
        platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        platform::ClassRegistry<platform::ApplicationDelegate>::shared().add<LaunchNotingDelegate>(
            "LaunchNotingDelegate");
        platform::ClassRegistry<platform::ViewController>::shared().add<RootController>("RootController");
    }
    // Events or a window left by an earlier test would otherwise satisfy or break the checks of
    // the next one.
    void SetUp() override
    {
        events().clear();
        Application::shared().setWindow(nullptr);
    }
    // Runs before the fixture's members are destroyed, so the application lets go of the window
    // and delegate while the package directory still exists.
    void TearDown() override
    {
        Application::shared().setWindow(nullptr);
        Application::shared().setDelegate(nullptr);
    }

    // A package whose Info.json is the text, made the running app's.
    void usePackage(const std::string& infoJson)
    {
        std::filesystem::create_directories(package.path() / "Resources");
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the package is configured.
        std::ofstream(package.path() / "Resources" / "Info.json") << infoJson;
        platform::AppPackage::configure(package.path());
    }

    // Runs the application until it has launched, then ends it.
    int run()
    {
        // The cast to a reference throws if another backend is installed, rather than giving a
        // null to check.
        auto& backend = dynamic_cast<platform::headless::HeadlessBackend&>(platform::Backend::current());
        // The quit is queued before the run because runApplication returns only when the run has
        // ended, leaving no later place to ask for it. The block waits in the main queue until the
        // application serves it.
        platform::Dispatch::main().async([&backend] { backend.quit(0); });
        char program[] = "main-interface-test";
        char* argv[] = {program, nullptr};
        return backend.runApplication(1, argv, "LaunchNotingDelegate");
    }

    testing_support::TemporaryDirectory package;
};

TEST_F(MainInterface, TheWindowGetsTheNamedRootAndReachesTheDelegateBeforeLaunchEnds)
{
    usePackage(R"({"CFBundleIdentifier": "com.example.game", "AppRootViewControllerClass": "RootController"})");
    std::shared_ptr<platform::Window> window;
    // Queued ahead of the quit in run(), so it reads the window while the application is still up.
    // The shared pointer keeps that window alive for the checks after the run.
    platform::Dispatch::main().async([&] { window = Application::shared().window(); });

    EXPECT_EQ(run(), 0);

    ASSERT_TRUE(window);
    EXPECT_TRUE(std::dynamic_pointer_cast<RootController>(window->rootViewController()));
    EXPECT_EQ(std::dynamic_pointer_cast<app::AppDelegate>(Application::shared().delegate())->window, window);
    EXPECT_TRUE(window->isVisible());
    // A plain pointer is enough here, as window keeps ownership.
    auto* shown = dynamic_cast<platform::headless::HeadlessWindow*>(window.get());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->presentedView(), window->rootViewController()->view());
    // The order is the point: the delegate hears of the launch with its window already set, and
    // the root's view is loaded and appears afterwards, when the window is shown.
    EXPECT_EQ(events(), (std::vector<std::string>{"didFinishLaunching with its window", "loadView", "viewDidAppear"}));
}

// A missing class key is no error, unlike a key with a wrong value: the launch goes on, and with
// no root controller no view events follow the delegate's.
TEST_F(MainInterface, APackageNamingNoClassGetsAWindowWithoutRoot)
{
    usePackage(R"({"CFBundleIdentifier": "com.example.game"})");
    std::shared_ptr<platform::Window> window;
    platform::Dispatch::main().async([&] { window = Application::shared().window(); });

    EXPECT_EQ(run(), 0);

    ASSERT_TRUE(window);
    EXPECT_FALSE(window->rootViewController());
    EXPECT_EQ(events(), (std::vector<std::string>{"didFinishLaunching with its window"}));
}

TEST_F(MainInterface, ABrokenMainInterfaceEndsTheRunWithStatusOneBeforeAnyWindow)
{
    struct Case {
        const char* infoJson;
        const char* reason;
    };
    // One row names a class that was not registered, the other gives a number where a string is
    // needed; each has its own message.
    const Case cases[] = {
        {R"({"AppRootViewControllerClass": "NoSuchController"})",
         "cannot make the main interface: no view-controller class named \"NoSuchController\""},
        {R"({"AppRootViewControllerClass": 7})",
         "cannot make the main interface: the Info.json key AppRootViewControllerClass must name a view-controller "
         "class"},
    };
    for (const auto& [infoJson, reason] : cases) {
        SCOPED_TRACE(infoJson);
        usePackage(infoJson);
        // Capturing has to end before it can start again in the next round. The check between
        // start and end is non-fatal, so a wrong status cannot skip the end.
        testing::internal::CaptureStderr();

        EXPECT_EQ(run(), 1);

        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(reason));
        // SetUp does not run between rounds, so a window or event from the first round would show
        // up in the second as well.
        EXPECT_FALSE(Application::shared().window());
        EXPECT_TRUE(events().empty()) << "the app never launched";
    }
}

} // namespace
