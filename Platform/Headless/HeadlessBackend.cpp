/*
 * Plays the system for an application without a desktop: it hands out headless views and windows,
 * records requests such as opened URLs and rotation attempts, and passes simulated push events to
 * the application's delegate. runApplication creates the delegate, loads the main interface,
 * launches, shows the window and then runs the main loop until quit() raises a flag in the shared
 * run state. Completions of presentations and URL openings are posted to the main queue instead of
 * being called inline.
 */
#include "Platform/Headless/HeadlessBackend.h"

#include "Platform/App/AppPackage.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/App/MainInterface.h"
#include "Platform/Headless/HeadlessWebCookieStore.h"
#include "Platform/Headless/HeadlessWebView.h"
#include "Platform/Headless/HeadlessWindow.h"
#include "Platform/Threads/Dispatch.h"

#include <atomic>
#include <cstdio>

namespace platform::headless {

// The exit request of one run. The fields are atomic because quit() may write them on another
// thread while the main loop polls them.
struct HeadlessBackend::RunState {
    std::atomic<bool> quitting{false};
    std::atomic<int> status{0};
};

std::shared_ptr<WebView> HeadlessBackend::createWebView(const WebViewConfiguration& configuration)
{
    return std::make_shared<HeadlessWebView>(configuration);
}

// Closing the window ends the run, as the desktop's close button does.
std::shared_ptr<Window> HeadlessBackend::createWindow()
{
    // The callback captures the backend as a plain pointer, so the backend must still exist
    // whenever a window can report its closing.
    return std::make_shared<HeadlessWindow>([this] { quit(0); });
}

std::shared_ptr<WebCookieStore> HeadlessBackend::defaultWebCookieStore() { return HeadlessWebCookieStore::shared(); }

void HeadlessBackend::showPresented(ViewController&, const std::shared_ptr<ViewController>&, bool,
                                    std::function<void()> completion)
{
    if (completion)
        Dispatch::main().async(std::move(completion));
}

void HeadlessBackend::hidePresented(ViewController&, const std::shared_ptr<ViewController>&, bool,
                                    std::function<void()> completion)
{
    if (completion)
        Dispatch::main().async(std::move(completion));
}

void HeadlessBackend::openUrlExternally(const std::string& url, std::function<void(bool opened)> completion)
{
    // Recorded whatever the answer will be, so a test also sees URLs that the simulated system
    // refused to open.
    externallyOpenedUrls_.push_back(url);
    if (completion)
        Dispatch::main().async(
            [completion = std::move(completion), opened = externalUrlsOpen_] { completion(opened); });
}

void HeadlessBackend::updateSupportedInterfaceOrientations(ViewController& controller)
{
    // Held weakly so that the record does not prolong a controller's life; entries may have
    // expired by the time a test reads them.
    orientationUpdateRequests_.push_back(controller.weak_from_this());
    Backend::updateSupportedInterfaceOrientations(controller);
}

void HeadlessBackend::attemptRotationToDeviceOrientation()
{
    ++rotationAttempts_;
    Backend::attemptRotationToDeviceOrientation();
}

std::shared_ptr<ActivityIndicatorOverlay>
HeadlessBackend::addActivityIndicatorOverlay(const std::shared_ptr<View>& view)
{
    return std::make_shared<RecordedActivityIndicatorOverlay>(view);
}

std::shared_ptr<CoverOverlay> HeadlessBackend::addCoverOverlay(const std::shared_ptr<View>& view,
                                                               const CoverAppearance& appearance)
{
    // emplace_back returns the new element, so the caller and the list share the same overlay and
    // a test can watch what happens to it later.
    return coverOverlays_.emplace_back(std::make_shared<RecordedCoverOverlay>(view, appearance));
}

int HeadlessBackend::runApplication(int, char**, const std::string& delegateClassName)
{
    auto run = std::make_shared<RunState>();
    // Each run gets fresh state, so a quit() from an earlier run cannot end this one. Before the
    // first run there is no state, and quit() does nothing.
    run_ = run;
    auto delegate = ClassRegistry<ApplicationDelegate>::shared().create(delegateClassName);
    if (!delegate) {
        std::fprintf(stderr, "platform: no application delegate class named %s\n", delegateClassName.c_str());
        return 1;
    }
    Application& application = Application::shared();
    application.setDelegate(delegate);
    auto loaded = loadMainInterface(application, *this, AppPackage::main()->infoPlist());
    if (!loaded) {
        std::fprintf(stderr, "platform: cannot make the main interface: %s\n", loaded.error().c_str());
        return 1;
    }
    application.finishLaunching();
    application.window()->makeKeyAndVisible();
    // The limit is 8760 hours, a year, so in practice only quit() ends the loop. The predicate
    // uses the local pointer, which keeps this run's state alive until its status is returned.
    MainLoop::runUntil([&] { return run->quitting.load(); }, std::chrono::hours(24 * 365));
    application.terminate();
    return run->status;
}

void HeadlessBackend::quit(int status)
{
    if (auto run = run_) {
        // The status is stored before the flag: in the other order the loop could see quitting and
        // return 0 after quit(3).
        run->status = status;
        run->quitting = true;
    }
}

bool HeadlessBackend::tapAlertAction(AlertController& alert, std::size_t index,
                                     const std::vector<std::string>& typedTexts)
{
    return alert.chooseAction(index, typedTexts);
}

void HeadlessBackend::registerForRemoteNotifications(const Bytes& deviceToken)
{
    Application& application = Application::shared();
    // With no delegate set the event is dropped; the two functions below behave the same way.
    if (const auto& delegate = application.delegate())
        delegate->didRegisterForRemoteNotifications(application, deviceToken);
}

void HeadlessBackend::failToRegisterForRemoteNotifications(const Error& error)
{
    Application& application = Application::shared();
    if (const auto& delegate = application.delegate())
        delegate->didFailToRegisterForRemoteNotifications(application, error);
}

void HeadlessBackend::deliverRemoteNotification(const PropertyDictionary& userInfo, FetchCompletionHandler completion)
{
    Application& application = Application::shared();
    // The completion is only handed on here, so when it runs is up to the delegate.
    if (const auto& delegate = application.delegate())
        delegate->didReceiveRemoteNotification(application, userInfo, completion);
}

} // namespace platform::headless
