/*
 * Backs the legacy layer with a registry entry, which lets its base class be found by name, and a
 * stateless manager, which gives the page the layer's script and logs the calls that come back.
 */
#include "Keelson/Legacy/KELLegacyPluginLayer.h"

#include "Keelson/Bridge/UTF8File.h"
#include "Keelson/Log/KELLog.h"
#include "Platform/App/ClassRegistry.h"

namespace keelson {

void KELLegacyPluginManager::injectScripts(platform::UserContentController& contentController,
                                           const platform::AppPackage& package) const
{
    auto path = package.pathForResource(KELLegacy::scriptResource, "js");
    if (!path) {
        KELLog::print({"⚡️  Legacy plugin layer: " + KELLegacy::scriptResource +
                       ".js not found; legacy plugins will "
                       "not work."});
        return;
    }
    // Both failures return before addUserScript, so the page gets no layer script at all rather
    // than an empty one, and the caller sees no error.
    auto source = readUTF8File(*path);
    if (!source) {
        KELLog::print({"⚡️  Legacy plugin layer: unable to read " + path->string()});
        return;
    }
    contentController.addUserScript({std::move(*source), platform::UserScriptInjectionTime::atDocumentStart, true});
}

void KELLegacyPluginManager::handleCall(const JSCall& call) const
{
    KELLog::print({"⚡️  Legacy plugin layer: no legacy plugin handles " + call.pluginId + "." + call.method +
                   " (callback " + call.callbackId + ")"});
}

void registerLegacyPluginClasses()
{
    platform::ClassRegistry<KELPlugin>::shared().add<KELLegacyPlugin>(KELLegacy::pluginClassName);
}

} // namespace keelson
