#pragma once

// The scroll view around a web view's page, as the runtime configures it. A
// backend applies what its engine has a form for; every value is kept on the web
// view whatever the backend does with it.

#include "Platform/App/Color.h"
#include "Platform/Web/ContentInsetAdjustment.h"

#include <optional>

namespace platform {

// Space around the content, in points.
struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    bool operator==(const EdgeInsets&) const = default;
};

struct ScrollViewSettings {
    // Whether the content springs back past its edges.
    bool bounces = true;
    // Whether it springs back along that axis even when it fits the view (and so
    // cannot scroll there).
    bool alwaysBounceVertical = false;
    bool alwaysBounceHorizontal = false;
    // Whether the user can scroll the page (scripts can always scroll it).
    bool scrollEnabled = true;
    bool showsVerticalScrollIndicator = true;
    bool showsHorizontalScrollIndicator = true;
    // Whether a pinch zooms the page.
    bool pinchZoomEnabled = true;
    ContentInsetAdjustment contentInsetAdjustment = ContentInsetAdjustment::automatic;
    // Added around the content (scrolling reaches into it), and around the area the
    // scroll indicators run along.
    EdgeInsets contentInset;
    EdgeInsets scrollIndicatorInsets;
    // nullopt: the engine's own.
    std::optional<Color> backgroundColor;

    bool operator==(const ScrollViewSettings&) const = default;
};

} // namespace platform
