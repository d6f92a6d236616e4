#pragma once

namespace keelson {

// Registers the runtime's classes (plugins, view controllers) by name. Called once
// at start-up, before anything is looked up by class name.
void registerClasses();

} // namespace keelson
