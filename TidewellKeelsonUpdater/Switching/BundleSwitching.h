#pragma once

// The plugin's half of switching bundles: pointing the web view at the current
// bundle's folder and reloading it, optionally on the page the user was on, and
// publishing the keep-URL-path flag to the page. The core's half (set, reset,
// autoReset, setSuccess) changes the markers; this one makes the web view follow.
//
// Made by the plugin once it is held by a shared pointer; it keeps the plugin
// weakly, so work it hands to the main queue finds nothing to do once the plugin
// is gone.

#include "Platform/Threads/Guarded.h"
#include "TidewellKeelsonUpdater/Plugin/UpdaterPluginHost.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tidewell {

class BundleSwitching {
public:
    // Web-storage key of the keep-URL-path flag; the page reads it after a reload.
    static inline const std::string keepUrlPathFlagKey = "__tidewell_keep_url_path_after_reload";

    explicit BundleSwitching(std::weak_ptr<UpdaterPluginHost> host);

    // The folder the current bundle is served from: the builtin folder for
    // "builtin", else the bundle's folder under the bundle root.
    std::filesystem::path currentBundleFolder() const;

    // Points the web view at the current bundle and reloads it (keeping the page's
    // path, query and fragment when keepUrlPathAfterReload is set), then arms the
    // ready watchdog and sends "appReloaded". Any thread: off the main thread it
    // waits for the main thread's answer, so the main thread must never wait for
    // its caller. False without a bridge or a bridge view controller.
    bool _reload();

    // Back to the fallback bundle (toLastSuccessful, when it is not builtin, not
    // ERROR, not the current bundle and whole) or else to builtin, then _reload.
    // False when there is no bridge view controller.
    bool _resetToLastSuccessful(bool toLastSuccessful);

    // Installs the flag's script as a document-start user script of the main frame
    // (once per value change; user scripts are never removed) and runs it in the
    // current page. The web-view work always runs later, on the main queue.
    void syncKeepUrlPathFlag(bool enabled);
    // The script syncKeepUrlPathFlag installs for that value.
    static std::string keepUrlPathFlagScript(bool enabled);
    // The last value installed as a user script; none before the first.
    std::optional<bool> keepUrlPathFlagLastValue() const;

    // At load: serves the current bundle's folder (builtin's when the folder is
    // gone, markers untouched) without reloading, after publishing the flag when
    // keepUrlPathAfterReload is set. A current bundle that is ERROR is left first,
    // as _resetToLastSuccessful(true) leaves it. False without a bridge.
    bool setInitialPath();

    // The page's "set": makes the bundle current and reloads. Nothing when that
    // worked, else the call's rejection text ("Update failed, id <id> doesn't
    // exist" or "Reload failed").
    std::optional<std::string> setAndReload(const std::string& id);

private:
    bool reloadOnMain(const std::filesystem::path& folder);
    // Main thread: adds the flag's user script unless that value is installed already.
    void installKeepUrlPathFlag(const std::string& script, bool enabled);

    std::weak_ptr<UpdaterPluginHost> host_;
    platform::Guarded<std::optional<bool>> keepUrlPathFlagLastValue_;
};

} // namespace tidewell
