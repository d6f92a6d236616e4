#pragma once

// The page's alert(), confirm() and prompt() on WebKitGTK, handed to the platform
// view's UI delegate instead of WebKit's own dialogs.

typedef struct _WebKitWebView WebKitWebView;

namespace platform {
class WebView;
}

namespace platform::gtk {

// The owner must outlive the connection (it disconnects by destroying the view).
void connectScriptDialogs(WebKitWebView* view, const WebView& owner);

} // namespace platform::gtk
