#pragma once

// How a window picks its interface orientation when it is shown, when the device
// turns and when the app asks for a rotation.

#include "Platform/App/Device.h"
#include "Platform/App/ScreenAppearance.h"

#include <optional>

namespace platform {

// The device's orientation when the set allows it, else the current one when
// allowed, else the first allowed in the order portrait, upside down, landscape
// right, landscape left; nullopt when the set allows none.
std::optional<InterfaceOrientation> orientationToTake(InterfaceOrientationMask allowed, DeviceOrientation device,
                                                      InterfaceOrientation current);

} // namespace platform
