#pragma once

// The simulated device: a backend whose web views run no JavaScript and whose
// windows show nothing. Tests act on it as the user and the page would.

#include "Platform/Backend.h"

namespace platform::headless {

class HeadlessBackend final : public Backend {
public:
    std::shared_ptr<WebView> createWebView(const WebViewConfiguration& configuration) override;
    std::shared_ptr<Window> createWindow() override;
    // Presentations take effect at once; the completion runs on the main queue.
    void showPresented(ViewController& presenter, const std::shared_ptr<ViewController>& presented, bool animated,
                       std::function<void()> completion) override;
    void hidePresented(ViewController& presenter, const std::shared_ptr<ViewController>& presented, bool animated,
                       std::function<void()> completion) override;
    // Sets up the delegate and the window, then iterates the main context until quit().
    int runApplication(int argc, char** argv, const std::string& delegateClassName) override;

    // Ends runApplication with the status; callable from any thread.
    void quit(int status = 0);

private:
    struct RunState;
    std::shared_ptr<RunState> run_;
};

} // namespace platform::headless
