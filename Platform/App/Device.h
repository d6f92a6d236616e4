#pragma once

// The device the app runs on and which way up it is held, with the phone's values.
// A desktop has no orientation sensor: the orientation is what was last set
// (unknown at start), and setting it is how the app forces its interface round,
// as a phone app forces a turn of the device.

#include "Platform/App/ScreenAppearance.h"

#include <optional>
#include <string>

namespace platform {

enum class DeviceOrientation : int {
    unknown = 0,
    portrait = 1,
    portraitUpsideDown = 2,
    landscapeLeft = 3,
    landscapeRight = 4,
};

// The interface orientation that shows the content upright on a device held that
// way; nullopt when the device's orientation is unknown. A device turned to its
// left shows the interface turned to the right, and the other way round.
std::optional<InterfaceOrientation> interfaceOrientationFor(DeviceOrientation orientation);

// The system's VERSION_ID from os-release ("12" on Debian 12); "" when it has none.
std::string operatingSystemVersion();

class Device {
public:
    static Device& current();

    // Main thread only, as everything that turns windows.
    DeviceOrientation orientation() const { return orientation_; }
    // Turns the application window at once to match, when what the window
    // supports allows it.
    void setOrientation(DeviceOrientation orientation);

private:
    DeviceOrientation orientation_ = DeviceOrientation::unknown;
};

} // namespace platform
