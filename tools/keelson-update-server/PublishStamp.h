#pragma once

// What tells one state of the publish folder from another without reading it:
// equal stamps, the same publication. keelson-bundle rewrites publish.generation
// (atomically, last) after every change: a number and a random token. Where that
// file is, its text is the stamp; reading it opens the file, which a network file system checks with its
// server. A folder without it (written by hand, or by an older keelson-bundle) is
// stamped by the identity, size and modification time of channels.json, of
// bundles/, and of each release folder and its release.json.

#include <filesystem>
#include <string>

namespace update_server {

inline constexpr const char* generationFileName = "publish.generation";

struct PublishStamp {
    std::string text; // equal texts, the same publication
    std::string generation; // the generation file's number; empty without one

    bool operator==(const PublishStamp& other) const { return text == other.text; }
};

PublishStamp publishStamp(const std::filesystem::path& root);

} // namespace update_server
