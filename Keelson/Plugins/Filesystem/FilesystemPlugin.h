#pragma once

// The plugin "Filesystem": files of the app's own directories (Documents, Data,
// Library, Cache, External; FilesystemDirectories.h says where each lies). Every
// method takes { path, directory } (or { from, to, directory, toDirectory }) and
// answers once; file work runs in call order on the plugin's own queue, so a large
// file never holds up the other plugins' calls. No path leaves its directory
// (ConfinedFolder.h); replacing writes are atomic; failures are rejections with the
// codes of FileFailure.h.
//
//   readFile    { path, directory, encoding }              → { data }
//   writeFile   { path, directory, data, encoding, recursive } → { uri }
//   appendFile  { path, directory, data, encoding, recursive }
//   deleteFile  { path, directory }
//   mkdir       { path, directory, recursive }
//   rmdir       { path, directory, recursive }
//   readdir     { path, directory }                         → { files: [{ name, type, size, mtime, uri }] }
//   stat        { path, directory }                         → { type, size, mtime, ctime, uri }
//   rename      { from, to, directory, toDirectory }
//   copy        { from, to, directory, toDirectory }        → { uri }
//   getUri      { path, directory }                         → { uri }
// "encoding": "utf8" reads and writes text; without it data is base64. A uri is the
// file's address on the local scheme, which the web view can load.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Keelson/Plugins/Filesystem/FileFailure.h"
#include "Platform/Threads/Dispatch.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace keelson {

class ConfinedFolder;
class FileCallOptions;
struct FileLocation;

class FilesystemPlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "FilesystemPlugin"; }
    std::string jsName() const override { return "Filesystem"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;

    void readFile(const KELPluginCallPtr& call);
    void writeFile(const KELPluginCallPtr& call);
    void appendFile(const KELPluginCallPtr& call);
    void deleteFile(const KELPluginCallPtr& call);
    void mkdir(const KELPluginCallPtr& call);
    void rmdir(const KELPluginCallPtr& call);
    void readdir(const KELPluginCallPtr& call);
    void stat(const KELPluginCallPtr& call);
    void rename(const KELPluginCallPtr& call);
    void copy(const KELPluginCallPtr& call);
    void getUri(const KELPluginCallPtr& call);

private:
    // What the queue's work answers: the data to resolve with (none: resolved
    // without data) or the failure to reject with.
    using Work = std::function<FileResult<std::optional<JSObject>>()>;
    // The options' checks run on the bridge queue; the work from `prepare` runs on the
    // plugin's queue. A failure of either rejects the call.
    void perform(const KELPluginCallPtr& call, const std::function<FileResult<Work>(const FileCallOptions&)>& prepare);
    // mkdir and rmdir: { path, directory, recursive }.
    using FolderOperation = FileResult<void> (ConfinedFolder::*)(const std::filesystem::path&, bool) const;
    void performOnFolder(const KELPluginCallPtr& call, FolderOperation operation);
    // The file's address on the local scheme.
    std::string uriOf(const FileLocation& location) const;

    platform::SerialQueue queue_{"filesystem"};
};

} // namespace keelson
