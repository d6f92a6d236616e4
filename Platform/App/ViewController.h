#pragma once

// The view-controller basics: a view, its size, and a controller that loads its view,
// presents others modally and says which orientations its screen may take.
//
// Defined in App/ViewController.cpp, and in App/InterfaceRotation.cpp (orientations).

#include "Platform/App/ScreenAppearance.h"
#include "Platform/App/UserInterfaceStyle.h"

#include <functional>
#include <memory>

namespace platform {

// Something a window can show. The web view is one; backends render their own kinds.
class View {
public:
    virtual ~View() = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

enum class ModalPresentationStyle { automatic, fullScreen, popover };

// Where a popover points. On a desktop it is a small modal window centred on its
// source view; the arrow has no equivalent.
struct PopoverPresentation {
    std::weak_ptr<View> sourceView;
    Rect sourceRect;
    bool hasArrow = true;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    // Takes down what the controller still presents.
    virtual ~ViewController();

    // Creates the view; the default makes a plain one.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewDidAppear(bool /*animated*/) {}

    // Runs loadView then viewDidLoad, once.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return view_ != nullptr; }
    const std::shared_ptr<View>& view() const { return view_; }
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }

    ModalPresentationStyle modalPresentationStyle = ModalPresentationStyle::automatic;
    PopoverPresentation popover;
    Size preferredContentSize;

    // Shows the controller modally over this one (main thread). A controller that is
    // already presenting keeps what it shows and ignores the request. The
    // completion runs once the controller is on screen.
    void present(const std::shared_ptr<ViewController>& controller, bool animated,
                 std::function<void()> completion = {});
    // Takes down what this controller presents (or, when it presents nothing, the
    // controller itself from its presenter), with whatever that one presents in
    // turn. Once it is gone, a presenter it covered is told it appeared again
    // (viewDidAppear), then the completion runs.
    void dismiss(bool animated, std::function<void()> completion = {});
    // Whether the controller, presented, hides its presenter's screen: any but a popover.
    virtual bool coversPresenter() const { return modalPresentationStyle != ModalPresentationStyle::popover; }
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

    // The style the controller's screen shows: the system's (any thread).
    UserInterfaceStyle userInterfaceStyle() const { return systemInterfaceStyle(); }

    // The orientations this controller's screen may take, asked when the window's
    // application delegate has no opinion.
    virtual InterfaceOrientationMask supportedInterfaceOrientations() const
    {
        return OrientationMask::allButUpsideDown;
    }
    // Asks the system to read the supported orientations again and turn the
    // application window to fit them (main thread).
    void setNeedsUpdateOfSupportedInterfaceOrientations();
    // Turns the application window to the device's orientation when it may take
    // it, else keeps its orientation when allowed, else takes the first allowed
    // one (main thread).
    static void attemptRotationToDeviceOrientation();

private:
    // Takes down what this controller presents, with what that one presents; when
    // appearsAgain and the presented controller covered this one, this one is told
    // it appeared again before the completion runs.
    void takeDownPresented(bool animated, std::function<void()> completion, bool appearsAgain);

    std::shared_ptr<View> view_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
};

} // namespace platform
