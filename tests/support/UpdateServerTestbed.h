#pragma once

// A fixture for the updater core's exchanges with a loopback update server: a
// fresh app package (Info.json with a build number), user-defaults file and
// library folder, a core whose fields point at the server, its logger at the
// debug level with standard output read live, and a way to make the core's
// blocking calls off the main thread while the test pumps the main loop.

#include "Platform/App/AppPackage.h"
#include "Platform/Store/UserDefaults.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "tests/support/LiveStdout.h"
#include "tests/support/LoopbackUpdateServer.h"
#include "tests/support/Patience.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

namespace testing_support {

class UpdateServerTestbed : public testing::Test {
protected:
    using Endpoint = LoopbackUpdateServer::Endpoint;
    static inline const std::string buildNumber = "417";

    UpdateServerTestbed()
    {
        std::filesystem::create_directories(resources());
        std::ofstream(resources() / "Info.json") << R"({"CFBundleVersion": ")" << buildNumber << R"("})";
        platform::AppPackage::configure(package.path());
        logger->setLevel(tidewell::LogLevel::debug);
        updater = std::make_unique<tidewell::TidewellUpdater>(logger, defaults, data.path() / "Library");
        tidewell::UpdateServerFields fields = updater->serverFields();
        fields.appId = "com.example.tide";
        fields.deviceID = "0f8e2d4c-1a2b-4c3d-8e9f-001122334455";
        fields.customId = "player-7";
        fields.versionBuild = "3.1.0";
        fields.pluginVersion = "7.27.4";
        fields.statsUrl = server.statsUrl();
        fields.channelUrl = server.channelUrl();
        updater->setServerFields(fields);
    }

    std::filesystem::path resources() const { return package.path() / "Resources"; }

    void changeFields(const std::function<void(tidewell::UpdateServerFields&)>& change)
    {
        tidewell::UpdateServerFields fields = updater->serverFields();
        change(fields);
        updater->setServerFields(fields);
    }

    // Runs a blocking call of the core on another thread, pumping the main loop
    // (where answers are handled) until it returns.
    template <typename Call>
    auto offMain(Call call) -> decltype(call())
    {
        auto result = std::async(std::launch::async, call);
        const bool returned = platform::MainLoop::runUntil(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, patience);
        EXPECT_TRUE(returned) << "the call did not return";
        return result.get();
    }

    bool pumpUntil(const std::function<bool()>& condition) { return platform::MainLoop::runUntil(condition, patience); }

    TemporaryDirectory package;
    TemporaryDirectory data;
    platform::UserDefaults defaults{data.path() / "defaults.json"};
    LiveStdout output;
    std::shared_ptr<tidewell::Logger> logger =
        std::make_shared<tidewell::Logger>(std::string(tidewell::Logger::updaterTag));
    LoopbackUpdateServer server;
    // Goes before the server: its statistics may still be on the way.
    std::unique_ptr<tidewell::TidewellUpdater> updater;
};

} // namespace testing_support
