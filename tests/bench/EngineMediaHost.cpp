// The child process of the media benchmark: the bridge view controller on the GTK
// backend over the app package PACKAGE_DIR (its data in DATA_DIR), whose start page
// plays ADDRESS in a <video> through the runtime's own media handling. Prints
//
//   first-frame-ms N   from giving the element its source to playback past 0
//   peak-kb N          the peak resident memory of this process and every process
//                      under it (WebKit's web and network processes), summed, after
//                      five more seconds of playback
//
// then ends at once; status 1 when the page failed or said nothing within two minutes.
//
//   bench_EngineMediaHost PACKAGE_DIR DATA_DIR ADDRESS

#include "Keelson/JS/JSONText.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/bench/RuntimeOnScreen.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The parent of each process, from /proc/<pid>/stat (the field after the name, which
// is in parentheses and may hold anything).
std::multimap<int, int> childrenByParent()
{
    std::multimap<int, int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto nameEnd = line.rfind(')');
        if (nameEnd == std::string::npos)
            continue;
        std::istringstream rest(line.substr(nameEnd + 1));
        std::string state;
        int parent = 0;
        if (rest >> state >> parent)
            children.emplace(parent, std::stoi(name));
    }
    return children;
}

long peakKilobytes(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return 0;
}

long peakKilobytesOfProcessTree()
{
    const auto children = childrenByParent();
    std::vector<int> tree{getpid()};
    long total = 0;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        total += peakKilobytes(tree[i]);
        auto [first, last] = children.equal_range(tree[i]);
        for (auto child = first; child != last; ++child)
            tree.push_back(child->second);
    }
    return total;
}

// The value of the script once it is something other than null: the script is
// evaluated again, one evaluation at a time, until then or until patience runs out.
std::optional<keelson::JSValue> pollPage(platform::WebView& view, const std::string& script,
                                         std::chrono::seconds patience)
{
    std::optional<keelson::JSValue> value;
    bool asking = false;
    platform::MainLoop::runUntil(
        [&] {
            if (!asking && !value) {
                asking = true;
                view.evaluateJavaScript(script, [&](const platform::ScriptResult& answer) {
                    asking = false;
                    if (!answer)
                        return;
                    auto parsed = keelson::parseJSON(*answer);
                    if (parsed && !parsed->isNull())
                        value = std::move(parsed).value();
                });
            }
            return value.has_value();
        },
        patience);
    platform::MainLoop::runUntil([&] { return !asking; }, patience);
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PACKAGE_DIR DATA_DIR ADDRESS\n", argv[0]);
        return 2;
    }
    auto shown = bench_support::showRuntime("com.tidewell.bench.enginemedia", argv[1], argv[2]);
    auto& view = *shown.controller->webView();

    auto address = keelson::writeJSON(keelson::JSValue(argv[3])).value_or("''");
    // The start page defines playFilm once it has loaded.
    auto started =
        pollPage(view, "typeof window.playFilm === 'function' ? (window.playFilm(" + address + "), true) : null",
                 std::chrono::seconds(60));
    auto result = started ? pollPage(view, "window.mediaResult || null", std::chrono::seconds(120)) : std::nullopt;
    const auto* object = result ? result->as<keelson::JSObject>() : nullptr;
    const auto* firstFrame = object ? object->find("firstFrameMs") : nullptr;
    if (!firstFrame || !firstFrame->numericValue()) {
        std::fprintf(stderr, "the page did not play %s: %s\n", argv[3],
                     result ? keelson::writeJSON(*result).value_or("?").c_str() : "no result");
        _exit(1);
    }
    std::printf("first-frame-ms %.1f\npeak-kb %ld\n", *firstFrame->numericValue(), peakKilobytesOfProcessTree());
    std::fflush(stdout);
    // The parent has its figures: no tear-down to wait for.
    _exit(0);
}
