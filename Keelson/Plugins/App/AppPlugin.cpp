/*
 * Answers the page's questions about the app and forwards the platform's lifecycle, link and back
 * requests to it as events. load() registers the observers; a "backButton" listener later installs
 * the window's back handler. Calls that touch the application object or its window go through
 * onMainThread to a private worker that answers them, while getInfo answers on the thread it is
 * called on. Observers and the back handler hold the plugin weakly, whereas queued calls hold it
 * strongly until they have run.
 */
#include "Keelson/Plugins/App/AppPlugin.h"

#include "Keelson/Events/KELNotifications.h"
#include "Keelson/KeelsonBridge.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/Threads/Dispatch.h"
#include "Platform/Web/WebView.h"

namespace keelson {

namespace {

const std::string stateChangeEvent = "appStateChange";
const std::string pauseEvent = "pause";
const std::string resumeEvent = "resume";
const std::string urlOpenEvent = "appUrlOpen";
const std::string backButtonEvent = "backButton";
const std::string noWindowMessage = "The app has no window";

// What the page hears of one lifecycle notification.
struct LifecycleEvent {
    // Both pointers refer to strings that outlive the table: the event names above and the
    // platform's notification names.
    const std::string* notification;
    const std::string* event;
    JSObject data;
};

// The link of an open-URL or universal-link notification.
std::optional<std::string> openedLink(const platform::Notification& notification)
{
    // The pointer form of any_cast gives null for another type instead of throwing, so a
    // notification with an unexpected object, or a "url" entry that is no Url, yields no link.
    const auto* object = std::any_cast<KELNotificationDictionary>(&notification.object);
    auto found = object ? object->find("url") : KELNotificationDictionary::const_iterator{};
    if (!object || found == object->end())
        return std::nullopt;
    const auto* url = std::any_cast<platform::Url>(&found->second);
    return url ? std::optional(url->absoluteString()) : std::nullopt;
}

} // namespace

// load() registers each observer with this as its owner, and that same pointer removes them all
// here. A shared or weak pointer to the plugin can no longer be obtained at this point.
AppPlugin::~AppPlugin() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

const std::vector<KELPluginMethod>& AppPlugin::pluginMethods() const
{
    static const std::vector<KELPluginMethod> methods{
        {"getInfo", KELPluginReturnType::promise, &AppPlugin::getInfo},
        {"getState", KELPluginReturnType::promise, &AppPlugin::getState},
        {"getLaunchUrl", KELPluginReturnType::promise, &AppPlugin::getLaunchUrl},
        {"exitApp", KELPluginReturnType::promise, &AppPlugin::exitApp},
        {"minimizeApp", KELPluginReturnType::promise, &AppPlugin::minimizeApp},
    };
    return methods;
}

// Needs the plugin to be owned by a shared_ptr already, so it cannot be used in the constructor.
std::shared_ptr<AppPlugin> AppPlugin::self() { return std::static_pointer_cast<AppPlugin>(shared_from_this()); }

void AppPlugin::load()
{
    // The backend posts the lifecycle and opened links on the main thread; the
    // observers run there.
    const LifecycleEvent lifecycle[] = {
        {&platform::ApplicationNotification::didBecomeActive, &stateChangeEvent, {{"isActive", true}}},
        {&platform::ApplicationNotification::willResignActive, &stateChangeEvent, {{"isActive", false}}},
        {&platform::ApplicationNotification::didEnterBackground, &pauseEvent, {}},
        {&platform::ApplicationNotification::willEnterForeground, &resumeEvent, {}},
    };
    // Weak, so that the notification center does not keep the plugin alive; a notification that
    // arrives after its end does nothing.
    std::weak_ptr<AppPlugin> weakSelf = self();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The event name and data are copied into each observer because the lifecycle array ends with
    // load(). Losing the focus, for example, sends "appStateChange" with isActive false.
    for (const auto& [notification, event, data] : lifecycle)
        center.addObserver(
            *notification,
            [weakSelf, event = *event, data = data](const platform::Notification&) {
                if (auto plugin = weakSelf.lock())
                    plugin->notifyListeners(event, data);
            },
            nullptr, this);
    // Both kinds of link reach the page as the same event, so it cannot tell a universal link from
    // another one.
    for (const auto* notification : {&KELNotificationName::openURL, &KELNotificationName::openUniversalLink})
        center.addObserver(
            *notification,
            [weakSelf](const platform::Notification& opened) {
                auto plugin = weakSelf.lock();
                auto link = openedLink(opened);
                // A link opened while the page is still starting waits for its listener.
                if (plugin && link)
                    plugin->notifyListeners(urlOpenEvent, JSObject{{"url", *link}}, true);
            },
            nullptr, this);
}

void AppPlugin::addListener(const KELPluginCallPtr& call)
{
    // The base class goes first so that the listener is registered by the time the window can
    // offer a back request; takeBackRequest declines when it finds none.
    KELPlugin::addListener(call);
    if (call->getString("eventName", "") == backButtonEvent)
        listenForBackRequests();
}

void AppPlugin::getInfo(const KELPluginCallPtr& call)
{
    auto keelsonBridge = std::dynamic_pointer_cast<KeelsonBridge>(bridge());
    // Without a bridge, or with one of another class, the main package describes the app.
    auto package = keelsonBridge ? keelsonBridge->package() : platform::AppPackage::main();
    const platform::InfoPlist& info = package->infoPlist();
    auto text = [&](const std::string& key) { return info.string(key).value_or(""); };
    call->resolve(JSObject{{"name", text(platform::InfoPlistKey::bundleName)},
                           {"id", text(platform::InfoPlistKey::bundleIdentifier)},
                           {"version", text(platform::InfoPlistKey::shortVersion)},
                           {"build", text(platform::InfoPlistKey::bundleVersion)}});
}

void AppPlugin::getState(const KELPluginCallPtr& call) { onMainThread(&AppPlugin::answerState, call); }

void AppPlugin::getLaunchUrl(const KELPluginCallPtr& call) { onMainThread(&AppPlugin::answerLaunchUrl, call); }

void AppPlugin::exitApp(const KELPluginCallPtr& call) { onMainThread(&AppPlugin::closeWindow, call); }

void AppPlugin::minimizeApp(const KELPluginCallPtr& call) { onMainThread(&AppPlugin::minimizeWindow, call); }

void AppPlugin::onMainThread(void (AppPlugin::*work)(KELPluginCall&), const KELPluginCallPtr& call)
{
    // The lambda owns both the plugin and the call, so neither can go away before the work runs.
    // get() is needed because shared_ptr has no ->* operator.
    platform::Dispatch::main().async([plugin = self(), work, call] { (plugin.get()->*work)(*call); });
}

void AppPlugin::answerState(KELPluginCall& call)
{
    call.resolve(JSObject{{"isActive", platform::Application::shared().state() == platform::ApplicationState::active}});
}

void AppPlugin::answerLaunchUrl(KELPluginCall& call)
{
    const auto& url = platform::Application::shared().launchUrl();
    call.resolve(url ? JSObject{{"url", url->absoluteString()}} : JSObject{});
}

// The close is queued instead of made here, because closing at once would overtake the answer's
// script and the page's promise would not settle.
void AppPlugin::closeWindow(KELPluginCall& call)
{
    auto window = platform::Application::shared().window();
    if (!window) {
        call.unavailable(noWindowMessage);
        return;
    }
    call.resolve();
    // After the answer's script, which is queued on this thread too.
    platform::Dispatch::main().async([window] { window->close(); });
}

// Minimising leaves the app running, so the answer can follow it directly, with no second trip
// through the queue.
void AppPlugin::minimizeWindow(KELPluginCall& call)
{
    auto window = platform::Application::shared().window();
    if (!window) {
        call.unavailable(noWindowMessage);
        return;
    }
    window->minimize();
    call.resolve();
}

// The window is only touched on the main thread, hence the hop. If there is no window when the
// work runs, no handler is set, and the next "backButton" listener tries again.
void AppPlugin::listenForBackRequests()
{
    std::weak_ptr<AppPlugin> weakSelf = self();
    platform::Dispatch::main().async([weakSelf] {
        if (auto window = platform::Application::shared().window())
            window->setBackRequestHandler([weakSelf] {
                // A plugin that is gone counts as not taking the request.
                auto plugin = weakSelf.lock();
                return plugin && plugin->takeBackRequest();
            });
    });
}

bool AppPlugin::takeBackRequest()
{
    // The handler stays on the window after the page's last listener has gone, so this is asked on
    // every request; false leaves the request to the window.
    if (!hasListeners(backButtonEvent))
        return false;
    auto view = webView();
    // canGoBack is false when there is no web view. It only informs the page: the request counts
    // as taken either way, and going back is left to the page's listener.
    notifyListeners(backButtonEvent, JSObject{{"canGoBack", view && view->canGoBack()}});
    return true;
}

} // namespace keelson
