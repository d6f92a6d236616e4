#pragma once

// The built-in plugin "WebView": the page switches the folder the local scheme
// serves, reads it, and keeps it for the next launch. It works through the bridge
// view controller; without one (or with a view controller of another kind) a call
// is left unanswered, as is a switch without a "path" text.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"

#include <memory>
#include <string>
#include <vector>

namespace keelson {

class KELBridgeViewController;

class KELWebViewPlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "KELWebViewPlugin"; }
    std::string jsName() const override { return "WebView"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;

    // "path" names a resource of the app package (its path is served) or a folder.
    void setServerAssetPath(const KELPluginCallPtr& call);
    void setServerBasePath(const KELPluginCallPtr& call);
    // Resolves {"path": the served folder}.
    void getServerBasePath(const KELPluginCallPtr& call);
    // Stores the served folder as "serverBasePath" in the standard key-value store,
    // where the next launch looks for it; a failed write still resolves.
    void persistServerBasePath(const KELPluginCallPtr& call);

private:
    std::shared_ptr<KELBridgeViewController> bridgeViewController() const;
};

} // namespace keelson
