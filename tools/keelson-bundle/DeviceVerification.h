#pragma once

// A bundle checked the way a device checks it, with the updater's own code: the
// checksum or hash decrypted with the public key, the archive or file decrypted
// with the session key, Brotli undone, the SHA-256 compared, and an archive
// unpacked. Each check gathers every failure it finds, one line each.

#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Server/AppVersion.h"

#include <filesystem>
#include <string>
#include <vector>

namespace bundletool {

class DeviceVerification {
public:
    // `publicKey` is PEM text, empty when the device has no key configured.
    DeviceVerification(std::string publicKey, tidewell::Logger& logger);

    void checkArchive(const std::filesystem::path& archive, const std::string& checksum, const std::string& sessionKey);
    // A published manifest release, offered by `answer` (which holds its manifest):
    // the update cycle's check of the answer's checksum, then every file, which lies
    // in releaseFolder/files/.
    void checkManifest(const std::filesystem::path& releaseFolder, const tidewell::AppVersion& answer);

    void fail(std::string failure) { failures_.push_back(std::move(failure)); }
    const std::vector<std::string>& failures() const { return failures_; }

private:
    void checkManifestFile(const std::filesystem::path& releaseFolder, const std::string& version,
                           const tidewell::ManifestEntry& entry, const std::string& sessionKey);

    std::string publicKey_;
    tidewell::Logger& logger_;
    std::vector<std::string> failures_;
};

} // namespace bundletool
