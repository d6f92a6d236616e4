#pragma once

#include <string_view>

namespace app {

// The text of App/jsb-config.json as it was when the app was built (the source is
// generated from that file by CMake).
std::string_view jsbConfigText();

} // namespace app
