// Power cuts during a live update. A device process (UpdaterDevice.cpp) runs a real
// update against the reference update server, publishing made with keelson-bundle,
// and is killed with SIGKILL at random moments spread over every phase of the
// update: the check, the transfer, decryption, unpacking, the record writes, the
// switch and the page's ready signal. After each kill, a fresh process on the same
// data container must serve a whole bundle (builtin, or the new release with every
// file as published), and one more run must complete the update and leave nothing
// behind. Archives (signed and encrypted) and manifests, installed at once or at the
// next background, 30 kill points each.

#include "tests/fault/DeviceUpdateRig.h"
#include "tests/support/KillableChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace fault_testing;
using namespace std::chrono_literals;
using testing_support::KillableChild;

namespace {

constexpr int killPoints = 30;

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

class PowerCut : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override { rig = std::make_unique<DeviceUpdateRig>(GetParam()); }

    // Lines and their times of one uninterrupted run, to spread the kills over.
    std::vector<std::pair<KillableChild::Clock::duration, const Phase*>> calibrate()
    {
        testing_support::TemporaryDirectory data;
        KillableChild run(rig->device(data.path(), "update"));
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

    std::unique_ptr<DeviceUpdateRig> rig;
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
            KillableChild run(rig->device(data.path(), "update"));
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

        const DeviceUpdateRig::Served served = rig->show(data.path());
        rig->expectWhole(served, data.path(), after);
        ++servedAfterKill[served.page];

        KillableChild complete(rig->device(data.path(), "update"));
        ASSERT_EQ(complete.wait(), 0) << after << "\n" << complete.output();
        EXPECT_NE(complete.output().find("device: done 1.0.1"), std::string::npos) << after << complete.output();
        rig->expectCompletedWithoutLeftovers(data.path(), after);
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
