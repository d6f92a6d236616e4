// A disk that fills while an update downloads. The device process runs with a
// file-size limit (its writes past it fail, EFBIG, as they fail with ENOSPC on a
// full disk; it needs no rights to set, unlike mounting a small file system) far
// below the size of the release, then again without it, as once the player has
// freed some room.

#include "tests/fault/DeviceUpdateRig.h"
#include "tests/support/KillableChild.h"

#include <gtest/gtest.h>

#include <string>

using namespace fault_testing;
using testing_support::KillableChild;

namespace {

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class FullDisk : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override { rig = std::make_unique<DeviceUpdateRig>(GetParam()); }
    std::unique_ptr<DeviceUpdateRig> rig;
};

TEST_P(FullDisk, TheTransferStopsAtOnceNothingIsInstalledAndTheUpdateCompletesOnceThereIsRoom)
{
    testing_support::TemporaryDirectory data;
    // Below one release file for a manifest; a fraction of the archive otherwise.
    const rlim_t room = GetParam().manifest ? 16 * 1024 : 1024 * 1024;
    const std::size_t served = rig->server->output().size();
    {
        KillableChild full(rig->device(data.path(), "update"), room);
        ASSERT_EQ(full.wait(), 0) << full.output();
        const std::string output = full.output();
        EXPECT_NE(output.find("device: done builtin"), std::string::npos) << output;
        EXPECT_NE(output.find("File too large"), std::string::npos) << "the write failure is reported\n" << output;
        if (GetParam().manifest) {
            // The fetches still in flight may finish; no new one starts.
            EXPECT_LT(countOf(rig->server->output().substr(served), "GET /bundles/1.0.1/files/"), releaseFiles / 2)
                << rig->server->output().substr(served);
        } else {
            EXPECT_EQ(output.find("Download complete, total received bytes"), std::string::npos)
                << "the whole archive was transferred to a full disk\n"
                << output;
            const fs::path partial = data.path() / "Documents" / "package.tmp";
            ASSERT_TRUE(fs::exists(partial)) << "what arrived is kept for the next download";
            EXPECT_GT(fs::file_size(partial), 0u);
            EXPECT_LE(fs::file_size(partial), room);
        }
    }
    const DeviceUpdateRig::Served afterFull = rig->show(data.path());
    EXPECT_EQ(afterFull.folder, rig->builtinFolder()) << "the player goes on with the bundle that ran";
    rig->expectWhole(afterFull, data.path(), "after the full disk");

    const std::size_t beforeRoom = rig->server->output().size();
    KillableChild roomy(rig->device(data.path(), "update"));
    ASSERT_EQ(roomy.wait(), 0) << roomy.output();
    EXPECT_NE(roomy.output().find("device: done 1.0.1"), std::string::npos) << roomy.output();
    if (!GetParam().manifest)
        EXPECT_EQ(countOf(rig->server->output().substr(beforeRoom), "GET /bundles/1.0.1/bundle.zip 206"), 1u)
            << "the transfer resumes where the full disk stopped it\n"
            << rig->server->output().substr(beforeRoom);
    rig->expectCompletedWithoutLeftovers(data.path(), "after room was freed");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullDisk, testing::Values(Kind{"Archive", false, true}, Kind{"Manifest", true, true}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

} // namespace
