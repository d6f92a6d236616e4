#pragma once

// One request of a page to a registered scheme, answered through the
// platform::SchemeTask calls. The answer is collected (its chunks shared, not
// copied), then handed to WebKit on the main thread, whichever thread the handler
// answers from: WebKitGTK takes a scheme answer as one stream whose end is its end,
// so nothing reaches the page before the finish.

#include "Platform/Web/WebView.h"

#include <functional>
#include <mutex>
#include <vector>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace platform::gtk {

class GtkSchemeTask final : public SchemeTask {
public:
    // Main thread. Keeps a reference to the request until it is answered.
    explicit GtkSchemeTask(WebKitURISchemeRequest* request);
    // A task released without an answer fails, so the page never waits for ever.
    ~GtkSchemeTask() override;
    GtkSchemeTask(const GtkSchemeTask&) = delete;
    GtkSchemeTask& operator=(const GtkSchemeTask&) = delete;

    const SchemeRequest& request() const override { return request_; }
    void didReceiveResponse(const SchemeResponse& response) override;
    void didReceiveData(SharedBytes data) override;
    void didFinish() override;
    void didFail(const Error& error) override;

    // The engine no longer wants an answer (its web view is going away); every
    // later call is ignored. Returns false when the task had already completed.
    bool stop();

private:
    enum class Stage { awaitingResponse, receivingData, completed };

    // Completes the task: the answer runs on the main thread with the native
    // request, whose reference goes with it. Called with the mutex held.
    void completeOnMain(std::function<void(WebKitURISchemeRequest*)> answer);

    SchemeRequest request_;
    std::mutex mutex_;
    WebKitURISchemeRequest* native_;
    Stage stage_ = Stage::awaitingResponse;
    SchemeResponse response_;
    std::vector<SharedBytes> body_;
};

} // namespace platform::gtk
