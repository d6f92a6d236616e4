#pragma once

// A UserScript as the WebKitGTK user scripts that run it in the same frames. A
// main-frame-only script with sub-frame origins is two of them: one for the top
// frame blocking those origins, one for every frame allowing only them, so each
// frame runs the script once and in its place among the others.

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Web/UserContentController.h"

#include <vector>

typedef struct _WebKitUserScript WebKitUserScript;

namespace platform::gtk {

// webkit_user_script_unref, for a handle declared where no WebKit header is seen.
void unrefUserScript(WebKitUserScript* script);
using NativeUserScript = GlibHandle<WebKitUserScript, unrefUserScript>;

std::vector<NativeUserScript> nativeUserScripts(const UserScript& script);

} // namespace platform::gtk
