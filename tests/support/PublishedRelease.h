#pragma once

// An archive release in a publish folder, laid out as keelson-bundle lays it
// out: bundles/<version>/bundle.zip, a real zip whose index.html names the
// version, and release.json with the archive's checksum as the updater computes
// it, plus any further members (", \"session_key\": ...").

#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "tests/support/TestZip.h"

#include <filesystem>
#include <string>

namespace testing_support {

// The archive's checksum.
inline std::string publishArchiveRelease(const std::filesystem::path& publishFolder, const std::string& version,
                                         const std::string& extraMembers = "")
{
    const std::filesystem::path folder = publishFolder / "bundles" / version;
    std::filesystem::create_directories(folder);
    writeZip(folder / "bundle.zip", {{"index.html", "<p>" + version + "</p>"}});
    tidewell::Logger logger("publish");
    const std::string checksum = tidewell::CryptoCipher::calcChecksum(folder / "bundle.zip", logger);
    writeFileText(folder / "release.json",
                  R"({"version": ")" + version + R"(", "archive": "bundle.zip", "checksum": ")" + checksum + "\"" +
                      extraMembers + "}");
    return checksum;
}

} // namespace testing_support
