#pragma once

// The parts of the web layer the bridge works with, each seen only through what the
// bridge needs of it.

#include "Platform/Web/UserContentController.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace keelson {

class KeelsonBridge;

// The asset handler, told the folder it serves when the server base path changes,
// and asked for the origin that streams that folder to media elements.
class AssetPathSink {
public:
    virtual ~AssetPathSink() = default;
    // Any thread.
    virtual void setAssetPath(const std::filesystem::path& path) = 0;
    // Any thread; none from a handler that streams nothing.
    virtual std::optional<std::string> mediaOrigin() { return std::nullopt; }
};

// The web view's delegation handler: it owns the user-content controller the
// bridge injects its scripts into, receives the page's messages for the bridge,
// and keeps the bridge weakly.
class BridgeDelegationHandler {
public:
    virtual ~BridgeDelegationHandler() = default;
    // Main thread, like everything here.
    virtual platform::UserContentController& contentController() = 0;
    virtual void setBridge(std::weak_ptr<KeelsonBridge> bridge) = 0;
    // Removes the handler's script-message handler; the bridge calls it when it goes.
    virtual void cleanUp() = 0;
};

} // namespace keelson
