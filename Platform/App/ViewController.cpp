/*
 * Loads a controller's view on demand and links controllers into a chain of modal presentations,
 * leaving the showing and hiding to the backend. A presenter owns what it presents, which points
 * back weakly, so the link makes no ownership cycle. Appearance calls and completions run in
 * callbacks handed to the backend.
 */
#include "Platform/App/ViewController.h"

#include "Platform/App/Backend.h"

namespace platform {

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
    // An overriding loadView may leave view_ empty; viewDidLoad still finds a view.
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
    Backend::current().showPresented(*this, controller, animated,
                                     [controller, animated, completion = std::move(completion)] {
                                         controller->viewDidAppear(animated);
                                         if (completion)
                                             completion();
                                     });
}

void ViewController::dismiss(bool animated, std::function<void()> completion)
{
    // With A showing B and B showing C, dismiss on B takes down C, and dismiss on C does the same
    // through B.
    if (presented_)
        takeDownPresented(animated, std::move(completion), true);
    else if (auto presenter = presenting_.lock())
        presenter->dismiss(animated, std::move(completion));
}

void ViewController::takeDownPresented(bool animated, std::function<void()> completion, bool appearsAgain)
{
    // The local reference keeps the controller alive for the calls below once presented_ is
    // cleared.
    auto controller = std::move(presented_);
    presented_.reset();
    controller->presenting_.reset();
    // Innermost first, so no window outlives the one it stands over. The
    // controller goes too, so it does not appear again.
    if (controller->presented_)
        controller->takeDownPresented(false, {}, false);
    appearsAgain = appearsAgain && controller->coversPresenter();
    Backend::current().hidePresented(
        *this, controller, animated,
        [presenter = weak_from_this(), appearsAgain, animated, completion = std::move(completion)] {
            // The lock fails when the takedown comes from the presenter's destructor, so a dying
            // presenter gets no viewDidAppear.
            if (auto shownAgain = presenter.lock(); shownAgain && appearsAgain)
                shownAgain->viewDidAppear(animated);
            if (completion)
                completion();
        });
}

} // namespace platform
