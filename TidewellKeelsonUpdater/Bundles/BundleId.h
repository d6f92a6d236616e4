#pragma once

#include <string>
#include <string_view>

namespace tidewell {

// Ten characters drawn independently and uniformly from 0-9, A-Z and a-z with the
// system random source: a new bundle's id and folder name.
std::string randomBundleId();

// Exactly ten characters of 0-9, A-Z and a-z: what randomBundleId can give.
bool hasBundleIdShape(std::string_view name);

} // namespace tidewell
