#pragma once

// The publish folder keelson-bundle writes:
//   bundles/<version>/release.json   what a device is told about the release, and
//                                    the native builds it runs on
//                                    ("min_native_build", "max_native_build")
//   bundles/<version>/bundle.zip     the archive as served (encrypted when keyed)
//   bundles/<version>/files/...      the files of a manifest release as served;
//                                    release.json names each by a URL relative
//                                    to the release ("files/..."), or by an
//                                    absolute one (a CDN's, or one published
//                                    before URLs were relative)
//   channels.json                    the channels and the default channel:
//     {"default": ID, "channels": [{"id", "name", "public", "allow_self_set",
//     "disable_auto_update_to_major", "version", "rollout"}]}, where a missing
//     "name" is the id, a missing flag false, a missing "version" (the channel's
//     rule) "latest" and a missing "rollout" 100 (percent); no channels.json at
//     all is one public "production" channel on "latest" that devices may choose.
//   publish.generation               rewritten by keelson-bundle after each change
// The server keeps what it read (PublicationCache) and reads the folder again when
// it changed.

#include "NativeBuild.h"
#include "Platform/Base/Result.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace update_server {

struct ManifestFile {
    std::string fileName;
    std::string fileHash;
    std::string downloadUrl; // as stored: absolute, or relative to the release's URL
};

struct Release {
    std::string version;
    // Exactly one of the two.
    std::optional<std::string> archive; // file name inside the release's folder
    std::optional<std::vector<ManifestFile>> manifest;
    // Of the archive; for a manifest release the signed checksum a device with a
    // public key decrypts before it takes the release, empty when it has none.
    std::string checksum;
    std::optional<std::string> sessionKey;
    NativeBuildRange nativeBuilds;
};

struct Channel {
    std::string id;
    std::string name;
    bool isPublic = false;
    bool allowSelfSet = false;
    // A release of a higher major version than the device runs is announced to
    // it, not offered for installing.
    bool disableAutoUpdateToMajor = false;
    // "latest", "builtin" or a version name.
    std::string rule = "latest";
    // The percentage of devices the channel's newest release is offered to.
    double rollout = 100;
};

struct Publication {
    std::map<std::string, Release> releases; // by version
    // The names of releases that are semantic versions, the highest first.
    std::vector<std::string> newestFirst;
    std::vector<Channel> channels;
    std::string defaultChannel; // names one of channels

    const Channel* channel(std::string_view id) const;
};

// A version name that can name a folder and sit in a URL path as it is.
bool isPlainVersionName(std::string_view version);

class PublishFolder {
public:
    explicit PublishFolder(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path bundlesDir() const { return root_ / "bundles"; }

    // The publication as the folder holds it now, or why channels.json cannot be
    // used. A release folder whose release.json is unusable is left out, its
    // problem logged the first time it is seen.
    platform::Result<Publication, std::string> read();

private:
    void reportOnce(const std::string& problem);

    std::filesystem::path root_;
    std::mutex mutex_;
    std::set<std::string> reported_;
};

} // namespace update_server
