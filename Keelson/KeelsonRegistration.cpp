#include "Keelson/KeelsonRegistration.h"

namespace keelson {

void registerClasses()
{
    // The runtime's plugins and view controllers are added here as they land.
}

} // namespace keelson
