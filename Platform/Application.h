#pragma once

// The application object, its delegate, its window and the view-controller basics.
// A backend (GTK or headless) drives the lifecycle through the transition calls;
// each posts its notification on the default centre after the delegate has heard it.

#include "Platform/PropertyValue.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class Application;

enum class ApplicationState { active, inactive, background };

namespace ApplicationNotification {
inline const std::string willResignActive = "ApplicationWillResignActiveNotification";
inline const std::string didEnterBackground = "ApplicationDidEnterBackgroundNotification";
inline const std::string willEnterForeground = "ApplicationWillEnterForegroundNotification";
inline const std::string didBecomeActive = "ApplicationDidBecomeActiveNotification";
inline const std::string willTerminate = "ApplicationWillTerminateNotification";
} // namespace ApplicationNotification

using LaunchOptions = PropertyDictionary;

// Every callback has a default that does nothing, so a delegate answers only what it handles.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunching(Application&, const LaunchOptions&) { return true; }
    virtual void willResignActive(Application&) {}
    virtual void didEnterBackground(Application&) {}
    virtual void willEnterForeground(Application&) {}
    virtual void didBecomeActive(Application&) {}
    virtual void willTerminate(Application&) {}
};

// Something a window can show. The web view is one; backends render their own kinds.
class View {
public:
    virtual ~View() = default;
};

class ViewController {
public:
    virtual ~ViewController() = default;

    // Creates the view; the default makes a plain one.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewDidAppear(bool /*animated*/) {}

    // Runs loadView then viewDidLoad, once.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return view_ != nullptr; }
    const std::shared_ptr<View>& view() const { return view_; }
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }

private:
    std::shared_ptr<View> view_;
};

class Window {
public:
    virtual ~Window() = default;
    const std::shared_ptr<ViewController>& rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<ViewController> controller) { root_ = std::move(controller); }
    // Loads the root controller's view, shows it, then tells the controller it appeared.
    void makeKeyAndVisible();
    bool isVisible() const { return visible_; }

protected:
    // The backend puts the root view on screen.
    virtual void present(const std::shared_ptr<View>& /*view*/) {}

private:
    std::shared_ptr<ViewController> root_;
    bool visible_ = false;
};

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

private:
    // From `from` to `to`, telling the delegate and the notification's observers;
    // nothing in any other state.
    void step(ApplicationState from, ApplicationState to, void (ApplicationDelegate::*callback)(Application&),
              const std::string& notification);

    std::shared_ptr<ApplicationDelegate> delegate_;
    std::shared_ptr<Window> window_;
    // The app starts active on a desktop.
    ApplicationState state_ = ApplicationState::active;
};

} // namespace platform
