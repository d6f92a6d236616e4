#pragma once

// How a failed script evaluation of the WebKitGTK web view is reported. The codes
// are stable: callers log them and tests compare them.

#include <string>

namespace platform::gtk {

inline const std::string javaScriptErrorDomain = "platform.JavaScriptError";

enum JavaScriptErrorCode : long {
    // The script threw; the message is the exception's text.
    javaScriptExceptionOccurred = 4,
    // The script's result has no JSON form (a function, a symbol, a cyclic object).
    javaScriptResultTypeUnsupported = 5,
};

} // namespace platform::gtk
