/*
 * Puts the plugin class into the shared registry of KELPlugin classes, under a string equal to its
 * class name.
 */
#include "TidewellKeelsonUpdater/Plugin/UpdaterRegistration.h"

#include "Keelson/Plugin/KELPlugin.h"
#include "Platform/App/ClassRegistry.h"
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

namespace tidewell {

void registerClasses()
{
    platform::ClassRegistry<keelson::KELPlugin>::shared().add<KeelsonUpdaterPlugin>("KeelsonUpdaterPlugin");
}

} // namespace tidewell
