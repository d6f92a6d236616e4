#pragma once

// Which frame a navigation is for, which WebKitGTK's navigation decision does not
// say: the same "decide-policy" comes for the main frame and for every frame
// inside the page, without a frame or a main-frame flag (WebKitNavigationAction's
// frame name is only a new window's target name), and nothing of the web process
// extension API runs before that decision either. So the page's frames say it
// themselves:
//
// A watcher script runs at the start of every document of every frame, in a
// script world of its own (the page's scripts can neither see nor call it). It
// announces, through a message handler of that world:
//   - every frame element put into its document or given a new src/srcdoc (the
//     frame's load is a sub-frame navigation to that URL);
//   - in a frame inside the page, every link clicked and every form submitted
//     whose target is that frame (or, anywhere, a frame element of its document).
// A click's announcement leaves the web process before the navigation decision
// it leads to. A frame element's comes at the end of the script task that
// inserted it, which may be after the decision; so each decision waits for one
// round trip to that world (a script evaluated there answers after everything
// the page's earlier tasks announced) and is then matched against the
// announcements by kind and URL. What no announcement covers counts as the main
// frame: a frame that navigates itself by script, a form submitted by script, a
// refresh. That errs on the side of the main frame, where the runtime is strict.
//
// Announcements can be forged by a frame's own actions (a click whose default it
// prevents), so a navigation taken for a sub-frame is checked once more by the
// engine: should the main frame request such a URL as its main resource, it is
// the main frame's after all (GtkWebViewNavigation.h).

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Web/WebViewNavigation.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GCancellable GCancellable;

namespace platform::gtk {

class SubFrameNavigations {
public:
    // Registers the watcher's message handler on the manager.
    explicit SubFrameNavigations(WebKitUserContentManager* manager);
    // Unregisters it; classifications still waiting are dropped unanswered.
    ~SubFrameNavigations();
    SubFrameNavigations(const SubFrameNavigations&) = delete;
    SubFrameNavigations& operator=(const SubFrameNavigations&) = delete;

    // Adds the watcher to the manager's scripts (again after they were all removed).
    void installScript() const;
    // Calls `done` once, on the main thread, with mainFrame or subFrame.
    void classify(WebKitWebView* view, const std::string& url, NavigationType type,
                  std::function<void(TargetFrame)> done);

private:
    struct Announcements;

    GObjectPtr<WebKitUserContentManager> manager_;
    std::shared_ptr<Announcements> announcements_;
    GObjectPtr<GCancellable> cancellable_;
    unsigned long messageSignal_;
};

} // namespace platform::gtk
