#include "Keelson/KeelsonRegistration.h"

#include "Keelson/KELLegacyPluginLayer.h"

namespace keelson {

void registerClasses()
{
    // The runtime's plugins and view controllers are added here as they land.
    registerLegacyPluginClasses();
}

} // namespace keelson
