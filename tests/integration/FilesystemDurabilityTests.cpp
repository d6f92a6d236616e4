// The Filesystem plugin's files on a real file system under load and failure: a
// 64 MB save that goes through the bridge and back byte for byte, and a writer that
// dies in the middle of replacing a file, which must leave the old file whole.

#include "Keelson/Plugins/Filesystem/ConfinedFolder.h"
#include "Keelson/Plugins/Filesystem/FileContents.h"
#include "Platform/Text/Base64.h"
#include "tests/support/FilesystemPage.h"
#include "tests/support/Noise.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace keelson;
using testing_support::FilesystemPage;

namespace fs = std::filesystem;

namespace {

std::string base64Of(const std::string& bytes)
{
    return platform::Base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(FilesystemDurability, A64MegabyteFileRoundTripsThroughTheBridge)
{
    FilesystemPage page;
    const std::string bytes = testing_support::noise(64u << 20);
    const std::string encoded = base64Of(bytes);

    auto written = page.call(
        "writeFile", R"({"directory": "Data", "path": "world/map.bin", "recursive": true, "data": ")" + encoded + "\"}",
        testing_support::patience);
    ASSERT_TRUE(written.success) << written.text("message");
    EXPECT_EQ(fs::file_size(page.folder("Data") / "world/map.bin"), bytes.size());
    EXPECT_TRUE(FilesystemPage::contentsOf(page.folder("Data") / "world/map.bin") == bytes);

    auto read = page.call("readFile", R"({"directory": "Data", "path": "world/map.bin"})", testing_support::patience);
    ASSERT_TRUE(read.success) << read.text("message");
    EXPECT_TRUE(read.text("data") == encoded) << "the same base64 text comes back";
}

// The writer is killed by the kernel the moment its temporary file passes a size
// limit (SIGXFSZ), half-way through the new contents.
TEST(FilesystemDurability, AWriterKilledMidWriteLeavesTheOldFileWhole)
{
    testing_support::TemporaryDirectory documents;
    const std::string oldSave = "the old save, whole";
    FilesystemPage::write(documents.path() / "save.bin", oldSave);
    const std::string newSave = base64Of(testing_support::noise(8u << 20));
    constexpr rlim_t killedPast = 1u << 20;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const rlimit limit{killedPast, killedPast};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
        ConfinedFolder folder(documents.path());
        auto result = folder.replaceFile("save.bin", false, [&](int descriptor) {
            return writeDecoded(descriptor, newSave, FileEncoding::base64, "save.bin");
        });
        ::_exit(result ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer died mid-write, status " << status;

    EXPECT_EQ(FilesystemPage::contentsOf(documents.path() / "save.bin"), oldSave);
    std::size_t partial = 0;
    for (const auto& entry : fs::directory_iterator(documents.path()))
        if (entry.path().filename() != "save.bin")
            partial = entry.file_size();
    EXPECT_EQ(partial, killedPast) << "the new contents went to a temporary file beside it";
}

} // namespace
