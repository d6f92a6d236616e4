/*
 * Keeps the application's state and moves it along active, inactive and background, one neighbour
 * at a time. The public transitions go through step(), which checks the starting state, stores the
 * new one and then announces it to the delegate and the notification centre. Termination is
 * announced without a state change, and opened links go to the delegate alone.
 */
#include "Platform/App/Application.h"

#include "Platform/App/NotificationCenter.h"

namespace platform {

namespace {

using LifecycleCallback = void (ApplicationDelegate::*)(Application&);

// Tells the delegate, then the notification's observers.
void announce(Application& application, LifecycleCallback callback, const std::string& notification)
{
    // The local shared_ptr keeps the delegate alive through its callback, even if that callback
    // sets another delegate.
    if (std::shared_ptr<ApplicationDelegate> delegate = application.delegate())
        (delegate.get()->*callback)(application);
    NotificationCenter::defaultCenter().post(notification);
}

} // namespace

Application& Application::shared()
{
    static Application application;
    return application;
}

void Application::finishLaunching(const LaunchOptions& options)
{
    if (delegate_)
        delegate_->didFinishLaunching(*this, options);
}

void Application::step(ApplicationState from, ApplicationState to, LifecycleCallback callback,
                       const std::string& notification)
{
    if (state_ != from)
        return;
    // The state changes before anyone is told, so a delegate or observer that reads state() sees
    // the new one, and a repeated transition made from inside a callback is ignored.
    state_ = to;
    announce(*this, callback, notification);
}

void Application::resignActive()
{
    step(ApplicationState::active, ApplicationState::inactive, &ApplicationDelegate::willResignActive,
         ApplicationNotification::willResignActive);
}

void Application::enterBackground()
{
    // From active this makes two announcements, willResignActive and then didEnterBackground; from
    // inactive only the second.
    if (state_ == ApplicationState::active)
        resignActive();
    step(ApplicationState::inactive, ApplicationState::background, &ApplicationDelegate::didEnterBackground,
         ApplicationNotification::didEnterBackground);
}

void Application::enterForeground()
{
    step(ApplicationState::background, ApplicationState::inactive, &ApplicationDelegate::willEnterForeground,
         ApplicationNotification::willEnterForeground);
}

void Application::becomeActive()
{
    // A background app passes through inactive first, so willEnterForeground is heard before
    // didBecomeActive.
    if (state_ == ApplicationState::background)
        enterForeground();
    step(ApplicationState::inactive, ApplicationState::active, &ApplicationDelegate::didBecomeActive,
         ApplicationNotification::didBecomeActive);
}

void Application::terminate()
{
    announce(*this, &ApplicationDelegate::willTerminate, ApplicationNotification::willTerminate);
}

bool Application::openLink(const Url& url)
{
    if (!delegate_)
        return false;
    // Both calls pass an empty last argument, so the delegate gets no restoration handler for a
    // web page and no options for other URLs.
    if (url.scheme() == "https")
        return delegate_->continueUserActivity(*this, UserActivity{UserActivity::browsingWebType, url}, {});
    return delegate_->openURL(*this, url, {});
}

} // namespace platform
