#pragma once

// A device and its update server for tests that break a live update on purpose:
// version 1.0.1 of a game (incompressible files, so each phase of an update takes
// its share of the time) published with keelson-bundle as a signed, encrypted
// archive or as a manifest, served by the reference update server, and an app
// package whose updater asks that server. The device is UpdaterDevice.cpp, run
// as its own process over a data container of the test's; what a fresh process
// serves and what is left on disk are checked against the published files.

#include "Platform/App/AppPackage.h"
#include "Platform/Store/UserDefaults.h"
#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "tests/support/KeelsonUpdateServerProcess.h"
#include "tests/support/KillableChild.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestZip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fault_testing {

namespace fs = std::filesystem;
using testing_support::readFileText;

inline const std::string appId = "com.tidewell.test.faults";
constexpr int releaseFiles = 160;
constexpr std::size_t releaseFileSize = 24 * 1024;

inline void writeFileText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    testing_support::writeFileText(file, text);
}

using FileMap = std::map<std::string, std::string>; // relative path → bytes

inline FileMap filesUnder(const fs::path& folder)
{
    FileMap files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file())
            files[fs::relative(it->path(), folder).string()] = readFileText(it->path());
    return files;
}

struct Kind {
    const char* name;
    bool manifest;
    bool direct;
};

// Test names show the kind, not its bytes.
inline void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

class DeviceUpdateRig {
public:
    // Publishes 1.0.1 of the kind and writes the app package; failures are test failures.
    explicit DeviceUpdateRig(Kind kind) : kind_(kind)
    {
        platform::AppPackage::configure(resources().parent_path());
        requireTool({"keygen", "--out", (work.path() / "keys").string()});
        writeRelease();
        fs::create_directories(publish());
        server = std::make_unique<testing_support::KeelsonUpdateServerProcess>(
            std::vector<std::string>{"--publish", publish().string(), "--app-id", appId, "--rate-limit", "0"});
        if (kind_.manifest)
            requireTool({"manifest", game().string(), "--version", "1.0.1", "--base-url", server->baseUrl(),
                         "--publish", publish().string()});
        else
            requireTool({"pack", game().string(), "--version", "1.0.1", "--key",
                         (work.path() / "keys/private.pem").string(), "--publish", publish().string()});
        if (!server->waitForPublication(publish()))
            throw std::runtime_error("the server did not read the release: " + server->output());
        writePackage();
    }

    // Runs keelson-bundle; a failure ends the test's set-up.
    static void requireTool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), KEELSON_BUNDLE_PROGRAM);
        const testing_support::ProgramRun run = testing_support::runProgram(arguments);
        if (run.exitStatus != 0)
            throw std::runtime_error("keelson-bundle " + arguments[1] + " failed: " + run.err);
    }

    fs::path game() const { return work.path() / "game"; }
    fs::path publish() const { return work.path() / "publish"; }
    fs::path resources() const { return work.path() / "package" / "Resources"; }
    fs::path builtinFolder() const { return resources() / "public"; }

    // Incompressible files, so each phase takes its share of the run.
    void writeRelease()
    {
        std::mt19937_64 random(20261221);
        writeFileText(game() / "index.html", "release 1.0.1\n<!doctype html><title>1.0.1</title>");
        for (int file = 0; file < releaseFiles; ++file) {
            std::string bytes(releaseFileSize, '\0');
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            writeFileText(game() / "assets" / ("part" + std::to_string(file) + ".bin"), bytes);
        }
        release = filesUnder(game());
    }

    void writePackage()
    {
        writeFileText(builtinFolder() / "index.html", "builtin\n<!doctype html><title>builtin</title>");
        writeFileText(resources() / "Info.json",
                      R"({"CFBundleIdentifier": ")" + appId +
                          R"(", "CFBundleVersion": "1", "CFBundleShortVersionString": "1.0.0"})");
        std::string key;
        if (!kind_.manifest) {
            // The key as one JSON string: its line breaks escaped.
            for (char c : readFileText(work.path() / "keys/public.pem"))
                key += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        const std::string base = server->baseUrl();
        writeFileText(resources() / "keelson.config.json",
                      R"({"appId": ")" + appId + R"(", "webDir": "public", "packageClassList": ["KeelsonUpdaterPlugin"],
                          "plugins": {"KeelsonUpdater": {"autoUpdate": true, "appReadyTimeout": 60000,
                          "updateUrl": ")" +
                          base + R"(/updates", "statsUrl": ")" + base + R"(/stats", "channelUrl": ")" + base +
                          R"(/channel_self", "directUpdate": )" + (kind_.direct ? "\"always\"" : "false") +
                          R"(, "publicKey": ")" + key + R"("}}})");
        builtin = filesUnder(builtinFolder());
    }

    std::vector<std::string> device(const fs::path& data, const std::string& mode) const
    {
        return {UPDATER_DEVICE_PROGRAM, "--package", resources().parent_path().string(), "--data", data.string(), mode};
    }

    // What a fresh process serves: the folder and the first line of its page.
    struct Served {
        fs::path folder;
        std::string page;
    };
    Served show(const fs::path& data) const
    {
        const testing_support::ProgramRun run = testing_support::runProgram(device(data, "show"));
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        Served served;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("device: serves "))
                served.folder = line.substr(15);
            else if (line.starts_with("device: page "))
                served.page = line.substr(13);
        }
        return served;
    }

    static fs::path bundleRoot(const fs::path& data)
    {
        return data / "Library" / tidewell::TidewellUpdater::bundleDirectory;
    }

    // Builtin or the new release, and every file of it as published.
    void expectWhole(const Served& served, const fs::path& data, const std::string& after) const
    {
        if (served.folder == builtinFolder()) {
            EXPECT_EQ(served.page, "builtin") << after;
            EXPECT_TRUE(filesUnder(served.folder) == builtin) << after;
            return;
        }
        EXPECT_EQ(served.folder.parent_path(), bundleRoot(data)) << after << ": serves " << served.folder;
        EXPECT_EQ(served.page, "release 1.0.1") << after;
        EXPECT_TRUE(filesUnder(served.folder) == release) << after << ": " << served.folder << " is not whole";
    }

    // After a completed update: the release runs, and only what it needs is on disk.
    void expectCompletedWithoutLeftovers(const fs::path& data, const std::string& after) const
    {
        const Served served = show(data);
        EXPECT_EQ(served.page, "release 1.0.1") << after;
        expectWhole(served, data, after);
        std::vector<std::string> bundles;
        for (const auto& entry : fs::directory_iterator(bundleRoot(data)))
            bundles.push_back(entry.path().filename().string());
        EXPECT_EQ(bundles, std::vector<std::string>{served.folder.filename().string()}) << after;
        const fs::path staging = data / "Library" / "NoCloud" / "tidewell_staging";
        EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging)) << after << ": staging left";
        std::vector<std::string> documents;
        if (fs::exists(data / "Documents"))
            for (const auto& entry : fs::directory_iterator(data / "Documents"))
                documents.push_back(entry.path().filename().string());
        EXPECT_EQ(documents, std::vector<std::string>{}) << after << ": archives or resume files left";

        platform::UserDefaults defaults(data / "Library" / "Preferences" / (appId + ".json"));
        tidewell::TidewellUpdater core(std::make_shared<tidewell::Logger>("powercut"), defaults, data / "Library");
        for (const tidewell::BundleInfo& record : core.list(true))
            EXPECT_TRUE(record.getId() == served.folder.filename().string())
                << after << ": a record of nothing is left: " << record.toString();
    }

    Kind kind_;
    testing_support::TemporaryDirectory work;
    std::unique_ptr<testing_support::KeelsonUpdateServerProcess> server;
    FileMap release;
    FileMap builtin;
};

} // namespace fault_testing
