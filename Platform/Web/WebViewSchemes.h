#pragma once

// URL schemes the system web view loads by itself. A custom scheme handler can
// only be registered for a scheme outside this list.

#include <string_view>

namespace platform {

// Case-insensitive: http, https, file, about, data, blob, javascript, ws, wss.
// The engine serves these itself; the answer is the same for both backends.
bool webViewHandlesScheme(std::string_view scheme);

} // namespace platform
