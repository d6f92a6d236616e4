#pragma once

// The built-in plugin "KeelsonHttp": HTTP requests the page sends through native
// code, free of the web view's cross-origin rules. "request" takes its method from
// the "method" option; "get", "post", "put", "patch" and "delete" send their own.
// Every call is answered once: with the response record, or rejected
// (HttpRequestHandler.h).
//
// An optional SSL-pinning add-on takes every call over when the plugin registry
// knows a class named "SSLPinningHttpRequestHandlerClass" that is a
// SSLPinningHttpRequestHandler; the add-on then answers the call itself.

#include "Keelson/Instance/KELInstanceConfiguration.h"
#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keelson {

struct SSLPinningHttpRequest {
    KELPluginCallPtr call;
    // Absent for "request".
    std::optional<std::string> httpMethod;
    // The bridge's configuration; nullptr without a bridge.
    std::shared_ptr<const KELInstanceConfiguration> config;
};

class SSLPinningHttpRequestHandler {
public:
    static inline const std::string className = "SSLPinningHttpRequestHandlerClass";

    virtual ~SSLPinningHttpRequestHandler() = default;
    virtual void request(const SSLPinningHttpRequest& request) = 0;
};

class KELHttpPlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "KELHttpPlugin"; }
    std::string jsName() const override { return "KeelsonHttp"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;

    void request(const KELPluginCallPtr& call);
    void get(const KELPluginCallPtr& call);
    void post(const KELPluginCallPtr& call);
    void put(const KELPluginCallPtr& call);
    void patch(const KELPluginCallPtr& call);
    // The page's "delete".
    void del(const KELPluginCallPtr& call);

    // The add-on when there is one, else HttpRequestHandler; a request that cannot
    // be made rejects the call with the failure's message and no code.
    void http(const KELPluginCallPtr& call, const std::optional<std::string>& httpMethod);
};

} // namespace keelson
