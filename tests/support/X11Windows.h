#pragma once

// The top-level X window a process put up, found the way a test sees it without a
// window manager: top-level windows are then children of the root window, each
// naming its process in _NET_WM_PID. Include it after GoogleTest: Xlib defines
// None and Bool as macros.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <sys/types.h>

namespace testing_support {

// The process's viewable top-level window; nullopt while it shows none.
inline std::optional<::Window> shownWindowOf(Display* display, pid_t pid)
{
    Atom pidProperty = XInternAtom(display, "_NET_WM_PID", True);
    if (pidProperty == None)
        return std::nullopt;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<::Window> shown;
    for (unsigned int i = 0; i < count && !shown; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(display, children[i], pidProperty, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &remaining, &value) == Success &&
            value) {
            if (format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(value)) == pid)
                shown = children[i];
            XFree(value);
        }
    }
    XFree(children);
    return shown;
}

} // namespace testing_support
