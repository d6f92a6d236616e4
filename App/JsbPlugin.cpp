#include "App/JsbPlugin.h"

#include "App/JsbConfigText.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/Base/Fatal.h"

namespace app {
namespace {

// The build checks the file's shape (see App/CMakeLists.txt), so a text that does not
// read as an object here is a broken build, not a run-time condition.
const keelson::JSObject& compiledConfiguration()
{
    static const keelson::JSObject record = [] {
        auto parsed = keelson::parseJSON(jsbConfigText());
        const keelson::JSObject* object = parsed ? parsed->as<keelson::JSObject>() : nullptr;
        if (!object) // a JSON value of another kind has no parse error to name
            platform::fatal("jsb-config.json compiled into the app is not a JSON object: " +
                            (parsed ? std::string() : parsed.error().message));
        return *object;
    }();
    return record;
}

} // namespace

JsbPlugin::JsbPlugin(const std::shared_ptr<keelson::KELBridgeProtocol>& bridge, std::string pluginId,
                     std::string pluginName)
    : KELPlugin(bridge, std::move(pluginId), std::move(pluginName))
{
}

const std::vector<keelson::KELPluginMethod>& JsbPlugin::pluginMethods() const
{
    static const std::vector<keelson::KELPluginMethod> methods{
        {"getConfig", keelson::KELPluginReturnType::promise, &JsbPlugin::getConfig}};
    return methods;
}

void JsbPlugin::getConfig(const keelson::KELPluginCallPtr& call) { call->resolve(configuration()); }

keelson::JSObject JsbPlugin::configuration() { return compiledConfiguration(); }

} // namespace app
