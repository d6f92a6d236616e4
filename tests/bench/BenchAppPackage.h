#pragma once

// An app package in a fresh folder for the engine benchmarks: the real bridge
// script (from the source tree) and an Info.json without the debug flag, so the
// runtime logs nothing, as in a release build. The caller writes public/ and
// keelson.config.json.

#include "Keelson/Bridge/UTF8File.h"
#include "tests/support/InstancePackage.h"

#include <cstdio>
#include <cstdlib>

namespace bench_support {

class BenchAppPackage : public testing_support::InstancePackage {
public:
    BenchAppPackage()
    {
        auto script = keelson::readUTF8File(NATIVE_BRIDGE_SCRIPT);
        if (!script) {
            std::fprintf(stderr, "no bridge script at %s\n", NATIVE_BRIDGE_SCRIPT);
            std::abort();
        }
        write("native-bridge.js", *script);
        writeInfoPlist(R"({"CFBundleIdentifier": "com.example.bench", "CFBundleVersion": "1",
                           "CFBundleShortVersionString": "1.0.0"})");
    }
};

} // namespace bench_support
