#pragma once

#include <string>

namespace platform {

// Whether the text can be the desktop application id (GApplication's rules: dotted
// names of letters, digits, "_" and "-"), which CFBundleIdentifier becomes unless
// --application-id names another.
bool isValidApplicationId(const std::string& text);

} // namespace platform
