// The update server's work for one update check — the device's record read, the
// publication taken, the channel chosen and its offer made — on a publish folder
// of 50 archive releases, with the publication read from the folder for every
// check (as the server did) against the one its cache keeps:
//
//   BM_Reference_ReadPerCheck/releases:50   PublishFolder::read() per check
//   BM_CachedPublication/releases:50        PublicationCache::current() per check
//
// items_per_second is update checks per second on one thread. tests/bench/ratio
// build/tests/bench/bench_UpdateCheckBench prints the ratio. HTTP is left out: it
// costs both the same.

#include "tests/bench/BenchMain.h"
#include "tests/support/TemporaryDirectory.h"
#include "tools/keelson-update-server/OfferRule.h"
#include "tools/keelson-update-server/PublicationCache.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

using namespace update_server;

constexpr int releaseCount = 50;

void writeFile(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// As keelson-bundle publishes encrypted archives: a release.json with the signed
// checksum and session key beside its bundle.zip, and one channel on "latest".
struct PublishedFolder {
    explicit PublishedFolder(int releases)
    {
        const std::string signature(344, 'S'); // a 2048-bit RSA signature in base64
        for (int release = 0; release < releases; ++release) {
            const std::string version = "1." + std::to_string(release) + ".0";
            const fs::path folder = directory.path() / "bundles" / version;
            writeFile(folder / "bundle.zip", std::string(4096, 'z'));
            writeFile(folder / "release.json",
                      R"({"archive":"bundle.zip","checksum":")" + signature + R"(","session_key":")" + signature + ":" +
                          signature + R"(","version":")" + version + "\"}\n");
        }
        writeFile(directory.path() / "channels.json",
                  R"({"channels":[{"allow_self_set":true,"id":"production","name":"production","public":true,)"
                  R"("version":"latest"}],"default":"production"})");
    }

    testing_support::TemporaryDirectory directory;
};

// The folder, read by the server's cache once. The server logs that read on
// standard output, where it would spoil the benchmark's JSON.
struct Fixture {
    Fixture() : published(releaseCount), folder(published.directory.path())
    {
        std::fflush(stdout);
        const int output = ::dup(STDOUT_FILENO);
        const int nowhere = ::open("/dev/null", O_WRONLY);
        ::dup2(nowhere, STDOUT_FILENO);
        cache = std::make_unique<PublicationCache>(folder);
        std::fflush(stdout);
        ::dup2(output, STDOUT_FILENO);
        ::close(nowhere);
        ::close(output);
    }

    PublishedFolder published;
    PublishFolder folder;
    std::unique_ptr<PublicationCache> cache;
};

Fixture& fixture()
{
    static Fixture shared;
    return shared;
}

const std::string deviceBody =
    R"({"platform":"ios","device_id":"5b1e9c02-7d3a-4f1e-9a2b-00aa11bb22cc","app_id":"com.example.tide",)"
    R"("custom_id":"player-7","version_build":"1.1.0","version_code":"417","version_os":"12",)"
    R"("version_name":"1.3.0","plugin_version":"7.27.4","is_emulator":false,"is_prod":true,"defaultChannel":""})";

// One check; the offered version, so that nothing is left out as unused.
template <typename Publish>
std::string updateCheck(const Publish& publish)
{
    const DeviceRecord device = parseDeviceRecord(deviceBody).value();
    const auto read = publish();
    const Publication& publication = read->value();
    const ChannelChoice choice = chooseChannel(publication, std::nullopt, device.defaultChannel);
    const Offer offer = offerFor(publication, *choice.channel, device, {});
    return std::get<const Release*>(offer)->version;
}

void BM_Reference_ReadPerCheck(benchmark::State& state)
{
    PublishFolder& folder = fixture().folder;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            updateCheck([&] { return std::make_shared<const PublicationCache::Read>(folder.read()); }));
    state.SetItemsProcessed(state.iterations());
}

void BM_CachedPublication(benchmark::State& state)
{
    PublicationCache& cache = *fixture().cache;
    for (auto _ : state)
        benchmark::DoNotOptimize(updateCheck([&] { return cache.current(); }));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    bench_support::withFixedIterations(
        benchmark::RegisterBenchmark("BM_Reference_ReadPerCheck", BM_Reference_ReadPerCheck)
            ->ArgName("releases")
            ->Arg(releaseCount));
    bench_support::withFixedIterations(benchmark::RegisterBenchmark("BM_CachedPublication", BM_CachedPublication)
                                           ->ArgName("releases")
                                           ->Arg(releaseCount));
    return bench_support::runRegisteredBenchmarks(argc, argv);
}
