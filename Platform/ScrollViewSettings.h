#pragma once

// The scroll view around a web view's page, as the runtime configures it. A
// backend applies what its engine has a form for; every value is kept on the web
// view whatever the backend does with it.

#include "Platform/Color.h"
#include "Platform/ContentInsetAdjustment.h"

#include <optional>

namespace platform {

struct ScrollViewSettings {
    // Whether the content springs back past its edges.
    bool bounces = true;
    // Whether the user can scroll the page (scripts can always scroll it).
    bool scrollEnabled = true;
    bool showsVerticalScrollIndicator = true;
    bool showsHorizontalScrollIndicator = true;
    // Whether a pinch zooms the page.
    bool pinchZoomEnabled = true;
    ContentInsetAdjustment contentInsetAdjustment = ContentInsetAdjustment::automatic;
    // nullopt: the engine's own.
    std::optional<Color> backgroundColor;

    bool operator==(const ScrollViewSettings&) const = default;
};

} // namespace platform
