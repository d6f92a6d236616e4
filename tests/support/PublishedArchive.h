#pragma once

// An archive release in a publish folder, laid out as keelson-bundle publishes
// one: bundles/<version>/bundle.zip, whose index.html names the version, and its
// release.json with the archive's checksum.

#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "tests/support/TestZip.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

// The archive's checksum.
inline std::string publishArchive(const std::filesystem::path& publish, const std::string& version)
{
    const std::filesystem::path release = publish / "bundles" / version;
    std::filesystem::create_directories(release);
    writeZip(release / "bundle.zip", {{"index.html", "<p>" + version + "</p>"}});
    tidewell::Logger logger{std::string(tidewell::Logger::updaterTag)};
    const std::string checksum = tidewell::CryptoCipher::calcChecksum(release / "bundle.zip", logger);
    std::ofstream(release / "release.json")
        << R"({"version": ")" << version << R"(", "archive": "bundle.zip", "checksum": ")" << checksum << "\"}";
    return checksum;
}

} // namespace testing_support
