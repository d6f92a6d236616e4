// A device that only runs its updater, for tests that kill it at any moment: the
// whole runtime as the app starts it (the app package's configuration, the data
// container's user defaults and keychain, the updater registered through the
// package's class list), on the headless platform so that a start costs
// milliseconds, not a web engine.
//
//   updater-device --package DIR --data DIR update
//       the launch's automatic run; a bundle it queued is installed by going to the
//       background; then the page of whatever runs says it started
//       ("notifyAppReady"). Prints "device: done <status of the run>".
//   updater-device --package DIR --data DIR show
//       starts, prints "device: serves <folder>" (the folder the page is served
//       from) and "device: page <first line of index.html as served>", and ends
//       at once, as a player who quits on the first frame.

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/JS/JSValue.h"
#include "Keelson/KeyValueStore.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Application.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Headless/HeadlessWebView.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Store/Keychain.h"
#include "Platform/Store/UserDefaults.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"
#include "TidewellKeelsonUpdater/Plugin/UpdaterRegistration.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct Arguments {
    std::string package;
    std::string data;
    std::string mode;
};

bool readArguments(int argc, char** argv, Arguments& arguments)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--package") == 0 && i + 1 < argc)
            arguments.package = argv[++i];
        else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc)
            arguments.data = argv[++i];
        else
            arguments.mode = argv[i];
    }
    return !arguments.package.empty() && !arguments.data.empty() &&
        (arguments.mode == "update" || arguments.mode == "show");
}

void say(const std::string& line)
{
    std::printf("device: %s\n", line.c_str());
    std::fflush(stdout);
}

std::string firstLine(const platform::Bytes& body)
{
    std::string text(body.begin(), body.end());
    return text.substr(0, text.find('\n'));
}

class Device {
public:
    explicit Device(const Arguments& arguments)
    {
        platform::AppPackage::configure(arguments.package);
        platform::DataContainer::configure(std::filesystem::path(arguments.data));
        const std::string appId = platform::AppPackage::main()
                                      ->infoPlist()
                                      .string(platform::InfoPlistKey::bundleIdentifier)
                                      .value_or("com.tidewell.device");
        platform::UserDefaults::configureStandard(platform::DataContainer::preferencesDirectory() / (appId + ".json"));
        // The device identifier stays with this data container, whatever the session offers.
        ::setenv("KEELSON_KEYCHAIN", "file", 1);
        platform::Keychain::configure(platform::DataContainer::libraryDirectory() / "Keychain");
        platform::CookieStorage::configureShared(platform::DataContainer::libraryDirectory() / "Cookies" /
                                                 "cookies.sqlite");
        platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        keelson::registerClasses();
        tidewell::registerClasses();
    }

    void launch()
    {
        controller_ = std::make_shared<keelson::KELBridgeViewController>(platform::AppPackage::main(), store_);
        controller_->loadViewIfNeeded();
        updater_ = std::dynamic_pointer_cast<tidewell::KeelsonUpdaterPlugin>(
            controller_->keelsonBridge()->plugin("KeelsonUpdater"));
    }

    int show()
    {
        say("serves " + controller_->keelsonBridge()->config()->appLocation().filePath().string());
        auto& webView = dynamic_cast<platform::headless::HeadlessWebView&>(*controller_->webView());
        auto page = webView.startSchemeTask({controller_->keelsonBridge()->getLocalUrl() + "/index.html"});
        platform::MainLoop::runUntil([&] { return page && page->isComplete(); }, 5s);
        say("page " + (page && page->isComplete() && !page->failure() ? firstLine(page->body()) : "<none>"));
        return 0;
    }

    int update()
    {
        if (!updater_) {
            say("no updater");
            return 2;
        }
        if (!platform::MainLoop::runUntil([&] { return updater_->updateRunsInFlight() == 0; }, 60s)) {
            say("the run did not end");
            return 3;
        }
        platform::Application::shared().enterBackground();
        platform::Application::shared().enterForeground();
        platform::MainLoop::runUntil([&] { return updater_->updateRunsInFlight() == 0; }, 60s);
        // The page of the bundle now current starts and says so.
        controller_->keelsonBridge()->receiveMessage(
            R"({"type":"message","pluginId":"KeelsonUpdater","methodName":"notifyAppReady","callbackId":"ready","options":{}})");
        platform::MainLoop::runUntil(
            [&] {
                auto& webView = dynamic_cast<platform::headless::HeadlessWebView&>(*controller_->webView());
                for (const std::string& script : webView.evaluatedScripts())
                    if (script.find("callbackId: 'ready'") != std::string::npos)
                        return true;
                return false;
            },
            10s);
        say("done " + updater_->implementation().getCurrentBundle().getVersionName());
        return 0;
    }

private:
    keelson::KeyValueStore store_{keelson::KeyValueStore::Backend::ephemeral()};
    std::shared_ptr<keelson::KELBridgeViewController> controller_;
    std::shared_ptr<tidewell::KeelsonUpdaterPlugin> updater_;
};

} // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    if (!readArguments(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: %s --package DIR --data DIR (update|show)\n", argv[0]);
        return 2;
    }
    Device device(arguments);
    device.launch();
    // Ends without tearing down: the runs still going are what a quitting player
    // leaves too.
    _exit(arguments.mode == "show" ? device.show() : device.update());
}
