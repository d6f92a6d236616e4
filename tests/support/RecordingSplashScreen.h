/*
 * Registers under the page's SplashScreen name and logs the calls that reach it. The method table
 * leads show and hide to handlers that both go through record, which notes the call under the
 * mutex and then resolves it. A test reads the log back through calls and allOnMain, from any
 * thread.
 */
#pragma once

// A stand-in for the runtime's splash-screen plugin, for the updater's cover.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/Threads/Dispatch.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// The page's "SplashScreen": records the calls it gets; optionally without "show:".
class RecordingSplashScreen : public keelson::KELPlugin, public keelson::KELBridgedPlugin {
public:
    explicit RecordingSplashScreen(bool answersShow = true) : answersShow_(answersShow) {}

    std::string identifier() const override { return "RecordingSplashScreen"; }
    std::string jsName() const override { return "SplashScreen"; }
    const std::vector<keelson::KELPluginMethod>& pluginMethods() const override
    {
        using keelson::KELPluginReturnType::promise;
        // Static because the method returns a reference; all instances share the two tables.
        static const std::vector<keelson::KELPluginMethod> full{{"show", promise, &RecordingSplashScreen::show},
                                                                {"hide", promise, &RecordingSplashScreen::hide}};
        // Here show has a name but no handler, so it is neither recorded nor resolved by this
        // class.
        static const std::vector<keelson::KELPluginMethod> withoutShow{{"show", promise},
                                                                       {"hide", promise, &RecordingSplashScreen::hide}};
        return answersShow_ ? full : withoutShow;
    }

    void show(const keelson::KELPluginCallPtr& call) { record("show", call); }
    void hide(const keelson::KELPluginCallPtr& call) { record("hide", call); }

    // "show autoShowSplashscreen", ... in the order received.
    std::vector<std::string> calls() const
    {
        // Returns a copy, so the caller can walk it while further calls arrive.
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Every call came on the main thread.
    bool allOnMain() const
    {
        std::lock_guard lock(mutex_);
        return allOnMain_;
    }

private:
    void record(const std::string& operation, const keelson::KELPluginCallPtr& call)
    {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(operation + " " + call->callbackId());
            // Once one call has come on another thread, this stays false.
            allOnMain_ = allOnMain_ && platform::Dispatch::isMainThread();
        }
        // Resolved after the lock is released, so code that runs in answer can call calls()
        // without a deadlock.
        call->resolve();
    }

    const bool answersShow_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    // Also true when no call has come at all.
    bool allOnMain_ = true;
};

} // namespace testing_support
