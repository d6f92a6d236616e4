/*
 * Routes the page's HTTP calls to the code that carries them out. The methods for the single verbs
 * and request all end in http(), which differs only by the method it is handed. There an
 * SSL-pinning add-on, if one can be created, takes the call; otherwise HttpRequestHandler does.
 */
#include "Keelson/Plugins/Http/KELHttpPlugin.h"

#include "Keelson/Bridge/KELBridgeProtocol.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Keelson/Plugins/Http/HttpRequestHandler.h"
#include "Keelson/Plugins/Http/KeelsonUrlRequestError.h"
#include "Platform/App/ClassRegistry.h"

namespace keelson {

namespace {

std::shared_ptr<SSLPinningHttpRequestHandler> sslPinningAddOn()
{
    // Creates the add-on anew for each call. The cast gives nullptr for an object of another type,
    // and the built-in handler is used then.
    auto created = platform::ClassRegistry<KELPlugin>::shared().create(SSLPinningHttpRequestHandler::className);
    return std::dynamic_pointer_cast<SSLPinningHttpRequestHandler>(created);
}

} // namespace

const std::vector<KELPluginMethod>& KELHttpPlugin::pluginMethods() const
{
    using KELPluginReturnType::promise;
    static const std::vector<KELPluginMethod> methods{
        {"request", promise, &KELHttpPlugin::request}, {"get", promise, &KELHttpPlugin::get},
        {"post", promise, &KELHttpPlugin::post},       {"put", promise, &KELHttpPlugin::put},
        {"patch", promise, &KELHttpPlugin::patch},     {"delete", promise, &KELHttpPlugin::del},
    };
    return methods;
}

void KELHttpPlugin::request(const KELPluginCallPtr& call) { http(call, std::nullopt); }
void KELHttpPlugin::get(const KELPluginCallPtr& call) { http(call, "GET"); }
void KELHttpPlugin::post(const KELPluginCallPtr& call) { http(call, "POST"); }
void KELHttpPlugin::put(const KELPluginCallPtr& call) { http(call, "PUT"); }
void KELHttpPlugin::patch(const KELPluginCallPtr& call) { http(call, "PATCH"); }
void KELHttpPlugin::del(const KELPluginCallPtr& call) { http(call, "DELETE"); }

void KELHttpPlugin::http(const KELPluginCallPtr& call, const std::optional<std::string>& httpMethod)
{
    auto bridge = this->bridge();
    auto config = bridge ? bridge->config() : nullptr;
    if (auto addOn = sslPinningAddOn()) {
        addOn->request({call, httpMethod, config});
        return;
    }
    // What is thrown here has left the call unanswered, so this is its one answer. A body that
    // cannot be made was already rejected inside request() and does not arrive here.
    try {
        HttpRequestHandler::request(call, httpMethod, config);
    } catch (const HttpRequestBuildError& failure) {
        call->reject(failure.error().message);
    }
}

} // namespace keelson
