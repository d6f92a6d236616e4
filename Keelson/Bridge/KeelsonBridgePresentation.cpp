// Alerts and view controllers shown for plugins, always from the main thread.

#include "Keelson/KeelsonBridge.h"

#include "Platform/App/AlertController.h"
#include "Platform/App/Backend.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/Threads/Dispatch.h"

namespace keelson {

namespace {

// Plugins ask from their own threads; the screen is the main thread's.
void onMain(platform::Task task)
{
    if (platform::Dispatch::isMainThread())
        task();
    else
        platform::Dispatch::main().async(std::move(task));
}

std::shared_ptr<platform::AlertController> oneButtonAlert(const std::string& title, const std::string& message,
                                                          const std::string& buttonTitle, std::function<void()> pressed)
{
    auto alert = std::make_shared<platform::AlertController>(title, message);
    alert->addAction({buttonTitle, platform::AlertController::ActionStyle::defaultStyle, std::move(pressed)});
    return alert;
}

} // namespace

void TmpViewController::viewDidAppear(bool)
{
    platform::NotificationCenter::defaultCenter().post(tmpViewControllerAppearedNotification);
}

void KeelsonBridge::showAlertWith(const std::string& title, const std::string& message, const std::string& buttonTitle)
{
    onMain([bridge = weak_from_this(), title, message, buttonTitle] {
        auto live = bridge.lock();
        auto presenter = live ? live->viewController() : nullptr;
        if (!presenter)
            return;
        presenter->present(oneButtonAlert(title, message, buttonTitle, {}), true);
    });
}

void KeelsonBridge::alert(const std::string& title, const std::string& message, const std::string& buttonTitle,
                          std::function<void()> completion)
{
    onMain([bridge = weak_from_this(), title, message, buttonTitle, completion = std::move(completion)]() mutable {
        auto live = bridge.lock();
        auto presenter = live ? live->viewController() : nullptr;
        if (!presenter) {
            if (completion)
                completion();
            return;
        }
        // A controller that presents already would ignore the alert, and the
        // completion would never run.
        while (auto presented = presenter->presentedViewController())
            presenter = std::move(presented);
        presenter->present(oneButtonAlert(title, message, buttonTitle, std::move(completion)), true);
    });
}

void KeelsonBridge::presentVC(const std::shared_ptr<platform::ViewController>& controller, bool animated,
                              std::function<void()> completion)
{
    onMain([bridge = weak_from_this(), controller, animated, completion = std::move(completion)]() mutable {
        auto live = bridge.lock();
        if (!live || !controller)
            return;
        if (controller->modalPresentationStyle == platform::ModalPresentationStyle::popover) {
            if (auto presenter = live->viewController())
                presenter->present(controller, animated, std::move(completion));
            return;
        }
        auto window = platform::Backend::current().createCoveringWindow(live->viewController());
        auto root = std::make_shared<TmpViewController>();
        window->setRootViewController(root);
        // The window shows its root at once, and the root's first appearance drops
        // tmpWindow: the new window becomes tmpWindow only after it is up. The root
        // appears again, dropping it, once the controller is dismissed by any means.
        window->makeKeyAndVisible();
        live->tmpWindow_ = window;
        root->present(controller, animated, std::move(completion));
    });
}

void KeelsonBridge::dismissVC(bool animated, std::function<void()> completion)
{
    onMain([bridge = weak_from_this(), animated, completion = std::move(completion)]() mutable {
        auto live = bridge.lock();
        if (!live)
            return;
        if (auto window = std::move(live->tmpWindow_)) {
            live->tmpWindow_.reset();
            if (auto presented = window->rootViewController()->presentedViewController())
                presented->dismiss(animated, std::move(completion));
            return;
        }
        if (auto presenter = live->viewController())
            presenter->dismiss(animated, std::move(completion));
    });
}

} // namespace keelson
