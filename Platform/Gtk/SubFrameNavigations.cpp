/*
 * Decides whether a navigation belongs to the main frame or to a frame inside the page by matching
 * it with what a script in the frames has announced. installScript() puts that script into the
 * page, and its messages arrive at the handler connected in the constructor, which stores them in
 * announcements_. classify() first sends an empty errand through the same script world, so that
 * announcements already under way get in, and then looks for a match. Script, message handler and
 * errand must name the same world for this order to hold. Destruction cancels the waiting errands.
 */
#include "Platform/Gtk/SubFrameNavigations.h"

#include "Platform/Base/GObjectPtr.h"

#include <webkit/webkit.h>

#include <optional>
#include <string_view>

namespace platform::gtk {

namespace {

// Shared by the handler's registration, the watcher script and the evaluation in classify().
constexpr const char* worldName = "platform-frame-watch";
// The watcher script spells this name out in its messageHandlers lookup, so the two must change
// together.
constexpr const char* handlerName = "platformSubFrameNavigation";

// Runs in every frame, in the watcher's world. Posts {kind, url, main}: "navigate"
// for a navigation of its own frame (main: whether that is the top one), "frame"
// for a frame element's load, "link" and "form" for a navigation kept inside a
// frame.
constexpr const char* watcherScript = R"js((function () {
  'use strict';
  var handler = window.webkit.messageHandlers.platformSubFrameNavigation;
  var inSubFrame = window !== window.top;
  function announce(kind, url, main) { handler.postMessage({kind: kind, url: String(url), main: !!main}); }

  // Registered before any script of the page runs, so it hears every navigation
  // first, even one a later listener of the page cancels. The history API's own
  // entries (pushState, replaceState) never come to a decision.
  if (window.navigation)
    window.navigation.addEventListener('navigate', function (event) {
      if (!event.destination.sameDocument || event.hashChange) announce('navigate', event.destination.url, !inSubFrame);
    });

  function isFrameElement(node) {
    return node.nodeType === Node.ELEMENT_NODE && (node.localName === 'iframe' || node.localName === 'frame');
  }
  function frameUrl(frame) {
    if (frame.hasAttribute('srcdoc')) return 'about:srcdoc';
    return frame.src || 'about:blank';
  }
  function announceFramesIn(node) {
    if (isFrameElement(node)) announce('frame', frameUrl(node));
    if (node.querySelectorAll)
      Array.prototype.forEach.call(node.querySelectorAll('iframe, frame'), function (frame) {
        announce('frame', frameUrl(frame));
      });
  }
  new MutationObserver(function (records) {
    records.forEach(function (record) {
      if (record.type === 'attributes') {
        if (isFrameElement(record.target) && record.target.isConnected) announce('frame', frameUrl(record.target));
      } else {
        Array.prototype.forEach.call(record.addedNodes, announceFramesIn);
      }
    });
  }).observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ['src', 'srcdoc']});

  // Whether a link's or a form's target is a frame inside the page.
  function targetsSubFrame(target) {
    var keyword = (target || '').toLowerCase();
    if (keyword === '' || keyword === '_self') return inSubFrame;
    if (keyword === '_parent') return window.parent !== window.top;
    if (keyword === '_top' || keyword === '_blank') return false;
    return Array.prototype.some.call(document.querySelectorAll('iframe, frame'), function (frame) {
      return frame.name === target;
    });
  }
  function linkUrl(link) {
    var href = link.href;
    return typeof href === 'string' ? href : new URL(href.baseVal, document.baseURI).href;
  }
  function linkTarget(link) {
    var target = link.target;
    return typeof target === 'string' ? target : target.baseVal;
  }
  addEventListener('click', function (event) {
    var link = event.target instanceof Element ? event.target.closest('a[href], area[href]') : null;
    if (link && targetsSubFrame(linkTarget(link))) announce('link', linkUrl(link));
  }, true);
  addEventListener('submit', function (event) {
    var form = event.target, submitter = event.submitter;
    var action = submitter && submitter.hasAttribute('formaction') ? submitter.formAction : form.action;
    var target = submitter && submitter.hasAttribute('formtarget') ? submitter.formTarget : form.target;
    if (targetsSubFrame(target)) announce('form', action);
  }, true);
})();)js";

using Kind = FrameAnnouncements::Kind;

// A name outside these four gives no value, and the message is then ignored. The names must match
// the ones the watcher script passes to announce().
std::optional<Kind> kindNamed(const std::string& name)
{
    if (name == "navigate")
        return Kind::navigation;
    if (name == "frame")
        return Kind::frameLoad;
    if (name == "link")
        return Kind::link;
    if (name == "form")
        return Kind::form;
    return std::nullopt;
}

std::string stringProperty(JSCValue* object, const char* name)
{
    // A missing property comes back as undefined, which is not a string, so it reads as empty text
    // just like a property of another type.
    GObjectPtr<JSCValue> value(adopt, jsc_value_object_get_property(object, name));
    return jsc_value_is_string(value.get()) ? takeText(jsc_value_to_string(value.get())) : std::string();
}

// Only "navigate" says which frame it came from; the others are announced for a frame inside the page.
TargetFrame announcedFrame(JSCValue* object)
{
    // The script turns the flag into a real boolean before posting. For "frame", "link" and "form"
    // it passes none, which becomes false and so means a sub-frame.
    GObjectPtr<JSCValue> main(adopt, jsc_value_object_get_property(object, "main"));
    return jsc_value_to_boolean(main.get()) ? TargetFrame::mainFrame : TargetFrame::subFrame;
}

using RoundTrip = std::function<void()>;

void finishRoundTrip(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the function that classify() put on the heap, so it is freed on each path,
    // including the cancelled one where it is not called.
    std::unique_ptr<RoundTrip> finish(static_cast<RoundTrip*>(data));
    GError* failure = nullptr;
    // The finish call is needed to learn of a failure; the answer itself is not used, only the
    // fact that it came.
    GObjectPtr<JSCValue> answer(adopt,
                                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &failure));
    GlibError error(failure);
    // A failed evaluation (the web process is gone) still ends the wait.
    if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        (*finish)();
}

} // namespace

SubFrameNavigations::SubFrameNavigations(WebKitUserContentManager* manager)
    : manager_(addRef, manager), announcements_(std::make_shared<FrameAnnouncements>()),
      cancellable_(adopt, g_cancellable_new())
{
    // The part after "::" is the signal's detail, which limits the handler to messages sent under
    // this name.
    std::string signal = std::string("script-message-received::") + handlerName;
    // The handler gets a plain pointer to the announcements. That holds because the destructor
    // disconnects it before the member is released.
    messageSignal_ = g_signal_connect(
        manager_.get(), signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* body, gpointer data) {
            // Reading properties makes sense only on an object; a message of another form is
            // dropped.
            if (!jsc_value_is_object(body))
                return;
            auto kind = kindNamed(stringProperty(body, "kind"));
            if (kind)
                static_cast<FrameAnnouncements*>(data)->add(*kind, stringProperty(body, "url"), announcedFrame(body));
        }),
        announcements_.get());
    // Registered after the signal is connected, so no message can arrive before there is a handler
    // for it.
    webkit_user_content_manager_register_script_message_handler(manager_.get(), handlerName, worldName);
}

SubFrameNavigations::~SubFrameNavigations()
{
    // A cancelled evaluation still reaches finishRoundTrip() later, after this object is gone. It
    // finds the cancelled error there and touches nothing of this object.
    g_cancellable_cancel(cancellable_.get());
    webkit_user_content_manager_unregister_script_message_handler(manager_.get(), handlerName, worldName);
    g_signal_handler_disconnect(manager_.get(), messageSignal_);
}

void SubFrameNavigations::enableNavigationEvents(WebKitSettings* settings)
{
    // The handle releases the list at the end of the function; the features taken from it are
    // borrowed.
    GlibHandle<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        // The string_view compares the text, not the pointers. If the engine has no feature of
        // this name, nothing is changed, and the watcher script skips its "navigate" listener when
        // window.navigation is missing.
        if (std::string_view(webkit_feature_get_identifier(feature)) == "NavigationAPI")
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
}

void SubFrameNavigations::installScript() const
{
    // Injection at document start lets the watcher listen before the page's own scripts run, and
    // in all frames because each one reports its own navigations.
    GlibHandle<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new_for_world(watcherScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, worldName, nullptr, nullptr));
    // The manager keeps its own reference, so the handle may release ours on return.
    webkit_user_content_manager_add_script(manager_.get(), script.get());
}

void SubFrameNavigations::classify(WebKitWebView* view, const std::string& url, NavigationType type,
                                   std::function<void(TargetFrame)> done)
{
    // A weak pointer, so that a waiting classification does not keep the announcements alive; once
    // they are gone, `done` is not called.
    std::weak_ptr<FrameAnnouncements> announcements = announcements_;
    // The value of received() is read now, before the round trip starts, and not when the answer
    // arrives. take() is thus given the state at the time of the request, although it runs later.
    auto finish = [announcements, url, type, before = announcements_->received(), done = std::move(done)] {
        if (auto alive = announcements.lock())
            done(alive->take(url, type, before).value_or(TargetFrame::mainFrame));
    };
    // The script "0" has no effect on the page; -1 says that the text ends at its null character.
    // The callback can carry only one pointer, so the function goes to the heap and
    // finishRoundTrip() frees it.
    webkit_web_view_evaluate_javascript(view, "0", -1, worldName, nullptr, cancellable_.get(), finishRoundTrip,
                                        new RoundTrip(std::move(finish)));
}

} // namespace platform::gtk
