#include "Platform/Gtk/GtkScriptDialogs.h"

#include "Platform/Web/WebView.h"

#include <webkit/webkit.h>

#include <memory>

namespace platform::gtk {

namespace {

// One dialog being answered. WebKit takes the answer as the signal returns, or, when
// the dialog was referenced there, when it is closed later.
struct PendingDialog {
    WebKitScriptDialog* dialog;
    bool inSignal = true;
    bool answered = false;

    template <typename Apply>
    void answer(const Apply& apply)
    {
        if (answered)
            return;
        answered = true;
        apply(dialog);
        if (!inSignal) {
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        }
    }
};

void ask(const std::shared_ptr<WebViewUIDelegate>& delegate, const std::shared_ptr<PendingDialog>& pending)
{
    WebKitScriptDialog* dialog = pending->dialog;
    std::string message = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        delegate->runJavaScriptAlert(message, [pending] { pending->answer([](WebKitScriptDialog*) {}); });
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        delegate->runJavaScriptConfirm(message, [pending](bool confirmed) {
            pending->answer(
                [confirmed](WebKitScriptDialog* d) { webkit_script_dialog_confirm_set_confirmed(d, confirmed); });
        });
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        const char* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
        delegate->runJavaScriptPrompt(message, defaultText ? defaultText : "",
                                      [pending](std::optional<std::string> text) {
                                          // No text set reads as null in the page.
                                          pending->answer([&text](WebKitScriptDialog* d) {
                                              if (text)
                                                  webkit_script_dialog_prompt_set_text(d, text->c_str());
                                          });
                                      });
        break;
    }
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // Leaving the page is never held up by a question.
        pending->answer([](WebKitScriptDialog* d) { webkit_script_dialog_confirm_set_confirmed(d, TRUE); });
        break;
    }
}

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
{
    auto delegate = static_cast<const WebView*>(data)->uiDelegate();
    if (!delegate) {
        // Nothing set: confirm() reads false and prompt() null; leaving a page is allowed.
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    }
    auto pending = std::make_shared<PendingDialog>(PendingDialog{dialog});
    ask(delegate, pending);
    pending->inSignal = false;
    // An answer still to come closes the dialog when it arrives.
    if (!pending->answered)
        webkit_script_dialog_ref(dialog);
    return TRUE;
}

} // namespace

void connectScriptDialogs(WebKitWebView* view, const WebView& owner)
{
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), const_cast<WebView*>(&owner));
}

} // namespace platform::gtk
