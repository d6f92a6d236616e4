#pragma once

// A bridge view controller over a fixture package, as the app makes one at start-up
// but with its key-value store in memory: nothing a test stores outlives the test.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/KeyValueStore.h"
#include "tests/support/InstancePackage.h"

#include <memory>

namespace testing_support {

inline std::shared_ptr<keelson::KELBridgeViewController> bridgeViewControllerOver(const InstancePackage& package)
{
    return std::make_shared<keelson::KELBridgeViewController>(
        package.appPackage(), keelson::KeyValueStore(keelson::KeyValueStore::Backend::ephemeral()));
}

} // namespace testing_support
