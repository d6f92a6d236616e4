#pragma once

namespace tidewell {

// Registers the updater's plugin class by name. Called once at start-up.
void registerClasses();

} // namespace tidewell
