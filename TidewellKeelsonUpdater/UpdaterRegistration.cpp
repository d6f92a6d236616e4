#include "TidewellKeelsonUpdater/UpdaterRegistration.h"

namespace tidewell {

void registerClasses()
{
    // The updater plugin is added here when it lands.
}

} // namespace tidewell
