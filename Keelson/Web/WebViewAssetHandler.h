#pragma once

// The local scheme's handler: it serves the web bundle from the server base path,
// the app's own files under the file marker, and relays HTTP requests made under
// the relay marker to the network.
//
// WebKitGTK's media player cannot read from a custom scheme, so the handler also
// offers the bundle on a loopback HTTP origin (mediaOrigin) that the page's bridge
// script gives <audio> and <video> elements: the engine streams and seeks those
// files as any web media, with ranged requests read from disk as it plays.

#include "Keelson/Bridge/BridgeCollaborators.h"
#include "Keelson/Web/DeviceFileScope.h"
#include "Keelson/Web/KeelsonRouter.h"
#include "Keelson/Web/PathMarkers.h"
#include "Keelson/Web/SchemeTaskAnswer.h"
#include "Platform/Net/LoopbackFileServer.h"
#include "Platform/Net/Url.h"
#include "Platform/Threads/Guarded.h"
#include "Platform/Web/WebView.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

// The text with every occurrence of the piece taken out.
std::string removingEvery(std::string text, std::string_view piece);

inline const std::string WebViewAssetHandlerErrorDomain = "KELWebViewAssetHandler";

enum class WebViewAssetHandlerErrorCode : long {
    invalidRequestUrl = 1,
    pathOutsideBasePath = 2,
    malformedRange = 3,
};

class WebViewAssetHandler : public platform::SchemeHandler, public AssetPathSink {
public:
    explicit WebViewAssetHandler(std::unique_ptr<Router> router);

    // Any thread; requests that start afterwards are served from the new folder.
    void setAssetPath(const std::filesystem::path& path) override;
    void setServerUrl(std::optional<platform::Url> url);
    // True when a server URL is set and its scheme differs from the URL's.
    virtual bool isUsingLiveReload(const platform::Url& url) const;

    // Files are served to completion inside startTask; relayed requests are answered
    // later on the main queue. A task given to stopTask gets no further call.
    void startTask(const std::shared_ptr<platform::SchemeTask>& task) override;
    void stopTask(const std::shared_ptr<platform::SchemeTask>& task) override;

    virtual std::string mimeTypeForExtension(std::string_view extension) const;
    virtual bool isMediaExtension(std::string_view extension) const;

    // http://127.0.0.1:PORT/TOKEN: the request path after it is routed as on the
    // scheme, from the folder served at the time of the request, and only there (the
    // markers' paths are not served). Started at the first ask and kept while the
    // handler lives; none when it cannot listen. Any thread.
    std::optional<std::string> mediaOrigin() override;

private:
    void serve(SchemeTaskAnswer& answer, std::string_view scheme, const std::string& requestPath);
    static void serveRange(SchemeTaskAnswer& answer, const std::string& rangeHeader,
                           std::map<std::string, std::string> headers, const platform::SharedBytes& file);
    static void serveWhole(SchemeTaskAnswer& answer, const platform::SchemeResponse& response,
                           platform::SharedBytes body);
    // The file serving the request path; the failure when there is none to serve.
    platform::Result<std::string> filePathFor(const std::string& requestPath);
    bool usesLiveReloadOn(std::string_view scheme) const;
    // The cross-origin fields every answer on that scheme carries; none without live reload.
    std::map<std::string, std::string> crossOriginHeaders(std::string_view scheme) const;
    // The media origin's file for a request path; its server's thread calls it.
    std::optional<platform::LoopbackFile> mediaFileFor(const std::string& requestPath) const;

    // Set from the bridge's thread, read by every request.
    struct Serving {
        std::unique_ptr<Router> router;
        std::optional<platform::Url> serverUrl;
    };
    platform::Guarded<Serving> serving_;
    DeviceFileScope deviceFiles_;
    std::shared_ptr<SchemeTaskStopMarks> stopMarks_ = std::make_shared<SchemeTaskStopMarks>();
    // Last, so that it stops (its thread reads serving_) before the rest goes.
    platform::Guarded<std::unique_ptr<platform::LoopbackFileServer>> mediaServer_;
};

} // namespace keelson
