#pragma once

// Which frame a navigation is for, which WebKitGTK's navigation decision does not
// say: the same "decide-policy" comes for the main frame and for every frame
// inside the page, without a frame or a main-frame flag (WebKitNavigationAction's
// frame name is only a new window's target name; the request carries no fetch
// destination yet, and a referrer only from a web page to a web page), and nothing
// of the web process extension API runs before that decision either. So the page's
// frames say it themselves:
//
// A watcher script runs at the start of every document of every frame, in a
// script world of its own (the page's scripts can neither see nor call it). It
// announces, through a message handler of that world (FrameAnnouncements.h):
//   - every navigation of its own frame, from the engine's Navigation API
//     ("navigate" on window.navigation; off by default in WebKitGTK 2.50, switched
//     on for the view): links, forms, location set by any script, a parent
//     changing the frame's src, reloads and refreshes. The engine fires it in the
//     frame being navigated, before the decision. It does not fire when the
//     navigation comes from a document of another origin than the frame's, for a
//     frame still showing its first about:blank document, or for a new document
//     from a custom scheme (the app's own pages, which the runtime keeps in any
//     frame);
//   - every frame element put into its document or given a new src/srcdoc (the
//     frame's load is a sub-frame navigation to that URL; its first load is one
//     of those the engine does not announce);
//   - in a frame inside the page, every link clicked and every form submitted
//     whose target is that frame (or, anywhere, a frame element of its document),
//     which covers a link of the page aimed at a frame of another origin.
// Each decision waits for one round trip to that world (a script evaluated there
// answers after everything the page's earlier tasks announced; a frame element's
// announcement comes at the end of the script task that inserted it, which may be
// after the decision) and is then matched against the announcements. What none
// covers counts as the main frame: a frame of another origin sending the top page
// away, a script navigating a frame that still shows its first about:blank
// document or one of another origin, a back/forward step (the engine announces a
// traversal only after its decision). That errs on the side of the main frame,
// where the runtime is strict.
//
// Announcements can be forged by a frame's own actions (a click whose default it
// prevents), so a navigation taken for a sub-frame is checked once more by the
// engine: should the main frame request such a URL as its main resource, it is
// the main frame's after all (GtkWebViewNavigation.h).

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Web/FrameAnnouncements.h"
#include "Platform/Web/WebViewNavigation.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _WebKitSettings WebKitSettings;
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

    // Switches on the engine's Navigation API, whose events the watcher reports.
    // (The page sees window.navigation too, as in other browsers.)
    static void enableNavigationEvents(WebKitSettings* settings);
    // Adds the watcher to the manager's scripts (again after they were all removed).
    void installScript() const;
    // Calls `done` once, on the main thread, with mainFrame or subFrame.
    void classify(WebKitWebView* view, const std::string& url, NavigationType type,
                  std::function<void(TargetFrame)> done);

private:
    GObjectPtr<WebKitUserContentManager> manager_;
    std::shared_ptr<FrameAnnouncements> announcements_;
    GObjectPtr<GCancellable> cancellable_;
    unsigned long messageSignal_;
};

} // namespace platform::gtk
