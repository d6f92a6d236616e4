#pragma once

// The plugin "App": the app's identity and state, the links it is opened with, and
// the window's back request, minimising and closing. Every method hops to the main
// thread and is answered there at once.
//
// Methods (all promises):
//   getInfo()       { name, id, version, build } from the package's Info.json
//                   (CFBundleName, CFBundleIdentifier, CFBundleShortVersionString,
//                   CFBundleVersion; "" for one that is missing)
//   getState()      { isActive }: the app is active (its window has the focus)
//   getLaunchUrl()  { url } when the app was started to open a link, else {}
//   exitApp()       closes the application window, which ends the app as its close
//                   button does; resolved first
//   minimizeApp()   minimises the application window
// Without an application window, exitApp and minimizeApp are rejected with the
// code "UNAVAILABLE".
//
// Events:
//   appStateChange  { isActive } on every change between active and not
//   pause, resume   {} when the app goes to the background (the window minimised)
//                   and comes back from it
//   appUrlOpen      { url } for every link the app is opened with, the launch link
//                   too; held for the first listener when none listens yet
//   backButton      { canGoBack } on Escape or the pointer's back button, only while
//                   the page listens for it; the key then goes no further

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"

#include <memory>
#include <string>
#include <vector>

namespace keelson {

class AppPlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    ~AppPlugin() override;

    std::string identifier() const override { return "AppPlugin"; }
    std::string jsName() const override { return "App"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;

    // Starts following the application's lifecycle and opened links.
    void load() override;
    // A "backButton" listener also makes the application window offer its back
    // requests to this plugin.
    void addListener(const KELPluginCallPtr& call) override;

    void getInfo(const KELPluginCallPtr& call);
    void getState(const KELPluginCallPtr& call);
    void getLaunchUrl(const KELPluginCallPtr& call);
    void exitApp(const KELPluginCallPtr& call);
    void minimizeApp(const KELPluginCallPtr& call);

private:
    std::shared_ptr<AppPlugin> self();
    // Runs `work` with this plugin on the main thread, while the plugin lives.
    void onMainThread(void (AppPlugin::*work)(KELPluginCall&), const KELPluginCallPtr& call);
    void answerState(KELPluginCall& call);
    void answerLaunchUrl(KELPluginCall& call);
    void closeWindow(KELPluginCall& call);
    void minimizeWindow(KELPluginCall& call);
    void listenForBackRequests();
    // Main thread: whether the page took the back request.
    bool takeBackRequest();
};

} // namespace keelson
