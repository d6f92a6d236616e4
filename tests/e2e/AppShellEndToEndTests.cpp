// The app shell on GTK in this process: the real delegate and the main interface of
// the app package the build assembles, and links opened with the app, given when it
// starts or handed over by a later start of the real App executable; and the real
// App refusing a package whose main interface names an unknown class.

#include "App/AppBridgeViewController.h"
#include "App/AppDelegate.h"
#include "App/AppRegistration.h"
#include "Keelson/Events/KELNotifications.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Store/Keychain.h"
#include "Platform/Store/UserDefaults.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/Patience.h"
#include "tests/support/TemporaryDirectory.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <any>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using platform::Application;
using namespace std::chrono_literals;

namespace {

using testing_support::patience;

// One opened link as the runtime announced it, with what the app looked like then.
struct Opened {
    std::string notification;
    std::string url;
    bool rootIsAppController = false;
    bool windowShown = false;
    bool delegateHoldsTheWindow = false;
};

class AppShellOnGtk : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        platform::gtk::BackendOptions options;
        // A bus name of its own per run: a later start must find this one, no other.
        options.applicationId = applicationId();
        platform::Backend::install(platform::gtk::createBackend(options));
        app::registerClasses();
        platform::AppPackage::configure(APP_PACKAGE_DIR);
    }

    static std::string applicationId() { return "com.tidewell.test.e2e.appshell.p" + std::to_string(getpid()); }

    void SetUp() override
    {
        platform::DataContainer::configure(data.path());
        // The updater of the class list keeps its values where the app places them.
        platform::UserDefaults::configureStandard(data.path() / "Library" / "Preferences" / "app.json");
        platform::Keychain::configure(data.path() / "Library" / "Keychain");
        platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
        for (const auto* name :
             {&keelson::KELNotificationName::openURL, &keelson::KELNotificationName::openUniversalLink})
            platform::NotificationCenter::defaultCenter().addObserver(
                *name, [this](const platform::Notification& notification) { note(notification); }, nullptr, this);
    }
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        platform::DataContainer::configure(std::nullopt);
    }

    // Runs the app with these links on its command line until `expected` links have
    // been announced, then ends it as the desktop would.
    int runUntilOpened(std::vector<std::string> links, std::size_t expected)
    {
        expected_ = expected;
        std::vector<std::string> arguments{"app-shell-test"};
        arguments.insert(arguments.end(), links.begin(), links.end());
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // A run whose links never come is ended all the same: the test then fails on
        // what it saw instead of hanging.
        auto giveUp = platform::Dispatch::after(patience, [] { std::raise(SIGTERM); });
        int status = platform::Backend::current().runApplication(static_cast<int>(arguments.size()), argv.data(),
                                                                 app::appDelegateClassName);
        giveUp->cancel();
        return status;
    }

    std::vector<Opened> opened;
    testing_support::TemporaryDirectory data;

private:
    void note(const platform::Notification& notification)
    {
        Opened link{notification.name};
        if (const auto* object = std::any_cast<keelson::KELNotificationDictionary>(&notification.object))
            if (const auto* url = std::any_cast<platform::Url>(&object->at("url")))
                link.url = url->absoluteString();
        const auto& window = Application::shared().window();
        auto delegate = std::dynamic_pointer_cast<app::AppDelegate>(Application::shared().delegate());
        link.rootIsAppController =
            window && std::dynamic_pointer_cast<app::AppBridgeViewController>(window->rootViewController());
        link.windowShown = window && window->isVisible();
        link.delegateHoldsTheWindow = window && delegate && delegate->window == window;
        opened.push_back(link);
        if (opened.size() == expected_)
            platform::Dispatch::main().async([] { std::raise(SIGTERM); });
    }

    std::size_t expected_ = 0;
};

TEST_F(AppShellOnGtk, LinksGivenAtStartReachTheRuntimeOnceTheNamedRootIsOnScreen)
{
    int status = runUntilOpened({"keelson-game://start?level=2", "https://game.example.com/invite/5"}, 2);

    EXPECT_EQ(status, 0);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].notification, keelson::KELNotificationName::openURL);
    EXPECT_EQ(opened[0].url, "keelson-game://start?level=2");
    EXPECT_EQ(opened[1].notification, keelson::KELNotificationName::openUniversalLink)
        << "an https link continues a web-browsing activity";
    EXPECT_EQ(opened[1].url, "https://game.example.com/invite/5");
    for (const auto& link : opened) {
        EXPECT_TRUE(link.rootIsAppController) << "Info.json names AppBridgeViewController";
        EXPECT_TRUE(link.windowShown);
        EXPECT_TRUE(link.delegateHoldsTheWindow);
    }
}

TEST_F(AppShellOnGtk, ALinkGivenToALaterStartOfTheAppReachesTheRunningOne)
{
    testing_support::TemporaryDirectory laterData;
    int laterStatus = -1;
    // Once this app runs: the real App, started with the same id and a link, hands
    // the link over and ends.
    platform::Dispatch::main().async([&] {
        std::string idOption = "--application-id=" + applicationId();
        std::string dataDir = laterData.path().string();
        const char* argv[] = {
            APP_EXECUTABLE, idOption.c_str(), "--data-dir", dataDir.c_str(), "keelson-game://later/shop?item=9",
            nullptr};
        GError* error = nullptr;
        GSubprocess* later = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
        ASSERT_NE(later, nullptr) << error->message;
        g_subprocess_wait_async(
            later, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer status) {
                if (g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr) &&
                    g_subprocess_get_if_exited(G_SUBPROCESS(source)))
                    *static_cast<int*>(status) = g_subprocess_get_exit_status(G_SUBPROCESS(source));
                g_object_unref(source);
            },
            &laterStatus);
    });

    int status = runUntilOpened({}, 1);

    EXPECT_EQ(status, 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].notification, keelson::KELNotificationName::openURL);
    EXPECT_EQ(opened[0].url, "keelson-game://later/shop?item=9");
    EXPECT_TRUE(opened[0].rootIsAppController);
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return laterStatus != -1; }, patience));
    EXPECT_EQ(laterStatus, 0) << "the later start hands over and ends cleanly";
}

TEST(AppShellPackage, AnUnknownRootControllerClassEndsAppWithStatusOneAndItsReason)
{
    testing_support::TemporaryDirectory package;
    testing_support::TemporaryDirectory data;
    std::filesystem::create_directories(package.path() / "Resources" / "public");
    std::ofstream(package.path() / "Resources" / "public" / "index.html") << "<!doctype html>";
    std::ofstream(package.path() / "Resources" / "Info.json")
        << R"({"CFBundleIdentifier": "com.example.broken", "AppRootViewControllerClass": "GameViewController"})";
    std::string packagePath = package.path().string();
    std::string dataPath = data.path().string();
    const char* argv[] = {APP_EXECUTABLE, "--non-unique",   "--package", packagePath.c_str(),
                          "--data-dir",   dataPath.c_str(), nullptr};
    GError* error = nullptr;
    GSubprocess* app = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDERR_PIPE, &error);
    ASSERT_NE(app, nullptr) << error->message;

    char* errors = nullptr;
    ASSERT_TRUE(g_subprocess_communicate_utf8(app, nullptr, nullptr, nullptr, &errors, nullptr));
    std::string printed = errors ? errors : "";
    g_free(errors);

    ASSERT_TRUE(g_subprocess_get_if_exited(app));
    EXPECT_EQ(g_subprocess_get_exit_status(app), 1);
    EXPECT_NE(printed.find("no view-controller class named \"GameViewController\""), std::string::npos) << printed;
    g_object_unref(app);
}

} // namespace
