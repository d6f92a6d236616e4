/*
 * Keeps the orientation last set for the one shared device and maps it to the interface
 * orientation that looks upright. Setting it makes the application window choose its orientation
 * again.
 */
#include "Platform/App/Device.h"

#include "Platform/App/Application.h"
#include "Platform/Base/GObjectPtr.h"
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
        // Left and right swap here: the content has to turn against the device to stay upright.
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
    // Stored before the window is told, because the window reads it back through
    // Device::current().
    orientation_ = orientation;
    if (const auto& window = Application::shared().window())
        window->updateInterfaceOrientation();
}

std::string operatingSystemVersion() { return takeText(g_get_os_info(G_OS_INFO_KEY_VERSION_ID)); }

} // namespace platform
