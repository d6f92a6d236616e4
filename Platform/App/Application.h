#pragma once

// The application object. A backend (GTK or headless) drives the lifecycle through
// the transition calls; each posts its notification on the default centre after the
// delegate has heard it.
//
// Defined across these source files, all in App/:
//   Application.cpp                 the lifecycle and opened links
//   ApplicationBackgroundTasks.cpp  the application's background tasks

#include "Platform/App/ApplicationDelegate.h"
#include "Platform/App/Window.h"
#include "Platform/Threads/Guarded.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A request to go on running while the app is in the background; 0 is no task.
using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier invalidBackgroundTask = 0;

class Application {
public:
    static Application& shared();

    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    ApplicationState state() const { return state_; }

    const std::shared_ptr<Window>& window() const { return window_; }
    void setWindow(std::shared_ptr<Window> window) { window_ = std::move(window); }

    // Lifecycle transitions, called by the backend. A transition that skips a step
    // takes that step first (backgrounding an active app resigns it first); one
    // that does not fit the state at all is ignored (a second becomeActive, say).
    void finishLaunching(const LaunchOptions& options = {});
    void resignActive();
    void enterBackground();
    void enterForeground();
    void becomeActive();
    void terminate();

    // A link opened with the app from outside (the desktop's "open"): an https link
    // continues a web-browsing activity with that page, any other URL is opened
    // with no options. Whether the delegate took it; false without a delegate.
    bool openLink(const Url& url);
    // The link the app was started to open (the first one given to its first start),
    // which it is also opened with once launched; nullopt for a start without one.
    // Set by the backend before launching. Main thread.
    const std::optional<Url>& launchUrl() const { return launchUrl_; }
    void setLaunchUrl(std::optional<Url> url) { launchUrl_ = std::move(url); }

    // Background tasks (any thread). A phone ends a task whose time is up by calling
    // its expiration handler; a desktop process in the background is never stopped,
    // so tasks only end when their owner ends them. expireBackgroundTasks() is that
    // expiration, for a system that has one and for tests: every open task's
    // handler runs (on the calling thread, outside the lock), and the handler is
    // expected to end its task.
    BackgroundTaskIdentifier beginBackgroundTask(const std::string& name, std::function<void()> expirationHandler);
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    void expireBackgroundTasks();
    // The names of the tasks begun and not yet ended, oldest first.
    std::vector<std::string> openBackgroundTasks() const;

private:
    // From `from` to `to`, telling the delegate and the notification's observers;
    // nothing in any other state.
    void step(ApplicationState from, ApplicationState to, void (ApplicationDelegate::*callback)(Application&),
              const std::string& notification);

    std::shared_ptr<ApplicationDelegate> delegate_;
    std::shared_ptr<Window> window_;
    std::optional<Url> launchUrl_;
    // The app starts active on a desktop.
    ApplicationState state_ = ApplicationState::active;

    struct BackgroundTask {
        BackgroundTaskIdentifier identifier;
        std::string name;
        std::function<void()> expirationHandler;
    };
    struct BackgroundTasks {
        std::vector<BackgroundTask> open;
        BackgroundTaskIdentifier last = invalidBackgroundTask;
    };
    Guarded<BackgroundTasks> backgroundTasks_;
};

} // namespace platform
