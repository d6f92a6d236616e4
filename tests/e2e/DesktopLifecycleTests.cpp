// The five lifecycle events of the running app as GApplication actions, sent from
// outside over the session bus the way `gapplication action` sends them, and the
// window's focus and minimised state as a desktop reports them.

#include "Platform/App/Backend.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Threads/Dispatch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string>& events()
{
    static std::vector<std::string> recorded;
    return recorded;
}

class LifecycleRecordingDelegate final : public platform::ApplicationDelegate {
public:
    void willResignActive(platform::Application&) override { events().push_back("willResignActive"); }
    void didEnterBackground(platform::Application&) override { events().push_back("didEnterBackground"); }
    void willEnterForeground(platform::Application&) override { events().push_back("willEnterForeground"); }
    void didBecomeActive(platform::Application&) override { events().push_back("didBecomeActive"); }
    void willTerminate(platform::Application&) override { events().push_back("willTerminate"); }
};

// A bus name of its own per run, so parallel runs never reach each other.
std::string uniqueApplicationId() { return "com.tidewell.test.e2e.desktop.p" + std::to_string(getpid()); }

// Runs `gapplication action <id> <action>` and, once it has exited, the next step.
void sendAction(const std::string& applicationId, const std::string& action, std::function<void()> next)
{
    const char* argv[] = {"gapplication", "action", applicationId.c_str(), action.c_str(), nullptr};
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
    ASSERT_NE(process, nullptr) << error->message;
    auto* pending = new std::function<void()>(std::move(next));
    g_subprocess_wait_check_async(
        process, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> next(static_cast<std::function<void()>*>(data));
            GError* error = nullptr;
            if (!g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, &error)) {
                ADD_FAILURE() << "gapplication failed: " << error->message;
                g_error_free(error);
            }
            g_object_unref(source);
            (*next)();
        },
        pending);
}

int runApplication(const std::string& applicationId)
{
    platform::gtk::BackendOptions options;
    options.applicationId = applicationId;
    platform::Backend::install(platform::gtk::createBackend(options));
    char program[] = "desktop-lifecycle-test";
    char* argv[] = {program, nullptr};
    return platform::Backend::current().runApplication(1, argv, "LifecycleRecordingDelegate");
}

TEST(DesktopLifecycle, EachEventIsAnActionOfTheRunningApplication)
{
    platform::ClassRegistry<platform::ApplicationDelegate>::shared().add<LifecycleRecordingDelegate>(
        "LifecycleRecordingDelegate");
    std::vector<std::string> notified;
    platform::NotificationCenter::defaultCenter().addObserver(
        platform::ApplicationNotification::willEnterForeground,
        [&](const platform::Notification& notification) { notified.push_back(notification.name); });
    const std::string id = uniqueApplicationId();

    // Once the window is up: background, foreground, become active, terminate.
    platform::Dispatch::main().async([id] {
        sendAction(id, "background", [id] {
            sendAction(id, "foreground",
                       [id] { sendAction(id, "become-active", [id] { sendAction(id, "terminate", [] {}); }); });
        });
    });
    int status = runApplication(id);

    EXPECT_EQ(status, 0);
    // The app starts active, so going to the background resigns it first.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"willResignActive", "didEnterBackground", "willEnterForeground",
                                        "didBecomeActive", "willTerminate"}));
    EXPECT_EQ(notified, (std::vector<std::string>{platform::ApplicationNotification::willEnterForeground}));
}

} // namespace
