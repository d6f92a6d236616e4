#pragma once

// What a fixture app package needs to run a real page: the bridge script from the
// source tree; and, before the App executable runs it, an Info.json naming the
// bridge view controller, as version 1.0.0 of the given bundle identifier.

#include "Keelson/Bridge/UTF8File.h"
#include "tests/support/InstancePackage.h"

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

inline void copyBridgeScript(const InstancePackage& package, const std::string& bridgeScriptPath)
{
    auto bridgeScript = keelson::readUTF8File(bridgeScriptPath);
    ASSERT_TRUE(bridgeScript) << bridgeScriptPath;
    package.write("native-bridge.js", *bridgeScript);
}

inline void prepareForAppRun(const InstancePackage& package, const std::string& bridgeScriptPath,
                             const std::string& bundleIdentifier)
{
    copyBridgeScript(package, bridgeScriptPath);
    package.writeInfoPlist(R"({"CFBundleIdentifier": ")" + bundleIdentifier + R"(", "CFBundleVersion": "1",
                               "CFBundleShortVersionString": "1.0.0",
                               "AppRootViewControllerClass": "AppBridgeViewController"})");
}

} // namespace testing_support
