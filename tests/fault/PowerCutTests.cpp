// Power cuts during a live update. A device process (UpdaterDevice.cpp) runs a real
// update against the reference update server, publishing made with keelson-bundle,
// and is killed with SIGKILL at random moments spread over every phase of the
// update: the check, the transfer, decryption, unpacking, the record writes, the
// switch and the page's ready signal. After each kill, a fresh process on the same
// data container must serve a whole bundle (builtin, or the new release with every
// file as published), and one more run must complete the update and leave nothing
// behind. Archives (signed and encrypted) and manifests, installed at once or at the
// next background, 30 kill points each.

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

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::KillableChild;
using testing_support::readFileText;

namespace {

const std::string appId = "com.tidewell.test.powercut";
constexpr int killPoints = 30;
constexpr int releaseFiles = 160;
constexpr std::size_t releaseFileSize = 24 * 1024;

// The phases of an update run, each named by the log line that begins it, in order.
struct Phase {
    const char* name;
    const char* beginsWith;
};
const std::vector<Phase> phases = {
    {"start", ""},
    {"check", "Check for update via"},
    {"transfer", "New bundle: "},
    {"decrypt and checksum", "Download complete, total received bytes"},
    {"unpack", "Downloading: 80% (unzipping)"},
    {"record", "Downloading: 90% (wrapping up)"},
    {"manifest record", "downloadManifest done"},
    {"switch", "Reloading "},
    {"ready signal", "Current bundle loaded successfully"},
    {"end", "device: done"},
};

std::string phaseOf(const std::vector<KillableChild::Line>& lines)
{
    std::string phase = phases.front().name;
    for (const KillableChild::Line& line : lines)
        for (const Phase& candidate : phases)
            if (*candidate.beginsWith && line.text.find(candidate.beginsWith) != std::string::npos)
                phase = candidate.name;
    return phase;
}

void writeFileText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    testing_support::writeFileText(file, text);
}

using FileMap = std::map<std::string, std::string>; // relative path → bytes

FileMap filesUnder(const fs::path& folder)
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

class PowerCut : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        platform::AppPackage::configure(resources().parent_path());
        ASSERT_TRUE(bundleTool({"keygen", "--out", (work.path() / "keys").string()}));
        writeRelease();
        fs::create_directories(publish());
        server = std::make_unique<testing_support::KeelsonUpdateServerProcess>(
            std::vector<std::string>{"--publish", publish().string(), "--app-id", appId, "--rate-limit", "0"});
        if (GetParam().manifest)
            ASSERT_TRUE(bundleTool({"manifest", game().string(), "--version", "1.0.1", "--base-url", server->baseUrl(),
                                    "--publish", publish().string()}));
        else
            ASSERT_TRUE(bundleTool({"pack", game().string(), "--version", "1.0.1", "--key",
                                    (work.path() / "keys/private.pem").string(), "--publish", publish().string()}));
        writePackage();
    }

    static bool bundleTool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), KEELSON_BUNDLE_PROGRAM);
        const testing_support::ProgramRun run = testing_support::runProgram(arguments);
        EXPECT_EQ(run.exitStatus, 0) << arguments[1] << ": " << run.err;
        return run.exitStatus == 0;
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
        if (!GetParam().manifest) {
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
                          R"(/channel_self", "directUpdate": )" + (GetParam().direct ? "\"always\"" : "false") +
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

    // Lines and their times of one uninterrupted run, to spread the kills over.
    std::vector<std::pair<KillableChild::Clock::duration, const Phase*>> calibrate()
    {
        testing_support::TemporaryDirectory data;
        KillableChild run(device(data.path(), "update"));
        EXPECT_EQ(run.wait(), 0) << run.output();
        std::vector<std::pair<KillableChild::Clock::duration, const Phase*>> starts{{{}, &phases.front()}};
        for (const Phase& phase : phases)
            for (const KillableChild::Line& line : run.lines())
                if (*phase.beginsWith && line.text.find(phase.beginsWith) != std::string::npos) {
                    starts.emplace_back(line.at, &phase);
                    break;
                }
        std::sort(starts.begin(), starts.end());
        EXPECT_EQ(starts.back().second->name, std::string("end")) << run.output();
        return starts;
    }

    testing_support::TemporaryDirectory work;
    std::unique_ptr<testing_support::KeelsonUpdateServerProcess> server;
    FileMap release;
    FileMap builtin;
};

TEST_P(PowerCut, AKillAtAnyMomentLeavesAWholeBundleAndTheNextRunCompletesTheUpdate)
{
    const auto starts = calibrate();
    ASSERT_GE(starts.size(), 4u);
    std::mt19937 random(std::random_device{}());
    std::map<std::string, int> killsByPhase;
    std::map<std::string, int> servedAfterKill;

    int attempts = 0;
    for (int point = 0; point < killPoints && attempts < 4 * killPoints; ++attempts) {
        // A phase of the calibrated run at random, then a moment inside it, counted
        // from the line that begins the phase in this run.
        std::uniform_int_distribution<std::size_t> pickPhase(0, starts.size() - 2);
        const std::size_t phase = pickPhase(random);
        const auto length =
            std::chrono::duration_cast<std::chrono::microseconds>(starts[phase + 1].first - starts[phase].first);
        const auto moment = std::chrono::microseconds(
            std::uniform_int_distribution<long long>(0, std::max<long long>(length.count(), 1))(random));

        testing_support::TemporaryDirectory data;
        std::string killedIn;
        {
            KillableChild run(device(data.path(), "update"));
            const bool reached = phase == 0 || run.waitForLine(starts[phase].second->beginsWith, 30s);
            if (!reached || run.exitedWithin(moment))
                continue; // the run ended before the moment: not a power cut
            run.kill();
            run.wait();
            killedIn = phaseOf(run.lines());
            ++killsByPhase[killedIn];
        }
        ++point;
        const std::string after =
            "kill point " + std::to_string(point) + " at " + std::to_string(moment.count()) + " us (" + killedIn + ")";

        const Served served = show(data.path());
        expectWhole(served, data.path(), after);
        ++servedAfterKill[served.page];

        KillableChild complete(device(data.path(), "update"));
        ASSERT_EQ(complete.wait(), 0) << after << "\n" << complete.output();
        EXPECT_NE(complete.output().find("device: done 1.0.1"), std::string::npos) << after << complete.output();
        expectCompletedWithoutLeftovers(data.path(), after);
        if (HasFailure())
            break;
    }

    std::string report = std::string(GetParam().name) + ": " + std::to_string(killPoints) + " kill points;";
    for (const auto& [phase, count] : killsByPhase)
        report += " " + phase + " " + std::to_string(count);
    report += "; served after the kill:";
    for (const auto& [page, count] : servedAfterKill)
        report += " \"" + page + "\" " + std::to_string(count);
    std::printf("%s\n", report.c_str());
    RecordProperty("killPoints", report);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PowerCut,
                         testing::Values(Kind{"ArchiveDirect", false, true}, Kind{"ArchiveQueued", false, false},
                                         Kind{"ManifestDirect", true, true}, Kind{"ManifestQueued", true, false}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

} // namespace
