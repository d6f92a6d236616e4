#pragma once

// The pieces around a bridge on the simulated device, shared by the unit tests, the
// fuzz target and the benchmark: the host that is the bridge's delegate, a
// delegation handler with its own user-content controller, and an app package in
// a fresh folder holding a small native-bridge.js and a keelson.config.json.

#include "Keelson/KeelsonBridge.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace testing_support {

// The bridge view controller's side: the web view answers go to, and the
// controller presentations start from (none unless a test gives one).
class BridgeHost final : public keelson::KELBridgeDelegate {
public:
    explicit BridgeHost(std::shared_ptr<platform::WebView> webView) : webView(std::move(webView)) {}
    std::shared_ptr<platform::WebView> bridgedWebView() const override { return webView; }
    std::shared_ptr<platform::ViewController> bridgedViewController() const override { return viewController; }

    std::shared_ptr<platform::WebView> webView;
    std::shared_ptr<platform::ViewController> viewController;
};

class RecordingDelegationHandler final : public keelson::BridgeDelegationHandler {
public:
    platform::UserContentController& contentController() override { return controller; }
    void setBridge(std::weak_ptr<keelson::KeelsonBridge> bridge) override { this->bridge = std::move(bridge); }
    void cleanUp() override { ++cleanUps; }

    platform::UserContentController controller;
    std::weak_ptr<keelson::KeelsonBridge> bridge;
    int cleanUps = 0;
};

// Counts the scripts it is handed and their bytes; a recording view would keep them
// all. Main thread only.
class CountingWebView final : public platform::WebView {
public:
    void loadUrl(const std::string&) override {}
    std::string url() const override { return {}; }
    void evaluateJavaScript(const std::string& script, ScriptCompletion) override
    {
        bytes += script.size();
        ++evaluated;
    }
    void setInspectable(bool) override {}
    bool isInspectable() const override { return false; }
    std::size_t evaluated = 0;
    std::size_t bytes = 0;
};

inline const std::string nativeBridgeSource = "window.Keelson.fromNative = function() {};";

// Resources/public/, native-bridge.js, Info.json and keelson.config.json in a folder
// of its own, removed with the object.
class BridgePackage {
public:
    explicit BridgePackage(const std::string& configJson)
    {
        char* made = g_dir_make_tmp("bridge-package-XXXXXX", nullptr);
        if (!made)
            std::abort();
        folder_ = made;
        g_free(made);
        std::filesystem::create_directories(folder_ / "Resources" / "public");
        write("native-bridge.js", nativeBridgeSource);
        write("Info.json", R"({"CFBundleIdentifier": "test.bridge"})");
        write("keelson.config.json", configJson);
    }
    ~BridgePackage() { std::filesystem::remove_all(folder_); }
    BridgePackage(const BridgePackage&) = delete;
    BridgePackage& operator=(const BridgePackage&) = delete;

    void write(const std::string& resource, const std::string& contents) const
    {
        std::ofstream(folder_ / "Resources" / resource, std::ios::binary) << contents;
    }

    // A bridge of this package with automatic registration, as the bridge view
    // controller makes it.
    std::shared_ptr<keelson::KeelsonBridge> createBridge(const std::shared_ptr<BridgeHost>& host,
                                                         const std::shared_ptr<RecordingDelegationHandler>& handler,
                                                         bool isDebug = false) const
    {
        auto package = std::make_shared<platform::AppPackage>(folder_);
        auto descriptor = keelson::KELInstanceDescriptor::makeDefault(*package);
        return keelson::KeelsonBridge::create(
            {keelson::KELInstanceConfiguration::make(*descriptor, isDebug), host, {}, {}, handler, true, package});
    }

private:
    std::filesystem::path folder_;
};

} // namespace testing_support
