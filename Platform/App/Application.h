#pragma once

// The application object, its delegate, its window and the view-controller basics.
// A backend (GTK or headless) drives the lifecycle through the transition calls;
// each posts its notification on the default centre after the delegate has heard it.
//
// Defined across these source files, all in App/:
//   Application.cpp                 the application, its window, view controllers and alerts
//   ApplicationBackgroundTasks.cpp  the application's background tasks
//   InterfaceRotation.cpp           the interface orientation of the window and view controllers

#include "Platform/Base/Error.h"
#include "Platform/Store/PropertyValue.h"
#include "Platform/App/ScreenAppearance.h"
#include "Platform/Net/Url.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Application;
class Window;

enum class ApplicationState { active, inactive, background };

namespace ApplicationNotification {
inline const std::string willResignActive = "ApplicationWillResignActiveNotification";
inline const std::string didEnterBackground = "ApplicationDidEnterBackgroundNotification";
inline const std::string willEnterForeground = "ApplicationWillEnterForegroundNotification";
inline const std::string didBecomeActive = "ApplicationDidBecomeActiveNotification";
inline const std::string willTerminate = "ApplicationWillTerminateNotification";
} // namespace ApplicationNotification

using LaunchOptions = PropertyDictionary;
// What came with an opened URL (the application that sent it, say); a desktop sends none.
using OpenURLOptions = PropertyDictionary;

// An activity handed to the app to continue. On a desktop, an https link opened with
// the app continues a web-browsing activity with that page.
struct UserActivity {
    static inline const std::string browsingWebType = "BrowsingWeb";

    std::string activityType;
    std::optional<Url> webpageURL;
};

// Receives the objects that restore a continued activity; nullopt when there are none.
using RestorationHandler = std::function<void(const std::optional<std::vector<std::any>>&)>;

// What a remote-notification fetch came to; the values are the phone platform's.
enum class BackgroundFetchResult { newData = 0, noData = 1, failed = 2 };
using FetchCompletionHandler = std::function<void(BackgroundFetchResult)>;

// A request to go on running while the app is in the background; 0 is no task.
using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier invalidBackgroundTask = 0;

// Every callback has a default that does nothing (and answers false), so a delegate
// answers only what it handles.
//
// Remote (push) notifications have no service on a desktop: the three push
// callbacks are never called by the GTK backend, only by the simulated device
// (HeadlessBackend) and by tests.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // The framework hands over the window the main interface made, before launching ends.
    virtual void setWindow(std::shared_ptr<Window>) {}
    virtual bool didFinishLaunching(Application&, const LaunchOptions&) { return true; }
    virtual void willResignActive(Application&) {}
    virtual void didEnterBackground(Application&) {}
    virtual void willEnterForeground(Application&) {}
    virtual void didBecomeActive(Application&) {}
    virtual void willTerminate(Application&) {}

    // Whether the app took the URL.
    virtual bool openURL(Application&, const Url&, const OpenURLOptions&) { return false; }
    // Whether the app continues the activity; it may hand restoring objects to the handler.
    virtual bool continueUserActivity(Application&, const UserActivity&, const RestorationHandler&) { return false; }
    virtual void didRegisterForRemoteNotifications(Application&, const Bytes& /*deviceToken*/) {}
    virtual void didFailToRegisterForRemoteNotifications(Application&, const Error&) {}
    // The completion is to be called once; a delegate that does not handle the
    // notification leaves it uncalled.
    virtual void didReceiveRemoteNotification(Application&, const PropertyDictionary& /*userInfo*/,
                                              const FetchCompletionHandler&)
    {
    }
    // The orientations the window may take, asked whenever it is laid out or
    // rotated; nullopt leaves it to the window's root controller.
    virtual std::optional<InterfaceOrientationMask> supportedInterfaceOrientations(Application&, Window&)
    {
        return std::nullopt;
    }
};

// Something a window can show. The web view is one; backends render their own kinds.
class View {
public:
    virtual ~View() = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

enum class ModalPresentationStyle { automatic, fullScreen, popover };

// Where a popover points. On a desktop it is a small modal window centred on its
// source view; the arrow has no equivalent.
struct PopoverPresentation {
    std::weak_ptr<View> sourceView;
    Rect sourceRect;
    bool hasArrow = true;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    // Takes down what the controller still presents.
    virtual ~ViewController();

    // Creates the view; the default makes a plain one.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewDidAppear(bool /*animated*/) {}

    // Runs loadView then viewDidLoad, once.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return view_ != nullptr; }
    const std::shared_ptr<View>& view() const { return view_; }
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }

    ModalPresentationStyle modalPresentationStyle = ModalPresentationStyle::automatic;
    PopoverPresentation popover;
    Size preferredContentSize;

    // Shows the controller modally over this one (main thread). A controller that is
    // already presenting keeps what it shows and ignores the request. The
    // completion runs once the controller is on screen.
    void present(const std::shared_ptr<ViewController>& controller, bool animated,
                 std::function<void()> completion = {});
    // Takes down what this controller presents (or, when it presents nothing, the
    // controller itself from its presenter), with whatever that one presents in
    // turn. The completion runs once it is gone.
    void dismiss(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

    // The orientations this controller's screen may take, asked when the window's
    // application delegate has no opinion.
    virtual InterfaceOrientationMask supportedInterfaceOrientations() const
    {
        return OrientationMask::allButUpsideDown;
    }
    // Asks the system to read the supported orientations again and turn the
    // application window to fit them (main thread).
    void setNeedsUpdateOfSupportedInterfaceOrientations();
    // Turns the application window to the device's orientation when it may take
    // it, else keeps its orientation when allowed, else takes the first allowed
    // one (main thread).
    static void attemptRotationToDeviceOrientation();

private:
    std::shared_ptr<View> view_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
};

// An alert: a title, a message, buttons and optional text fields, shown modally.
class AlertController : public ViewController {
public:
    enum class Style { alert, actionSheet };
    enum class ActionStyle { defaultStyle, cancel, destructive };
    struct Action {
        std::string title;
        ActionStyle style = ActionStyle::defaultStyle;
        // Runs on the main thread after the alert is gone; may be empty.
        std::function<void()> handler;
    };
    struct TextField {
        std::string placeholder;
        std::string text;
    };

    AlertController(std::string title, std::string message, Style style = Style::alert)
        : title_(std::move(title)), message_(std::move(message)), style_(style)
    {
    }

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    Style style() const { return style_; }

    void addAction(Action action) { actions_.push_back(std::move(action)); }
    const std::vector<Action>& actions() const { return actions_; }
    void addTextField(TextField field) { textFields_.push_back(std::move(field)); }
    // The fields as the user left them; the backend writes the texts back before an
    // action's handler runs.
    std::vector<TextField>& textFields() { return textFields_; }

    // What a backend does when the user picks an action on screen: the typed texts
    // (in field order; missing ones keep their text) are written back, the alert is
    // dismissed, and the action's handler runs once it is gone. False, doing
    // nothing, when the alert is not presented or has no such action.
    bool chooseAction(std::size_t index, const std::vector<std::string>& typedTexts);

private:
    std::string title_;
    std::string message_;
    Style style_;
    std::vector<Action> actions_;
    std::vector<TextField> textFields_;
};

class Window {
public:
    // A window starts in its backend's natural shape.
    explicit Window(InterfaceOrientation initialOrientation = InterfaceOrientation::portrait)
        : orientation_(initialOrientation)
    {
    }
    virtual ~Window() = default;
    const std::shared_ptr<ViewController>& rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<ViewController> controller) { root_ = std::move(controller); }
    // Loads the root controller's view, shows it, then tells the controller it appeared.
    void makeKeyAndVisible();
    bool isVisible() const { return visible_; }

    InterfaceOrientation interfaceOrientation() const { return orientation_; }
    // The application delegate's answer for this window, else its root
    // controller's, else every orientation but upside down.
    InterfaceOrientationMask supportedInterfaceOrientations();
    // Takes the orientation the device and the supported set call for (see
    // orientationToTake); a window that may take none stays as it is. Runs when
    // the window is made visible, so it starts in an allowed orientation.
    void updateInterfaceOrientation();

protected:
    // The backend puts the root view on screen.
    virtual void present(const std::shared_ptr<View>& /*view*/) {}
    // The backend shapes the window for the orientation. Called on every update,
    // also when the orientation stays, so a window reshaped meanwhile is put right.
    virtual void showInterfaceOrientation(InterfaceOrientation /*orientation*/) {}

private:
    std::shared_ptr<ViewController> root_;
    bool visible_ = false;
    InterfaceOrientation orientation_;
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

    // A link opened with the app from outside (the desktop's "open"): an https link
    // continues a web-browsing activity with that page, any other URL is opened
    // with no options. Whether the delegate took it; false without a delegate.
    bool openLink(const Url& url);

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
    // The app starts active on a desktop.
    ApplicationState state_ = ApplicationState::active;

    struct BackgroundTask {
        BackgroundTaskIdentifier identifier;
        std::string name;
        std::function<void()> expirationHandler;
    };
    mutable std::mutex backgroundTasksMutex_;
    std::vector<BackgroundTask> backgroundTasks_;
    BackgroundTaskIdentifier lastBackgroundTask_ = invalidBackgroundTask;
};

} // namespace platform
