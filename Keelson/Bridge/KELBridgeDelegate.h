#pragma once

// What the bridge asks of the screen that hosts it (the bridge view controller):
// the web view the answers go to and the controller presentations start from.

#include "Platform/App/Application.h"
#include "Platform/App/ScreenAppearance.h"
#include "Platform/Web/WebView.h"

#include <memory>

namespace keelson {

class KELBridgeDelegate {
public:
    virtual ~KELBridgeDelegate() = default;
    // Main thread. nullptr while there is none.
    virtual std::shared_ptr<platform::WebView> bridgedWebView() const = 0;
    virtual std::shared_ptr<platform::ViewController> bridgedViewController() const = 0;

    // The screen's status bar, as the page may read and change it. A desktop window
    // shows none: the values are kept for whoever reads them back.
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual platform::StatusBarStyle preferredStatusBarStyle() const { return platform::StatusBarStyle::defaultStyle; }
    virtual platform::StatusBarAnimation preferredStatusBarUpdateAnimation() const
    {
        return platform::StatusBarAnimation::fade;
    }
    virtual void setStatusBarVisible(bool) {}
    virtual void setStatusBarStyle(platform::StatusBarStyle) {}
    virtual void setStatusBarAnimation(platform::StatusBarAnimation) {}
};

} // namespace keelson
