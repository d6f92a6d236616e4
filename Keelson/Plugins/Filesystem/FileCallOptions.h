#pragma once

// The options of a Filesystem call, read and checked: each reader gives the value
// or the failure the call is rejected with (a missing option, one of the wrong
// kind, an unknown directory, a path that leaves its directory).

#include "Keelson/Plugin/KELPluginCall.h"
#include "Keelson/Plugins/Filesystem/FileContents.h"
#include "Keelson/Plugins/Filesystem/FilesystemDirectories.h"

#include <optional>
#include <string>
#include <string_view>

namespace keelson {

class FileCallOptions {
public:
    // localUrl: the bridge's local URL, whose file addresses (the uri results) a
    // page may give back as full paths.
    FileCallOptions(const KELPluginCall& call, std::string localUrl) : call_(call), localUrl_(std::move(localUrl)) {}

    // The text option; missingOption when absent or null, invalidOption when no text.
    FileResult<const std::string*> requiredText(std::string_view key) const;
    // nullptr when absent or null.
    FileResult<const std::string*> optionalText(std::string_view key) const;
    // false when absent.
    FileResult<bool> flag(std::string_view key) const;
    // "utf8" (or "utf-8") is text; no encoding is base64.
    FileResult<FileEncoding> encoding() const;
    // The file the path option names in the directory option's directory; without a
    // directory the path is a full path, a file:// URL or a uri this plugin gave.
    FileResult<FileLocation> location(std::string_view pathKey, std::string_view directoryKey) const;
    // rename and copy: "from" in "directory", "to" in "toDirectory" (by default "directory").
    struct Transfer {
        FileLocation from;
        FileLocation to;
    };
    FileResult<Transfer> transfer() const;

private:
    FileResult<FileLocation> locate(const std::string& path, const std::string* directory) const;
    std::filesystem::path fullPathOf(const std::string& path) const;

    const KELPluginCall& call_;
    std::string localUrl_;
};

} // namespace keelson
