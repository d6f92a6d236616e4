#include "Platform/App/Application.h"

#include "Platform/App/Backend.h"
#include "Platform/App/NotificationCenter.h"

namespace platform {

namespace {

using LifecycleCallback = void (ApplicationDelegate::*)(Application&);

// Tells the delegate, then the notification's observers.
void announce(Application& application, LifecycleCallback callback, const std::string& notification)
{
    if (std::shared_ptr<ApplicationDelegate> delegate = application.delegate())
        (delegate.get()->*callback)(application);
    NotificationCenter::defaultCenter().post(notification);
}

} // namespace

ViewController::~ViewController()
{
    if (presented_)
        dismiss(false);
}

void ViewController::loadView() { view_ = std::make_shared<View>(); }

void ViewController::loadViewIfNeeded()
{
    if (view_)
        return;
    loadView();
    if (!view_)
        view_ = std::make_shared<View>();
    viewDidLoad();
}

void ViewController::present(const std::shared_ptr<ViewController>& controller, bool animated,
                             std::function<void()> completion)
{
    if (!controller || presented_ || controller->presentingViewController())
        return;
    presented_ = controller;
    controller->presenting_ = weak_from_this();
    if (!controller->isViewLoaded())
        controller->loadViewIfNeeded();
    Backend::current().showPresented(*this, controller, animated, [controller, animated, completion = std::move(completion)] {
        controller->viewDidAppear(animated);
        if (completion)
            completion();
    });
}

void ViewController::dismiss(bool animated, std::function<void()> completion)
{
    if (!presented_) {
        if (auto presenter = presenting_.lock())
            presenter->dismiss(animated, std::move(completion));
        return;
    }
    auto controller = std::move(presented_);
    presented_.reset();
    controller->presenting_.reset();
    // Innermost first, so no window outlives the one it stands over.
    if (controller->presented_)
        controller->dismiss(false);
    Backend::current().hidePresented(*this, controller, animated, std::move(completion));
}

bool AlertController::chooseAction(std::size_t index, const std::vector<std::string>& typedTexts)
{
    auto presenter = presentingViewController();
    if (!presenter || index >= actions_.size())
        return false;
    for (std::size_t field = 0; field < typedTexts.size() && field < textFields_.size(); ++field)
        textFields_[field].text = typedTexts[field];
    // A copy: dismissing may release this alert before the handler runs.
    auto handler = actions_[index].handler;
    presenter->dismiss(true, std::move(handler));
    return true;
}

void Window::makeKeyAndVisible()
{
    if (root_)
        root_->loadViewIfNeeded();
    updateInterfaceOrientation();
    present(root_ ? root_->view() : nullptr);
    bool firstAppearance = !visible_;
    visible_ = true;
    if (root_ && firstAppearance)
        root_->viewDidAppear(false);
}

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
    if (url.scheme() == "https")
        return delegate_->continueUserActivity(*this, UserActivity{UserActivity::browsingWebType, url}, {});
    return delegate_->openURL(*this, url, {});
}

} // namespace platform
