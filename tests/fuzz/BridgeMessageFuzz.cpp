// Arbitrary bytes as the body of a page message, through the bridge's whole intake:
// parsing, the type switch, the log lines, plugin and method lookup, the method on
// the bridge queue and the answer script on the main thread. A headless bridge
// serves one echo plugin. Nothing may crash, and every success answer must carry
// "undefined" or a JSON text.

#include "Keelson/JS/JSONText.h"
#include "Keelson/KeelsonBridge.h"
#include "Keelson/Log/KELLog.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/Headless/HeadlessWebView.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/BridgeHarness.h"
#include "tests/support/EchoPlugin.h"
#include "tests/support/SettleBridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace keelson;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Harness {
    testing_support::BridgePackage package{R"({"packageClassList": ["EchoPlugin"]})"};
    std::shared_ptr<testing_support::BridgeHost> host = std::make_shared<testing_support::BridgeHost>(nullptr);
    std::shared_ptr<testing_support::RecordingDelegationHandler> handler =
        std::make_shared<testing_support::RecordingDelegationHandler>();
    std::shared_ptr<platform::headless::HeadlessWebView> webView;
    std::shared_ptr<KeelsonBridge> bridge;
    std::size_t runs = 0;

    Harness()
    {
        registerClasses();
        platform::ClassRegistry<KELPlugin>::shared().add<testing_support::EchoPlugin>("EchoPlugin");
        renew();
    }

    // A fresh bridge and view now and then: the headless view keeps every script
    // it evaluated, and plugins keep event data held back for listeners.
    void renew()
    {
        bridge.reset();
        platform::MainLoop::drain();
        handler->controller.removeAllUserScripts();
        webView = std::make_shared<platform::headless::HeadlessWebView>(platform::WebViewConfiguration{});
        host->webView = webView;
        bridge = package.createBridge(host, handler, true);
        check(bridge->plugin("Echo") != nullptr);
    }

    // The queue has run the message's method; the main queue its answers.
    void settle() { check(testing_support::settleBridge(*bridge, std::chrono::seconds(10))); }

    void checkAnswers(std::size_t from) const
    {
        static const std::string successPiece = "\n success: true,\n data: ";
        const auto& scripts = webView->evaluatedScripts();
        for (std::size_t i = from; i < scripts.size(); ++i) {
            const std::string& script = scripts[i];
            // JSON text holds no raw line break, so the template's last piece is the one found.
            auto at = script.rfind(successPiece);
            if (at == std::string::npos)
                continue;
            std::string_view payload(script);
            payload = payload.substr(at + successPiece.size());
            check(payload.size() >= 4 && payload.substr(payload.size() - 4) == "\n })");
            payload.remove_suffix(4);
            check(payload == "undefined" || parseJSON(payload));
        }
    }
};

Harness& harness()
{
    static Harness shared;
    return shared;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::Dispatch::adoptCurrentThreadAsMain();
    // The runtime log writes every call to standard output; libFuzzer reports on
    // standard error.
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    KELLog::setEnableLogging(true);
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Harness& h = harness();
    std::size_t before = h.webView->evaluatedScripts().size();
    h.bridge->receiveMessage(std::string_view(reinterpret_cast<const char*>(data), size));
    h.settle();
    h.checkAnswers(before);
    // As when the page starts over: no kept call outlives its input.
    h.bridge->removeAllSavedCalls();
    h.bridge->removeAllPluginListeners();
    if (++h.runs % 4096 == 0)
        h.renew();
    return 0;
}
