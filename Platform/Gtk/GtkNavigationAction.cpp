/*
 * Reduces a WebKit navigation action to its address, its type and the target frame the caller
 * names.
 */
#include "Platform/Gtk/GtkNavigationAction.h"

#include <webkit/webkit.h>

namespace platform::gtk {

namespace {

NavigationType navigationTypeOf(WebKitNavigationType type)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NavigationType::linkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return NavigationType::formSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavigationType::backForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationType::reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavigationType::formResubmitted;
    // Without a default label, a compiler can warn when the enumeration gains a value; until it
    // has a case, such a value also leaves the switch and becomes other.
    case WEBKIT_NAVIGATION_TYPE_OTHER:
        break;
    }
    return NavigationType::other;
}

} // namespace

NavigationAction navigationActionFrom(WebKitNavigationAction* action, TargetFrame targetFrame)
{
    // A request without a URI gives an empty string, not a null pointer.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return {uri ? uri : "", targetFrame, navigationTypeOf(webkit_navigation_action_get_navigation_type(action))};
}

} // namespace platform::gtk
