#pragma once

// The page's "Echo" plugin, for tests of the bridge. Every method does what its
// options say, so a page or a test message picks the answer it wants:
//   echo     resolves the options
//   nothing  resolves without data
//   reject   rejects with the options' message, code and data
//   quiet    (no answer) never answers
//   keep     (callback) saves the call, answers with the options, then without data
//   count    (callback) saves the call and answers {n: 1}, {n: 2}, {n: 3}
//   fire     sends the options' event with their data, kept for later listeners
//            when "retain" is true, and resolves
//   notify   (no answer) sends the event as "fire" does
//   ghost    is declared without a member function

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Keelson/Plugin/KELPluginCall.h"

#include <string>
#include <vector>

namespace testing_support {

class EchoPlugin final : public keelson::KELPlugin, public keelson::KELBridgedPlugin {
public:
    std::string identifier() const override { return "EchoPlugin"; }
    std::string jsName() const override { return "Echo"; }
    const std::vector<keelson::KELPluginMethod>& pluginMethods() const override
    {
        using keelson::KELPluginReturnType::callback;
        using keelson::KELPluginReturnType::none;
        using keelson::KELPluginReturnType::promise;
        static const std::vector<keelson::KELPluginMethod> methods{
            {"echo", promise, &EchoPlugin::echo},
            {"nothing", promise, &EchoPlugin::nothing},
            {"reject", promise, &EchoPlugin::reject},
            {"quiet", none, &EchoPlugin::quiet},
            {"keep", callback, &EchoPlugin::keep},
            {"count", callback, &EchoPlugin::count},
            {"fire", promise, &EchoPlugin::fire},
            {"notify", none, &EchoPlugin::notify},
            {"ghost", promise},
        };
        return methods;
    }

    void echo(const keelson::KELPluginCallPtr& call) { call->resolve(call->options()); }
    void nothing(const keelson::KELPluginCallPtr& call) { call->resolve(); }
    void reject(const keelson::KELPluginCallPtr& call)
    {
        call->reject(call->getString("message", ""), call->getString("code"), std::nullopt, call->getObject("data"));
    }
    void quiet(const keelson::KELPluginCallPtr&) {}
    void keep(const keelson::KELPluginCallPtr& call)
    {
        call->save();
        call->resolve(call->options());
        call->resolve();
    }
    void count(const keelson::KELPluginCallPtr& call)
    {
        call->save();
        for (int n = 1; n <= 3; ++n)
            call->resolve(keelson::JSObject{{"n", keelson::JSValue(n)}});
    }
    void fire(const keelson::KELPluginCallPtr& call)
    {
        notify(call);
        call->resolve();
    }
    void notify(const keelson::KELPluginCallPtr& call)
    {
        notifyListeners(call->getString("event", ""), call->getObject("data", {}), call->getBool("retain", false));
    }
};

} // namespace testing_support
