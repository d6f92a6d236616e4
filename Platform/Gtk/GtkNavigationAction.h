#pragma once

// A WebKitGTK navigation action as the platform's NavigationAction.

#include "Platform/Web/WebViewNavigation.h"

typedef struct _WebKitNavigationAction WebKitNavigationAction;

namespace platform::gtk {

// WebKit does not say which frame the action targets; the caller does.
NavigationAction navigationActionFrom(WebKitNavigationAction* action, TargetFrame targetFrame);

} // namespace platform::gtk
