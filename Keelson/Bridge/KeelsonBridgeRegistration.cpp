// Plugins into the bridge: the built-ins and the configured classes at creation,
// then the application's own by type or as instances.

#include "Keelson/KeelsonBridge.h"

#include "Keelson/Bridge/BridgeScripts.h"
#include "Keelson/Bridge/UTF8File.h"
#include "Keelson/JS/JSCodable.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/JS/JSValueDecoder.h"
#include "Keelson/Log/KELLog.h"
#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/Base/Fatal.h"

#include <iterator>
#include <set>

namespace keelson {

namespace {

struct PackageClassList {
    std::vector<std::string> packageClassList;
};

} // namespace

} // namespace keelson

// Ties the struct's member to the JSON key of the same name; JSValueDecoder goes by this list, so
// a further key needs a member above and an entry here.
template <>
struct keelson::JSCodable<keelson::PackageClassList> {
    static constexpr const char* name = "PackageClassList";
    static constexpr auto fields = std::tuple{field("packageClassList", &PackageClassList::packageClassList)};
};

namespace keelson {

// Reads the class names from the bundled keelson.config.json. Without that file the result is
// empty and nothing is logged; a file that can't be read, parsed or decoded also gives an empty
// list, but the reason goes to the log, so a bad file never stops the bridge from being created.
std::vector<std::string> KeelsonBridge::packageClassList()
{
    auto path = package_->pathForResource("keelson.config", "json");
    if (!path)
        return {};
    std::string failure;
    auto text = readUTF8File(*path);
    if (!text) {
        failure = "The file keelson.config.json couldn't be read.";
    } else if (auto parsed = parseJSON(*text); !parsed) {
        failure = "The data couldn't be read because it isn't in the correct format: " + parsed.error().message;
    } else {
        try {
            // A set of names: each class once, in no particular order.
            auto list = JSValueDecoder().decode<PackageClassList>(*parsed).packageClassList;
            // Moves the names out of the decoded list, which isn't used again: ["B", "A", "B"]
            // comes back as "A", "B".
            std::set<std::string> names(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
            return {names.begin(), names.end()};
        } catch (const CodingError& error) {
            failure = error.debugDescription;
        }
    }
    // Reached only after one of the three failures, as the successful path has already returned
    // from inside the try.
    KELLog::print({"Error registering plugins: " + failure});
    return {};
}

// Collects the names first, built-ins ahead of configured ones, then creates, loads and injects
// plugin by plugin. The configuration file is read only when autoRegisterPlugins_ is set; the
// built-ins are loaded either way.
void KeelsonBridge::registerPlugins()
{
    auto& registry = platform::ClassRegistry<KELPlugin>::shared();
    std::vector<std::string> classNames = builtInPluginClassNames();
    if (autoRegisterPlugins_) {
        for (auto& name : packageClassList()) {
            if (!registry.contains(name))
                continue;
            // The legacy class is not created here: its name in the configuration only switches on
            // legacyInjection_.
            if (name == KELLegacy::pluginClassName)
                legacyInjection_ = true;
            else
                classNames.push_back(std::move(name));
        }
    }
    for (const auto& name : classNames) {
        auto created = registry.create(name);
        // A name the registry can't create, a plugin meant to be handed over as an instance and a
        // class without the bridged interface are all passed over silently, so one unusable entry
        // doesn't keep the rest from loading.
        if (!created || dynamic_cast<KELInstancePlugin*>(created.get()) ||
            !dynamic_cast<KELBridgedPlugin*>(created.get()))
            continue;
        if (auto plugin = loadPlugin(std::move(created)))
            injectPluginScript(*plugin);
    }
}

// Sets the plugin up and only then stores it, so it can't be looked up by its JS name before its
// setup is done. Returns null if the object lacks the bridged interface; injecting the script is
// left to the caller.
std::shared_ptr<KELPlugin> KeelsonBridge::loadPlugin(std::shared_ptr<KELPlugin> created)
{
    const auto* description = dynamic_cast<const KELBridgedPlugin*>(created.get());
    if (!description) {
        KELLog::print({"⚡️  Unable to load plugin " + created->qualifiedClassName() + ". No such module found."});
        return nullptr;
    }
    // shared_from_this() needs a bridge already owned by a shared_ptr, so no plugin can be loaded
    // from the bridge's constructor.
    created->setUp(shared_from_this());
    storePlugin(description->jsName(), created);
    return created;
}

// Has an effect only when automatic registration is off; otherwise the factory isn't even called.
void KeelsonBridge::registerPluginType(const KELPluginFactory& factory)
{
    if (autoRegisterPlugins_)
        return;
    auto created = factory();
    if (!created)
        return;
    // Tested before the bridged interface, so that an instance plugin stops the program with an
    // explanation rather than being dropped by the silent return below.
    if (dynamic_cast<KELInstancePlugin*>(created.get()))
        platform::fatal(
            "\n⚡️ ❌  Cannot register class " + created->qualifiedClassName() +
            ": KELInstancePlugin through registerPluginType(_:).\n⚡️ ❌  Use `registerPluginInstance(_:)` to "
            "register subclasses of KELInstancePlugin.");
    if (!dynamic_cast<KELBridgedPlugin*>(created.get()))
        return;
    if (auto plugin = loadPlugin(std::move(created)))
        injectPluginScript(*plugin);
}

void KeelsonBridge::registerPluginInstance(const std::shared_ptr<KELPlugin>& instance)
{
    const auto* description = dynamic_cast<const KELBridgedPlugin*>(instance.get());
    if (!description) {
        KELLog::print({"\n⚡️  Plugin " + instance->description() +
                       " must conform to KELBridgedPlugin.\n⚡️  Not "
                       "loading plugin " +
                       instance->description()});
        return;
    }
    std::string jsName = description->jsName();
    // plugin() takes and releases the lock by itself, so the storing below can lock again. The
    // earlier plugin of that name is then replaced, not kept beside the new one.
    if (plugin(jsName))
        KELLog::print({"⚡️  Overriding existing registered plugin " + instance->description()});
    storePlugin(jsName, instance);
    instance->setUp(shared_from_this());
    injectPluginScript(*instance);
}

// Hands out a shared_ptr copied under the lock, so the caller's plugin stays alive even if another
// one replaces it in the map meanwhile.
std::shared_ptr<KELPlugin> KeelsonBridge::plugin(std::string_view jsName) const
{
    auto plugins = plugins_.lock();
    auto found = plugins->find(jsName);
    return found == plugins->end() ? nullptr : found->second;
}

void KeelsonBridge::storePlugin(const std::string& jsName, const std::shared_ptr<KELPlugin>& plugin)
{
    plugins_.lock()->insert_or_assign(jsName, plugin);
}

void KeelsonBridge::injectPluginScript(const KELPlugin& plugin)
{
    // The reference cast throws std::bad_cast for a plugin without the bridged interface; each
    // caller here has checked for it beforehand.
    const auto& description = dynamic_cast<const KELBridgedPlugin&>(plugin);
    addUserScript(pluginScript(description.jsName(), description.pluginMethods()));
}

} // namespace keelson
