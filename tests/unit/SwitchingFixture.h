#pragma once

// The plugin side of switching without the plugin: the whole runtime on the
// simulated device (HeadlessAppHost), an updater core on its own data, and an
// UpdaterPluginHost over both that records the events it is asked to send.
// Bundles are real folders under the core's bundle root with stored records.

#include "Keelson/KeelsonRegistration.h"
#include "Platform/Backend.h"
#include "Platform/Dispatch.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "TidewellKeelsonUpdater/BundleSwitching.h"
#include "TidewellKeelsonUpdater/ReadySignal.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/HeadlessAppHost.h"
#include "tests/support/LiveStdout.h"
#include "tests/support/UpdaterTestbed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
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
    TestPluginHost(HeadlessAppHost& app, UpdaterTestbed& core) : app_(app), core_(core) {}

    // Made as the plugin makes them: once the host is held by a shared pointer.
    static std::shared_ptr<TestPluginHost> make(HeadlessAppHost& app, UpdaterTestbed& core)
    {
        auto host = std::make_shared<TestPluginHost>(app, core);
        host->switching_ = std::make_unique<tidewell::BundleSwitching>(host);
        host->ready_ = std::make_unique<tidewell::ReadySignal>(host);
        return host;
    }

    std::shared_ptr<keelson::KELBridgeProtocol> bridge() const override
    {
        return app_.controller ? app_.controller->bridge() : nullptr;
    }
    void notifyListeners(const std::string& eventName, const keelson::JSObject& data, bool retain) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back({eventName, data, retain});
    }
    tidewell::TidewellUpdater& implementation() override { return core_.updater; }
    const std::shared_ptr<tidewell::Logger>& logger() const override { return core_.logger; }
    platform::UserDefaults& userDefaults() override { return core_.defaults; }
    std::filesystem::path builtinBundleFolder() const override { return app_.package.path("public"); }
    std::chrono::milliseconds appReadyTimeout() const override { return std::chrono::milliseconds(readyTimeoutMs); }
    bool keepUrlPathAfterReload() const override { return keepUrlPath; }
    bool autoDeleteFailed() const override { return deleteFailed; }
    bool autoDeletePrevious() const override { return deletePrevious; }
    bool autoSplashscreen() const override { return splashscreen; }
    void hideSplashscreen() override { ++splashscreenHidden; }
    tidewell::BundleSwitching& bundleSwitching() override { return *switching_; }
    tidewell::ReadySignal& readySignal() override { return *ready_; }

    std::vector<SentEvent> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> eventNames() const
    {
        std::vector<std::string> names;
        for (const auto& event : events())
            names.push_back(event.name);
        return names;
    }

    std::atomic<long> readyTimeoutMs{10000};
    std::atomic<bool> keepUrlPath{false};
    std::atomic<bool> deleteFailed{false};
    std::atomic<bool> deletePrevious{false};
    std::atomic<bool> splashscreen{false};
    std::atomic<int> splashscreenHidden{0};

private:
    HeadlessAppHost& app_;
    UpdaterTestbed& core_;
    std::unique_ptr<tidewell::BundleSwitching> switching_;
    std::unique_ptr<tidewell::ReadySignal> ready_;
    mutable std::mutex mutex_;
    std::vector<SentEvent> events_;
};

class SwitchingFixture : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        keelson::registerClasses();
    }

    SwitchingFixture()
    {
        app.package.write("public/index.html", "<p>builtin</p>");
        printedBy([&] {
            app.launch();
            platform::MainLoop::drain();
        });
    }
    ~SwitchingFixture() override { platform::MainLoop::drain(); }

    // A downloaded bundle: its folder with an index.html naming it, and its record.
    tidewell::BundleInfo install(const std::string& id, const std::string& version,
                                 tidewell::BundleStatus status = tidewell::BundleStatus::PENDING)
    {
        auto folder = core.updater.bundleRoot() / id;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "index.html") << "<p>" << id << "</p>";
        tidewell::BundleInfo record(id, version, status, "2026-12-01T10:00:00.000Z", "c0ffee");
        core.updater.saveBundleInfo(id, record);
        return record;
    }

    // What the web view's start page is served from now.
    std::string servedPage()
    {
        auto answer = app.request("/index.html");
        platform::MainLoop::runUntil([&] { return answer->isComplete(); }, std::chrono::seconds(5));
        auto body = answer->body();
        return std::string(body.begin(), body.end());
    }

    tidewell::BundleStatus statusOf(const std::string& id) const
    {
        return core.updater.getBundleInfo(id).status();
    }

    HeadlessAppHost app;
    UpdaterTestbed core;
    std::shared_ptr<TestPluginHost> host = TestPluginHost::make(app, core);
    tidewell::BundleSwitching& switching = host->bundleSwitching();
    tidewell::ReadySignal& ready = host->readySignal();
};

} // namespace testing_support
