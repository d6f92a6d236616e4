/*
 * Chooses the window's interface orientation from what is allowed, how the device is held and what
 * is shown now. Rotation requests from a view controller go through the backend, whose defaults
 * here end in Window::updateInterfaceOrientation().
 */
#include "Platform/App/InterfaceRotation.h"

#include "Platform/App/Application.h"
#include "Platform/App/Backend.h"

namespace platform {

namespace {

bool allows(InterfaceOrientationMask mask, InterfaceOrientation orientation)
{
    return (mask & maskOf(orientation)) != 0;
}

// A desktop app has the one application window, whichever controller asks.
void updateApplicationWindow()
{
    if (const auto& window = Application::shared().window())
        window->updateInterfaceOrientation();
}

} // namespace

std::optional<InterfaceOrientation> orientationToTake(InterfaceOrientationMask allowed, DeviceOrientation device,
                                                      InterfaceOrientation current)
{
    // With the device at landscapeLeft the upright choice is landscapeRight. If only portrait is
    // allowed and the window shows landscapeRight, this test and the next both fail and the loop
    // gives portrait.
    if (auto upright = interfaceOrientationFor(device); upright && allows(allowed, *upright))
        return upright;
    if (allows(allowed, current))
        return current;
    for (auto candidate : {InterfaceOrientation::portrait, InterfaceOrientation::portraitUpsideDown,
                           InterfaceOrientation::landscapeRight, InterfaceOrientation::landscapeLeft})
        if (allows(allowed, candidate))
            return candidate;
    return std::nullopt;
}

InterfaceOrientationMask Window::supportedInterfaceOrientations()
{
    Application& application = Application::shared();
    // The delegate's answer replaces the root controller's, it is not combined with it; only when
    // the delegate gives none is the controller asked.
    if (std::shared_ptr<ApplicationDelegate> delegate = application.delegate())
        if (auto answer = delegate->supportedInterfaceOrientations(application, *this))
            return *answer;
    return root_ ? root_->supportedInterfaceOrientations() : OrientationMask::allButUpsideDown;
}

void Window::updateInterfaceOrientation()
{
    auto taken = orientationToTake(supportedInterfaceOrientations(), Device::current().orientation(), orientation_);
    // An empty set of allowed orientations leaves the window as it is.
    if (!taken)
        return;
    orientation_ = *taken;
    // Runs even when the orientation has not changed, so an override must cope with being shown
    // the same one again.
    showInterfaceOrientation(orientation_);
}

void ViewController::setNeedsUpdateOfSupportedInterfaceOrientations()
{
    Backend::current().updateSupportedInterfaceOrientations(*this);
}

void ViewController::attemptRotationToDeviceOrientation() { Backend::current().attemptRotationToDeviceOrientation(); }

// The rotation requests' defaults; the simulated device counts them before it turns.
void Backend::updateSupportedInterfaceOrientations(ViewController&) { updateApplicationWindow(); }

void Backend::attemptRotationToDeviceOrientation() { updateApplicationWindow(); }

} // namespace platform
