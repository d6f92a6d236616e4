#pragma once

namespace platform {

// How a web view's scroll view adjusts its content insets to the safe area. The
// values are the phone platform's, as configuration files name them.
enum class ContentInsetAdjustment { automatic = 0, scrollableAxes = 1, never = 2, always = 3 };

} // namespace platform
