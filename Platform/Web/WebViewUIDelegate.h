#pragma once

// What a web view's pages ask of the user interface: dialogs, new windows, and
// permission to use devices.

#include "Platform/Web/DecisionHandler.h"
#include "Platform/Web/WebViewNavigation.h"

#include <functional>
#include <optional>
#include <string>

namespace platform {

enum class MediaCaptureType { camera, microphone, cameraAndMicrophone };

enum class PermissionDecision { deny, grant };

// Answer once. A handler dropped without an answer denies.
using PermissionDecisionHandler = DecisionHandler<PermissionDecision>;

// Every call comes on the main thread; a delegate overrides what it handles.
// Without a live delegate the page's dialogs are answered at once as if dismissed
// (confirm() false, prompt() null), no new window opens and every permission is
// denied.
class WebViewUIDelegate {
public:
    virtual ~WebViewUIDelegate() = default;

    // Each completion must be called once, on the main thread; the page's script
    // waits until it is. Called at once (in the call itself) the answer is
    // synchronous, as the page sees it anyway. Not overridden, each is answered as
    // without a delegate.
    virtual void runJavaScriptAlert(const std::string& /*message*/, std::function<void()> completion) { completion(); }
    virtual void runJavaScriptConfirm(const std::string& /*message*/, std::function<void(bool)> completion)
    {
        completion(false);
    }
    // nullopt answers as a cancelled prompt (the page gets null).
    virtual void runJavaScriptPrompt(const std::string& /*prompt*/, const std::string& /*defaultText*/,
                                     std::function<void(std::optional<std::string>)> completion)
    {
        completion(std::nullopt);
    }

    // A new-window request the navigation delegate allowed (a link with
    // target="_blank", window.open()). No web view is ever created for it: what
    // becomes of the URL is the delegate's business.
    virtual void createWebView(const NavigationAction&) {}

    // The page (of that origin, "scheme://host[:port]") asks for getUserMedia().
    virtual void requestMediaCapturePermission(const std::string& /*origin*/, MediaCaptureType /*type*/,
                                               PermissionDecisionHandler decisionHandler)
    {
        decisionHandler(PermissionDecision::deny);
    }
    // The page asks for device orientation and motion events.
    virtual void requestDeviceOrientationAndMotionPermission(const std::string& /*origin*/,
                                                             PermissionDecisionHandler decisionHandler)
    {
        decisionHandler(PermissionDecision::deny);
    }
};

} // namespace platform
