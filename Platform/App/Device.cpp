#include "Platform/App/Device.h"

#include "Platform/App/Application.h"
#include "Platform/Threads/MainThreadCheck.h"

namespace platform {

std::optional<InterfaceOrientation> interfaceOrientationFor(DeviceOrientation orientation)
{
    switch (orientation) {
    case DeviceOrientation::portrait:
        return InterfaceOrientation::portrait;
    case DeviceOrientation::portraitUpsideDown:
        return InterfaceOrientation::portraitUpsideDown;
    case DeviceOrientation::landscapeLeft:
        return InterfaceOrientation::landscapeRight;
    case DeviceOrientation::landscapeRight:
        return InterfaceOrientation::landscapeLeft;
    case DeviceOrientation::unknown:
        break;
    }
    return std::nullopt;
}

Device& Device::current()
{
    static Device device;
    return device;
}

void Device::setOrientation(DeviceOrientation orientation)
{
    APP_ASSERT_MAIN_THREAD();
    orientation_ = orientation;
    if (const auto& window = Application::shared().window())
        window->updateInterfaceOrientation();
}

} // namespace platform
