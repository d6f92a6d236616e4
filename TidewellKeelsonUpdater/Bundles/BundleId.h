#pragma once

#include <string>

namespace tidewell {

// Ten characters drawn independently and uniformly from 0-9, A-Z and a-z with the
// system random source: a new bundle's id and folder name.
std::string randomBundleId();

} // namespace tidewell
