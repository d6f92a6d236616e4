#pragma once

// What a screen tells the system about the status bar and the orientations it
// supports, with the phone's values. A desktop window shows no status bar (those
// values are kept for the runtime and its plugins); it turns by changing shape.

#include <cstdint>

namespace platform {

enum class StatusBarStyle : int { defaultStyle = 0, lightContent = 1, darkContent = 3 };
enum class StatusBarAnimation : int { none = 0, fade = 1, slide = 2 };

enum class InterfaceOrientation : int { portrait = 1, portraitUpsideDown = 2, landscapeRight = 3, landscapeLeft = 4 };

constexpr bool isPortrait(InterfaceOrientation orientation)
{
    return orientation == InterfaceOrientation::portrait || orientation == InterfaceOrientation::portraitUpsideDown;
}

// A set of orientations as a bit mask: 1 << orientation.
using InterfaceOrientationMask = std::uint64_t;

constexpr InterfaceOrientationMask maskOf(InterfaceOrientation orientation)
{
    return InterfaceOrientationMask{1} << static_cast<int>(orientation);
}

namespace OrientationMask {
inline constexpr InterfaceOrientationMask portrait = maskOf(InterfaceOrientation::portrait); // 2
inline constexpr InterfaceOrientationMask portraitUpsideDown = maskOf(InterfaceOrientation::portraitUpsideDown); // 4
inline constexpr InterfaceOrientationMask landscapeRight = maskOf(InterfaceOrientation::landscapeRight); // 8
inline constexpr InterfaceOrientationMask landscapeLeft = maskOf(InterfaceOrientation::landscapeLeft); // 16
inline constexpr InterfaceOrientationMask landscape = landscapeLeft | landscapeRight;
// What a window allows when nobody says otherwise.
inline constexpr InterfaceOrientationMask allButUpsideDown = portrait | landscape;
} // namespace OrientationMask

} // namespace platform
