#pragma once

// What the bridge asks of the screen that hosts it (the bridge view controller):
// the web view the answers go to and the controller presentations start from.

#include "Platform/Application.h"
#include "Platform/WebView.h"

#include <memory>

namespace keelson {

class KELBridgeDelegate {
public:
    virtual ~KELBridgeDelegate() = default;
    // Main thread. nullptr while there is none.
    virtual std::shared_ptr<platform::WebView> bridgedWebView() const = 0;
    virtual std::shared_ptr<platform::ViewController> bridgedViewController() const = 0;
};

} // namespace keelson
