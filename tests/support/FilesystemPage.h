#pragma once

// The app on the simulated device with the Filesystem plugin listed, over a fresh
// data container; the test is the page and calls the plugin with JSON options the
// way native-bridge.js posts them, then reads the answer it got.

#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/Backend.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/HeadlessAppHost.h"
#include "tests/support/PageAnswer.h"
#include "tests/support/Patience.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace testing_support {

class FilesystemPage {
public:
    FilesystemPage()
    {
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        keelson::registerClasses();
        host.package.writeConfig(R"({"packageClassList": ["FilesystemPlugin"]})");
        host.launch();
        platform::MainLoop::drain();
    }
    ~FilesystemPage() { platform::MainLoop::drain(); }

    // The page calls Filesystem.<method>(options) and waits for the answer; a call
    // left unanswered fails the test. Large files take longer than small ones.
    PageAnswer call(const std::string& method, const std::string& optionsJson,
                    std::chrono::milliseconds wait = headlessPatience)
    {
        const std::string callbackId = method + "-" + std::to_string(++calls_);
        host.controller->keelsonBridge()->receiveMessage(R"({"type":"message","pluginId":"Filesystem","methodName":")" +
                                                         method + R"(","callbackId":")" + callbackId +
                                                         R"(","options":)" + optionsJson + "}");
        std::optional<PageAnswer> answer;
        platform::MainLoop::runUntil(
            [&] { return (answer = answerAmong(host.webView().evaluatedScripts(), callbackId)).has_value(); }, wait);
        EXPECT_TRUE(answer) << method << " " << optionsJson.substr(0, 200) << " was not answered";
        return answer.value_or(PageAnswer{});
    }

    // Where a directory's files lie in the data container.
    std::filesystem::path folder(const std::string& relative) const { return host.data.path() / relative; }
    std::filesystem::path documents() const { return folder("Documents"); }

    static std::string contentsOf(const std::filesystem::path& file)
    {
        std::ifstream stream(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(stream), {}};
    }
    static void write(const std::filesystem::path& file, const std::string& contents)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
    }

    HeadlessAppHost host;

private:
    int calls_ = 0;
};

// The code of a rejection ("" for a success).
inline std::string codeOf(const PageAnswer& answer) { return answer.success ? "" : answer.text("code"); }

} // namespace testing_support
