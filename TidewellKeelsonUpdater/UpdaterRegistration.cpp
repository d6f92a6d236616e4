/*
 * Adds the updater plugin to the shared registry of plugin classes, under the name
 * "KeelsonUpdaterPlugin".
 */
#include "TidewellKeelsonUpdater/UpdaterRegistration.h"

#include "Keelson/KELPlugin.h"
#include "Platform/ClassRegistry.h"
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

namespace tidewell {

void registerClasses()
{
    platform::ClassRegistry<keelson::KELPlugin>::shared().add<KeelsonUpdaterPlugin>("KeelsonUpdaterPlugin");
}

} // namespace tidewell
