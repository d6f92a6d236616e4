#pragma once

// The simulated device: a backend whose web views run no JavaScript and whose
// windows show nothing. Tests act on it as the user and the page would.

#include "Platform/App/AlertController.h"
#include "Platform/App/Backend.h"
#include "Platform/Headless/RecordedActivityIndicatorOverlay.h"
#include "Platform/Headless/RecordedCoverOverlay.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::headless {

class HeadlessBackend final : public Backend {
public:
    std::shared_ptr<WebView> createWebView(const WebViewConfiguration& configuration) override;
    std::shared_ptr<Window> createWindow() override;
    std::shared_ptr<WebCookieStore> defaultWebCookieStore() override;
    // Presentations take effect at once; the completion runs on the main queue.
    void showPresented(ViewController& presenter, const std::shared_ptr<ViewController>& presented, bool animated,
                       std::function<void()> completion) override;
    void hidePresented(ViewController& presenter, const std::shared_ptr<ViewController>& presented, bool animated,
                       std::function<void()> completion) override;
    // Records the URL; the completion hears, on the main queue, whether the
    // simulated system had an application for it (yes unless a test said no).
    void openUrlExternally(const std::string& url, std::function<void(bool opened)> completion) override;
    const std::vector<std::string>& externallyOpenedUrls() const { return externallyOpenedUrls_; }
    void setExternalUrlsOpen(bool open) { externalUrlsOpen_ = open; }

    // Counted and recorded for tests, then the application window turns as on the
    // real backend (the window and the device keep their orientations themselves).
    void updateSupportedInterfaceOrientations(ViewController& controller) override;
    void attemptRotationToDeviceOrientation() override;
    int rotationAttempts() const { return rotationAttempts_; }
    // The controllers that asked for a re-read of the supported orientations, in order.
    const std::vector<std::weak_ptr<ViewController>>& orientationUpdateRequests() const
    {
        return orientationUpdateRequests_;
    }

    // Recorded: nothing is drawn.
    std::shared_ptr<ActivityIndicatorOverlay> addActivityIndicatorOverlay(const std::shared_ptr<View>& view) override;
    // Every cover laid since the backend was made, oldest first; a removed one stays
    // listed, off its view.
    std::shared_ptr<CoverOverlay> addCoverOverlay(const std::shared_ptr<View>& view,
                                                  const CoverAppearance& appearance) override;
    const std::vector<std::shared_ptr<RecordedCoverOverlay>>& coverOverlays() const { return coverOverlays_; }

    // Sets up the delegate and the main interface (Platform/App/MainInterface.h; status 1
    // when it cannot be made), launches, shows the window, then iterates the main
    // context until quit().
    int runApplication(int argc, char** argv, const std::string& delegateClassName) override;

    // ---- acting as the system: one call per application event ----
    // The lifecycle transitions and opened links (Application::openLink) are calls
    // on platform::Application; the push-registration outcomes and remote
    // notifications, which no desktop service delivers, come from here. Each
    // reaches the running application's delegate, if any.
    static void registerForRemoteNotifications(const Bytes& deviceToken);
    static void failToRegisterForRemoteNotifications(const Error& error);
    static void deliverRemoteNotification(const PropertyDictionary& userInfo, FetchCompletionHandler completion);

    // Ends runApplication with the status; callable from any thread.
    void quit(int status = 0);

    // Acts as the user on a presented alert: types the texts into its fields (in
    // order) and presses the action's button. False when the alert is not on
    // screen or has no such action.
    static bool tapAlertAction(AlertController& alert, std::size_t index,
                               const std::vector<std::string>& typedTexts = {});

private:
    struct RunState;
    std::shared_ptr<RunState> run_;
    std::vector<std::string> externallyOpenedUrls_;
    bool externalUrlsOpen_ = true;
    int rotationAttempts_ = 0;
    std::vector<std::weak_ptr<ViewController>> orientationUpdateRequests_;
    std::vector<std::shared_ptr<RecordedCoverOverlay>> coverOverlays_;
};

} // namespace platform::headless
