#pragma once

// The plugin side of switching without the plugin: the whole runtime on the
// simulated device (HeadlessAppHost), an updater core on its own data, and a test
// UpdaterPluginHost over both. Bundles are real folders under the core's bundle
// root with stored records.

#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/Backend.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/HeadlessAppHost.h"
#include "tests/support/LiveStdout.h"
#include "tests/support/TestPluginHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace testing_support {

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

    tidewell::BundleStatus statusOf(const std::string& id) const { return core.updater.getBundleInfo(id).status(); }

    HeadlessAppHost app;
    UpdaterTestbed core;
    std::shared_ptr<TestPluginHost> host =
        TestPluginHost::make([this] { return app.controller; }, app.package.path("public"), core);
    tidewell::BundleSwitching& switching = host->bundleSwitching();
    tidewell::ReadySignal& ready = host->readySignal();
};

} // namespace testing_support
