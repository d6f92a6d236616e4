#pragma once

#include <string_view>

namespace bundletool {

// The runtime's bridge script (Keelson/Resources/native-bridge.js) as this build
// has it, for the app packages new-app makes.
std::string_view bridgeScriptText();

} // namespace bundletool
