/*
 * Tells whether a scheme is one of a fixed list, ignoring ASCII case.
 */
#include "Platform/Web/WebViewSchemes.h"

#include <algorithm>
#include <array>
#include <glib.h>

namespace platform {

bool webViewHandlesScheme(std::string_view scheme)
{
    static constexpr std::array<std::string_view, 9> builtIn = {"http", "https",      "file", "about", "data",
                                                                "blob", "javascript", "ws",   "wss"};
    return std::any_of(builtIn.begin(), builtIn.end(), [&](std::string_view name) {
        // Equal lengths are required first, so "ws" cannot match "wss" as a prefix.
        return name.size() == scheme.size() && g_ascii_strncasecmp(name.data(), scheme.data(), name.size()) == 0;
    });
}

} // namespace platform
