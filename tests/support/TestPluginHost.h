/*
 * Gives the updater's switching and ready-signal objects a host that a test controls. make builds
 * the host first and then the two objects that need a pointer to it. Calls for the updater, logger
 * and defaults go on to the testbed, settings come from public atomics, and events are stored
 * under a mutex for the test to read.
 */
#pragma once

// An UpdaterPluginHost without the plugin: the bridge of a bridge view controller
// the test owns, an updater core on its own data (UpdaterTestbed), settings the
// test sets, and the events it is asked to send, recorded.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "TidewellKeelsonUpdater/Switching/BundleSwitching.h"
#include "TidewellKeelsonUpdater/Switching/ReadySignal.h"
#include "tests/support/UpdaterTestbed.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

struct SentEvent {
    std::string name;
    keelson::JSObject data;
    bool retained = false;
};

class TestPluginHost final : public tidewell::UpdaterPluginHost {
public:
    using ControllerLookup = std::function<std::shared_ptr<keelson::KELBridgeViewController>()>;

    // Leaves switching_ and ready_ null, so bundleSwitching() and readySignal() may only be called
    // on a host that came from make. The testbed is held by reference and must outlive the host.
    TestPluginHost(ControllerLookup controller, std::filesystem::path builtinFolder, UpdaterTestbed& core)
        : controller_(std::move(controller)), builtinFolder_(std::move(builtinFolder)), core_(core)
    {
    }

    // Made as the plugin makes them: once the host is held by a shared pointer.
    static std::shared_ptr<TestPluginHost> make(ControllerLookup controller, std::filesystem::path builtinFolder,
                                                UpdaterTestbed& core)
    {
        auto host = std::make_shared<TestPluginHost>(std::move(controller), std::move(builtinFolder), core);
        // Both constructors take the shared pointer to the host, which does not exist until
        // make_shared has returned; the host's own constructor could not pass it.
        host->switching_ = std::make_unique<tidewell::BundleSwitching>(host);
        host->ready_ = std::make_unique<tidewell::ReadySignal>(host);
        return host;
    }

    std::shared_ptr<keelson::KELBridgeProtocol> bridge() const override
    {
        // Looked up on each call, so the test can replace or drop its controller; without one the
        // bridge is null.
        auto controller = controller_();
        return controller ? controller->bridge() : nullptr;
    }
    void notifyListeners(const std::string& eventName, const keelson::JSObject& data, bool retain) override
    {
        std::lock_guard lock(mutex_);
        // Only recorded: no listener is called, and retain is kept as a flag for the test to
        // check.
        events_.push_back({eventName, data, retain});
    }
    tidewell::TidewellUpdater& implementation() override { return core_.updater; }
    const std::shared_ptr<tidewell::Logger>& logger() const override { return core_.logger; }
    platform::UserDefaults& userDefaults() override { return core_.defaults; }
    std::filesystem::path builtinBundleFolder() const override { return builtinFolder_; }
    std::chrono::milliseconds appReadyTimeout() const override { return std::chrono::milliseconds(readyTimeoutMs); }
    bool keepUrlPathAfterReload() const override { return keepUrlPath; }
    bool autoDeleteFailed() const override { return deleteFailed; }
    bool autoDeletePrevious() const override { return deletePrevious; }
    bool autoSplashscreen() const override { return splashscreen; }
    // Counts the requests and hides nothing, so a test can tell one call from two.
    void hideSplashscreen() override { ++splashscreenHidden; }
    tidewell::BundleSwitching& bundleSwitching() override { return *switching_; }
    tidewell::ReadySignal& readySignal() override { return *ready_; }

    std::vector<SentEvent> events() const
    {
        // A copy made under the lock, so the test can inspect it while other threads send more
        // events.
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> eventNames() const
    {
        // events() takes the lock itself and the mutex is not recursive, so it must not be held
        // here.
        std::vector<std::string> names;
        for (const auto& event : events())
            names.push_back(event.name);
        return names;
    }

    // Ten seconds unless the test sets another value. This and the settings below are atomic, so a
    // test can change them while another thread reads them; each getter reads the current value.
    std::atomic<long> readyTimeoutMs{10000};
    std::atomic<bool> keepUrlPath{false};
    std::atomic<bool> deleteFailed{false};
    std::atomic<bool> deletePrevious{false};
    std::atomic<bool> splashscreen{false};
    std::atomic<int> splashscreenHidden{0};

private:
    ControllerLookup controller_;
    std::filesystem::path builtinFolder_;
    UpdaterTestbed& core_;
    std::unique_ptr<tidewell::BundleSwitching> switching_;
    std::unique_ptr<tidewell::ReadySignal> ready_;
    mutable std::mutex mutex_;
    std::vector<SentEvent> events_;
};

} // namespace testing_support
