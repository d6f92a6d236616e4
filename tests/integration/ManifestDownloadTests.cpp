// Manifest downloads against a loopback file server: fetched, Brotli and encrypted
// files, reuse of builtin and cached files, failing files and unsafe entries, a
// full disk, and whether a built bundle still holds its manifest whole.

#include "Platform/Net/UrlError.h"
#include "TidewellKeelsonUpdater/Core/CustomError.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Core/UpdaterError.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/ManifestServer.h"
#include "tests/support/OffMainCall.h"
#include "tests/support/TestZip.h"
#include "tests/support/UpdateServerKey.h"
#include "tests/support/UpdaterTestbed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/mount.h>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;
using testing_support::brotliCompressed;
using testing_support::ManifestServer;
using testing_support::OffMainCall;
using testing_support::readFileText;
using testing_support::sha256Hex;
using Statistic = testing_support::RecordingStatisticsSender::Statistic;
using tidewell::BundleInfo;
using tidewell::BundleStatus;
using tidewell::ManifestEntry;
using tidewell::UpdaterError;

namespace {

// Script-like text long enough to fill several 64 KiB output buffers.
std::string script(std::size_t lines)
{
    std::string text;
    for (std::size_t line = 0; line < lines; ++line)
        text += "function handler" + std::to_string(line) + "(event) { return event.detail * " +
            std::to_string(line % 97) + "; }\n";
    return text;
}

// The text comes from a throwaway BundleInfo, so the tests compare a record's status with what
// BundleInfo itself makes of the enum value.
std::string statusText(BundleStatus status) { return BundleInfo("any", "", status, "", "").getStatus(); }

// A folder that was never created counts as empty. The existence test has to come first, because
// fs::is_empty throws for a missing path.
bool holdsNothing(const fs::path& folder) { return !fs::exists(folder) || fs::is_empty(folder); }

// Regular files at any depth, by their path relative to the folder. Empty directories do not show,
// the order is unspecified, and a missing folder throws, so callers compare without order and
// check for absence in another way.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(fs::relative(entry.path(), folder).string());
    return names;
}

class ManifestDownloadTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(builtinFolder());
        bed.updater.setBuiltinWebFolder(builtinFolder());
        // The fields are read, changed and written back, so that those not set here, such as
        // versionOs, keep their values. The expected User-Agent is put together from all three.
        auto fields = bed.updater.serverFields();
        fields.appId = "com.example.game";
        fields.pluginVersion = "7.1.0";
        bed.updater.setServerFields(fields);
        server.start();
    }

    fs::path builtinFolder() const { return bed.folder.path() / "package" / "public"; }
    fs::path bundleFolder(const std::string& id) const { return bed.updater.bundleRoot() / id; }

    // The entry of a file whose stored form is `content`, served at /files/<name>
    // as `served` (the content itself unless given).
    ManifestEntry serve(const std::string& name, const std::string& content,
                        std::optional<ManifestServer::File> served = std::nullopt)
    {
        // The hash is taken of `content`, not of the bytes sent. A ".br" entry therefore carries
        // the hash of its decompressed text, and a test gets a checksum failure by serving other
        // bytes than it hashed.
        server.serve("/files/" + name, served.value_or(ManifestServer::File{content}));
        return ManifestEntry{name, sha256Hex(content), server.url("/files/" + name)};
    }

    // Runs the download on a worker thread; what it printed goes to `printed`.
    std::unique_ptr<OffMainCall<BundleInfo>> download(const std::vector<ManifestEntry>& manifest,
                                                      const std::string& sessionKey = "")
    {
        // The capture starts before the call and is taken only after finish(), so `printed` holds
        // the output of the whole download. The lambda copies its arguments, which may be
        // temporaries of the caller.
        testing_support::CapturedStdout output;
        auto call = std::make_unique<OffMainCall<BundleInfo>>(
            [this, manifest, sessionKey] { return bed.updater.downloadManifest(manifest, "1.0.0", sessionKey); });
        call->finish();
        printed = output.take();
        return call;
    }

    // The error a failed download threw, and its single ERROR record.
    platform::Error failureOf(const OffMainCall<BundleInfo>& call) const
    {
        // Exactly one record is expected, so a test that runs several downloads has to remove the
        // earlier records before each. If no UpdaterError was thrown, an empty error comes back
        // and the caller's comparisons fail on it.
        auto records = bed.updater.list(true);
        EXPECT_EQ(records.size(), 1u);
        if (!records.empty()) {
            EXPECT_EQ(records.front().getStatus(), statusText(BundleStatus::ERROR));
        }
        auto failure = call.failure<UpdaterError>();
        return failure ? failure->error() : platform::Error{};
    }
    std::string onlyBundleId() const
    {
        // This takes the first record, so the id is only meaningful while a test has a single one.
        auto records = bed.updater.list(true);
        return records.empty() ? "" : records.front().getId();
    }
    // A failed download leaves neither its bundle folder nor its staging folder.
    void expectNothingBuilt() const
    {
        EXPECT_FALSE(fs::exists(bundleFolder(onlyBundleId())));
        EXPECT_TRUE(holdsNothing(bed.updater.stagingRoot()));
    }

    // The server stops after the updater has closed its keep-alive connections.
    ManifestServer server;
    testing_support::UpdaterTestbed bed;
    std::string printed;
};

TEST_F(ManifestDownloadTest, FetchedFilesAreStoredCheckedAndCachedWithExactProgress)
{
    const std::string app = script(5000);
    // Makes sure that the decompressed text cannot fit into three output buffers, so the decoder
    // has to go on across several of them.
    ASSERT_GT(app.size(), 3u * 65536);
    const platform::Bytes noise = testing_support::randomBytes(30000);
    const std::string image(noise.begin(), noise.end());
    std::vector<ManifestEntry> manifest{
        serve("index.html", "<html>game</html>"),
        serve("js/app.js.br", app, ManifestServer::File{brotliCompressed(app)}),
        ManifestEntry{"skipped.txt", sha256Hex("x"), std::nullopt},
        serve("img/deep/sprite.bin", image),
    };

    auto call = download(manifest);

    ASSERT_TRUE(call->result());
    const BundleInfo& bundle = *call->result();
    const std::string& id = bundle.getId();
    EXPECT_EQ(bundle.getVersionName(), "1.0.0");
    EXPECT_EQ(bundle.getStatus(), statusText(BundleStatus::PENDING));
    EXPECT_EQ(bundle.getChecksum(), "");
    // The stored record has to agree with the BundleInfo the call returned.
    EXPECT_EQ(bed.updater.getBundleInfo(id).getStatus(), statusText(BundleStatus::PENDING));
    EXPECT_EQ(readFileText(bundleFolder(id) / "index.html"), "<html>game</html>");
    EXPECT_EQ(readFileText(bundleFolder(id) / "js" / "app.js"), app);
    EXPECT_EQ(readFileText(bundleFolder(id) / "img" / "deep" / "sprite.bin"), image);
    // The bundle gets js/app.js without the ".br", while the cache keeps the suffix in its file
    // name. The entry without a URL leaves no file at all.
    EXPECT_THAT(namesIn(bundleFolder(id)), UnorderedElementsAre("index.html", "js/app.js", "img/deep/sprite.bin"));
    // Cached as stored, named by hash and the entry's last path component.
    const fs::path cache = bed.updater.cacheFolder();
    EXPECT_EQ(cache, bed.libraryDir() / "Caches" / "tidewell_downloads");
    // Under a name ending in ".br" the cache holds the decompressed text, which is what the hash
    // in the name belongs to.
    EXPECT_EQ(readFileText(cache / (sha256Hex(app) + "_app.js.br")), app);
    EXPECT_THAT(namesIn(cache),
                UnorderedElementsAre(sha256Hex("<html>game</html>") + "_index.html", sha256Hex(app) + "_app.js.br",
                                     sha256Hex(image) + "_sprite.bin"));

    // Four entries: each of the three fetched files moves 10 + 60 % of a quarter.
    EXPECT_EQ(bed.percents(),
              (std::vector<std::pair<int, bool>>{{0, true}, {25, false}, {40, false}, {55, false}, {100, false}}));
    EXPECT_TRUE(holdsNothing(bed.updater.stagingRoot()));
    EXPECT_EQ(bed.statistics->sent(),
              (std::vector<Statistic>{{"download_manifest_start", "1.0.0"}, {"download_manifest_complete", "1.0.0"}}));
    EXPECT_THAT(server.requestedPaths(),
                UnorderedElementsAre("/files/index.html", "/files/js/app.js.br", "/files/img/deep/sprite.bin"));
    for (const auto& userAgent : server.userAgents())
        EXPECT_EQ(userAgent, "KeelsonUpdater/7.1.0 (com.example.game) ios/" + bed.updater.serverFields().versionOs);
    EXPECT_THAT(printed, HasSubstr("downloadManifest start " + id));
    EXPECT_THAT(printed, HasSubstr("downloadManifest " + id + " index.html downloaded, and cached"));
    EXPECT_THAT(printed, HasSubstr("downloadManifest " + id + " js/app.js.br downloaded, decompressed, and cached"));
    EXPECT_THAT(printed, HasSubstr("downloadManifest done " + id));
}

// The updater keeps 24 fetches in flight: each must have a connection to go out on
// at once rather than wait behind another file's answer.
TEST_F(ManifestDownloadTest, TwentyFourFilesAreOnTheWireAtOnce)
{
    // More files than may be in flight, so that the updater's limit and not the length of the
    // manifest decides how many run at once.
    std::vector<ManifestEntry> manifest;
    for (int index = 0; index < 40; ++index)
        manifest.push_back(serve("levels/level" + std::to_string(index) + ".json", "level " + std::to_string(index)));
    server.holdAnswersUntilConcurrent(24);

    auto call = download(manifest);

    ASSERT_TRUE(call->result());
    // A lower number would mean that a fetch waited for a connection, a higher one that the limit
    // was passed.
    EXPECT_EQ(server.mostAnswersAtOnce(), 24u);
    EXPECT_EQ(namesIn(bundleFolder(call->result()->getId())).size(), manifest.size());
    // The last of the 40 entries, so files beyond the first 24 were fetched and stored as well.
    EXPECT_EQ(readFileText(bundleFolder(call->result()->getId()) / "levels" / "level39.json"), "level 39");
}

TEST_F(ManifestDownloadTest, AFileWhoseHashDiffersFailsTheBundleAndLeavesNoFolder)
{
    // The entry requires the hash of level 1, but the server sends level 2.
    ManifestEntry wrong = serve("data.json", "{\"level\": 1}", ManifestServer::File{"{\"level\": 2}"});
    std::vector<ManifestEntry> manifest{serve("index.html", "<html>game</html>"), wrong};

    auto call = download(manifest);

    platform::Error error = failureOf(*call);
    EXPECT_EQ(error.domain, "ChecksumError");
    EXPECT_EQ(error.code, 1);
    // The computed hash comes first and the required one second. The statistic below names the
    // file after the version, and no completion is sent.
    EXPECT_EQ(error.message,
              "Computed checksum is not equal to required checksum (" + sha256Hex("{\"level\": 2}") +
                  " != " + *wrong.file_hash + ") for file data.json at url " + *wrong.download_url);
    EXPECT_EQ(bed.statistics->sent(),
              (std::vector<Statistic>{{"download_manifest_start", "1.0.0"},
                                      {"download_manifest_checksum_fail", "1.0.0:data.json"}}));
    expectNothingBuilt();
    // The good file stays cached for the next try.
    EXPECT_THAT(namesIn(bed.updater.cacheFolder()), ElementsAre(sha256Hex("<html>game</html>") + "_index.html"));
    EXPECT_THAT(printed, HasSubstr("downloadManifest " + onlyBundleId() + " data.json error: " + error.message));
    EXPECT_THAT(printed, Not(HasSubstr("downloadManifest done")));
}

TEST_F(ManifestDownloadTest, ABrotliFileIsCachedDecompressedAndTheNextBundleCopiesItFromTheCache)
{
    const std::string app = script(300);
    ManifestEntry entry = serve("js/app.js.br", app, ManifestServer::File{brotliCompressed(app)});
    auto first = download({entry});
    ASSERT_TRUE(first->result());

    // From here on the server would answer 410, so the second download can succeed only without
    // asking it.
    server.serve("/files/js/app.js.br", {"gone", 410});
    auto second = download({entry});

    ASSERT_TRUE(second->result());
    const std::string& id = second->result()->getId();
    EXPECT_EQ(second->result()->getStatus(), statusText(BundleStatus::PENDING));
    EXPECT_EQ(readFileText(bundleFolder(id) / "js" / "app.js"), app);
    EXPECT_FALSE(fs::exists(bundleFolder(id) / "js" / "app.js.br"));
    // The list covers both downloads, so this single request is the first bundle's.
    EXPECT_THAT(server.requestedPaths(), ElementsAre("/files/js/app.js.br"));
    EXPECT_THAT(printed, HasSubstr("downloadManifest js/app.js.br copy from cache " + id));
}

TEST_F(ManifestDownloadTest, EmptyAndStoredBrotliFilesAreTakenAsTheyAreAndABrokenOneFailsTheBundle)
{
    ManifestEntry broken = serve("js/broken.js.br", "let x;", ManifestServer::File{"not brotli at all"});

    // One file that decodes next to one that does not: the good one cannot save the bundle, as
    // expectNothingBuilt shows below.
    auto failed = download(
        {serve("five.txt.br", "hello", ManifestServer::File{std::string("\x0b\x02\x80hello\x03", 9)}), broken});

    platform::Error error = failureOf(*failed);
    EXPECT_EQ(error.domain, "BrotliDecompressionError");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message,
              "Failed to decompress Brotli data for file js/broken.js.br at url " + *broken.download_url);
    // The statistic names the file without its ".br", while the error message keeps the name as
    // the manifest gives it.
    EXPECT_EQ(bed.statistics->sent(),
              (std::vector<Statistic>{{"download_manifest_start", "1.0.0"},
                                      {"download_manifest_brotli_fail", "1.0.0:js/broken.js"}}));
    EXPECT_THAT(printed, HasSubstr("Error: Brotli process failed for js/broken.js.br. Status: "));
    expectNothingBuilt();

    // The explicit lengths matter: the bytes of empty.txt.br contain a NUL, and a string made from
    // the bare literal would end there. empty.txt.br and nothing.txt.br share the hash of the
    // empty text, but their names keep their cache files apart.
    auto whole = download({
        serve("empty.txt.br", "", ManifestServer::File{std::string("\x1b\x00\x06", 3)}),
        serve("nothing.txt.br", "", ManifestServer::File{""}),
        serve("five.txt.br", "hello", ManifestServer::File{std::string("\x0b\x02\x80hello\x03", 9)}),
    });

    ASSERT_TRUE(whole->result());
    const fs::path folder = bundleFolder(whole->result()->getId());
    EXPECT_THAT(namesIn(folder), UnorderedElementsAre("empty.txt", "nothing.txt", "five.txt"));
    EXPECT_EQ(fs::file_size(folder / "empty.txt"), 0u);
    // A body of no bytes at all is accepted as an empty file, although its name ends in ".br".
    EXPECT_EQ(fs::file_size(folder / "nothing.txt"), 0u);
    EXPECT_EQ(readFileText(folder / "five.txt"), "hello");
}

TEST_F(ManifestDownloadTest, AManifestWhollyInTheBuiltinBundleFetchesNothing)
{
    // Both files lie in the builtin folder under the names the manifest uses and with the content
    // it hashes. Nothing is served at their URLs, so a fetch could not produce them.
    testing_support::writeFileText(builtinFolder() / "index.html", "<html>builtin</html>");
    fs::create_directories(builtinFolder() / "js");
    testing_support::writeFileText(builtinFolder() / "js" / "app.js", "let app;");
    std::vector<ManifestEntry> manifest{
        {"index.html", sha256Hex("<html>builtin</html>"), server.url("/files/index.html")},
        {"js/app.js", sha256Hex("let app;"), server.url("/files/js/app.js")},
    };

    auto call = download(manifest);

    ASSERT_TRUE(call->result());
    const std::string& id = call->result()->getId();
    EXPECT_EQ(call->result()->getStatus(), statusText(BundleStatus::PENDING));
    EXPECT_THAT(server.requestedPaths(), IsEmpty());
    EXPECT_EQ(readFileText(bundleFolder(id) / "js" / "app.js"), "let app;");
    EXPECT_EQ(readFileText(bundleFolder(id) / "index.html"), "<html>builtin</html>");
    EXPECT_THAT(printed, HasSubstr("downloadManifest index.html using builtin file " + id));
    EXPECT_THAT(printed, HasSubstr("downloadManifest js/app.js using builtin file " + id));
    // Copied files count like fetched ones, and the end is reported once.
    EXPECT_EQ(bed.percents(), (std::vector<std::pair<int, bool>>{{0, true}, {40, false}, {70, false}, {100, false}}));
    EXPECT_EQ(bed.statistics->sent(),
              (std::vector<Statistic>{{"download_manifest_start", "1.0.0"}, {"download_manifest_complete", "1.0.0"}}));
}

TEST_F(ManifestDownloadTest, AMixedManifestReportsEachFileOnceAndItsFolderAppearsOnlyWhole)
{
    testing_support::writeFileText(builtinFolder() / "index.html", "<html>builtin</html>");
    fs::create_directories(bed.updater.cacheFolder());
    // Seeded under the name a download would have given it, the hash and the last path component:
    // js/cached.js is looked for as <hash>_cached.js, without its folder.
    testing_support::writeFileText(bed.updater.cacheFolder() / (sha256Hex("let cached;") + "_cached.js"),
                                   "let cached;");
    std::vector<ManifestEntry> manifest{
        {"index.html", sha256Hex("<html>builtin</html>"), server.url("/files/index.html")},
        {"js/cached.js", sha256Hex("let cached;"), server.url("/files/js/cached.js")},
        serve("js/app.js", "let app;"),
        ManifestEntry{"skipped.txt", sha256Hex("x"), std::nullopt},
        serve("css/app.css", "body {}"),
    };
    // Each report, with what the bundle root showed of the bundle at that moment.
    struct Seen {
        int percent;
        bool folderExists;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    // Looking at the folder inside the callback catches a bundle that becomes visible too early; a
    // look after the download could not. The lock covers the vector because files complete
    // concurrently.
    bed.updater.setNotifyDownloadRaw([&](const std::string& id, int percent, bool) {
        std::lock_guard lock(mutex);
        seen.push_back({percent, fs::exists(bundleFolder(id))});
    });

    auto call = download(manifest);

    ASSERT_TRUE(call->result());
    const std::string& id = call->result()->getId();
    EXPECT_THAT(namesIn(bundleFolder(id)),
                UnorderedElementsAre("index.html", "js/cached.js", "js/app.js", "css/app.css"));
    EXPECT_THAT(server.requestedPaths(), UnorderedElementsAre("/files/js/app.js", "/files/css/app.css"));
    // Each finished file adds 60 / 5 = 12 to a start of 10, which gives 22, 34, 46 and 58. The
    // entry without a URL adds nothing but still counts among the five, so the last value before
    // the end is 58 and not 70.
    std::vector<int> percents;
    for (const Seen& report : seen) {
        SCOPED_TRACE(report.percent);
        percents.push_back(report.percent);
        // The bundle's folder may not exist at any report below 100, and has to exist by the time
        // 100 is reported.
        EXPECT_EQ(report.folderExists, report.percent == 100);
    }
    // Four files of five entries, in whatever order they complete, then the end.
    EXPECT_THAT(percents, ElementsAre(0, 22, 34, 46, 58, 100));
    EXPECT_TRUE(holdsNothing(bed.updater.stagingRoot()));
}

TEST_F(ManifestDownloadTest, AnErrorStatusFailsTheFileQuotingATextBodyOnly)
{
    struct Case {
        int status;
        std::string body;
        std::string described;
    };
    // The second body is not valid UTF-8, so nothing of it is quoted and the message goes straight
    // from "invalid" to the file name.
    for (const Case& answer : {Case{404, "not here", ". Data: not here"}, Case{503, "\xff\xfe\x80", ""}}) {
        SCOPED_TRACE(answer.status);
        // Each pass starts with a new statistics recorder and no records. Otherwise the second
        // pass would find the first one's statistics in sent(), and failureOf would count two
        // records.
        bed.statistics = std::make_shared<testing_support::RecordingStatisticsSender>();
        bed.updater.setStatisticsSender(bed.statistics);
        for (const auto& record : bed.updater.list(true))
            bed.updater.saveBundleInfo(record.getId(), std::nullopt);
        ManifestEntry entry =
            serve("index.html", "<html>game</html>", ManifestServer::File{answer.body, answer.status});

        auto call = download({entry});

        platform::Error error = failureOf(*call);
        EXPECT_EQ(error.domain, "StatusCodeError");
        EXPECT_EQ(error.code, 2);
        EXPECT_EQ(error.message,
                  "Failed to fetch. Status code (" + std::to_string(answer.status) + ") invalid" + answer.described +
                      " for file index.html at url " + *entry.download_url);
        EXPECT_EQ(bed.statistics->sent(),
                  (std::vector<Statistic>{{"download_manifest_start", "1.0.0"},
                                          {"download_manifest_file_fail", "1.0.0:index.html"}}));
        expectNothingBuilt();
    }
}

TEST_F(ManifestDownloadTest, ATransportErrorMidManifestEndsInErrorAndLeavesNoBundleFolder)
{
    // Only b.txt breaks in transport, and it stands between two good files, so the cache shows
    // below what becomes of the others.
    std::vector<ManifestEntry> manifest{
        serve("a.txt", "first"),
        serve("b.txt", "second", ManifestServer::File{"second", 200, true}),
        serve("c.txt", "third"),
    };

    auto call = download(manifest);

    platform::Error error = failureOf(*call);
    // Only the domain is fixed here. The message is checked further down against what was printed,
    // since its wording belongs to the network layer.
    EXPECT_EQ(error.domain, platform::urlErrorDomain);
    expectNothingBuilt();
    // One failed file fails the bundle, yet the files before and after it are still fetched and
    // cached.
    EXPECT_THAT(namesIn(bed.updater.cacheFolder()),
                UnorderedElementsAre(sha256Hex("first") + "_a.txt", sha256Hex("third") + "_c.txt"));
    EXPECT_EQ(
        bed.statistics->sent(),
        (std::vector<Statistic>{{"download_manifest_start", "1.0.0"}, {"download_manifest_file_fail", "1.0.0:b.txt"}}));
    EXPECT_THAT(printed,
                HasSubstr("downloadManifest " + onlyBundleId() + " b.txt download error: " + error.message +
                          ". Debug response: nil."));
}

TEST_F(ManifestDownloadTest, ABuiltBundleHoldsItsManifestWholeUntilAFileIsMissingOrChanged)
{
    const std::string app = script(300);
    std::vector<ManifestEntry> manifest{
        serve("index.html", "<html>game</html>"),
        serve("js/app.js.br", app, ManifestServer::File{brotliCompressed(app)}),
        serve("data/level.json", "{\"level\": 1}"),
        ManifestEntry{"unlisted.txt", sha256Hex("x"), std::nullopt}, // names no file
    };
    auto call = download(manifest);
    ASSERT_TRUE(call->result());
    const fs::path built = bundleFolder(call->result()->getId());

    // Each case alters its own copy of the built bundle.
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> alter;
        bool whole;
    };
    // An additional file does no harm. A missing file, other bytes, or the compressed file left
    // under its manifest name does, because "js/app.js.br" has to be present as js/app.js with the
    // decompressed content.
    const Case cases[] = {
        {"as built", [](const fs::path&) {}, true},
        {"with a file more", [](const fs::path& folder) { testing_support::writeFileText(folder / "extra.txt", "x"); },
         true},
        {"without a file", [](const fs::path& folder) { fs::remove(folder / "data" / "level.json"); }, false},
        {"with other bytes in a file",
         [](const fs::path& folder) {
             testing_support::writeFileText(folder / "data" / "level.json", "{\"level\": 2}");
         },
         false},
        {"with the Brotli file kept as fetched",
         [&app](const fs::path& folder) {
             fs::remove(folder / "js" / "app.js");
             testing_support::writeFileText(folder / "js" / "app.js.br", brotliCompressed(app));
         },
         false},
    };
    int copies = 0;
    for (const Case& bundle : cases) {
        SCOPED_TRACE(bundle.what);
        const std::string id = "Altered" + std::to_string(copies++);
        // Copying leaves the built bundle intact for the next case. No record is saved for the
        // copy, and the unaltered one still counts as whole, so the answer rests on the files and
        // not on a record.
        fs::copy(built, bundleFolder(id), fs::copy_options::recursive);
        bundle.alter(bundleFolder(id));
        EXPECT_EQ(bed.updater.holdsWholeManifest(id, manifest, ""), bundle.whole);
    }

    EXPECT_FALSE(bed.updater.holdsWholeManifest("NoSuchId00", manifest, ""));
    // This id leads out of the bundle root and back to the very folder that was built. It is
    // refused all the same, so an id cannot be used as a path.
    EXPECT_FALSE(bed.updater.holdsWholeManifest(
        "../" + built.parent_path().filename().string() + "/" + built.filename().string(), manifest, ""));
    // Entries the download would refuse are held by no bundle.
    for (const ManifestEntry& refused : {ManifestEntry{"../index.html", sha256Hex("<html>game</html>"), "u"},
                                         ManifestEntry{"index.html", "not a hash", "u"}}) {
        SCOPED_TRACE(*refused.file_name + " " + *refused.file_hash);
        std::vector<ManifestEntry> withRefused = manifest;
        withRefused.push_back(refused);
        EXPECT_FALSE(bed.updater.holdsWholeManifest(call->result()->getId(), withRefused, ""));
    }
}

class EncryptedManifestTest : public ManifestDownloadTest {
protected:
    void SetUp() override
    {
        // The base fixture has to run first, as it prepares the builtin folder, the server fields
        // and the server. Only the public key is added here.
        ManifestDownloadTest::SetUp();
        bed.updater.setPublicKey(key.publicKeyPem());
    }

    // Served AES-encrypted (after Brotli for ".br"), its hash encrypted by the server.
    ManifestEntry serveEncrypted(const std::string& name, const std::string& content, const platform::Bytes& aesKey)
    {
        // Compression comes before encryption, so the updater has to decrypt first and decompress
        // afterwards. serve() still hashes the plain content, and that hash is then replaced by
        // its encrypted form.
        std::string stored = name.ends_with(".br") ? brotliCompressed(content) : content;
        ManifestEntry entry =
            serve(name, content, ManifestServer::File{testing_support::aes128CbcEncrypt(stored, aesKey, iv)});
        entry.file_hash = key.encryptedChecksum(*entry.file_hash);
        return entry;
    }

    testing_support::UpdateServerKey key;
    // One pair for the whole manifest: the session key carries a single iv and a single key, so
    // files that are to decrypt must be encrypted with these.
    platform::Bytes iv = testing_support::randomBytes(16);
    platform::Bytes aesKey = testing_support::randomBytes(16);
};

TEST_F(EncryptedManifestTest, EncryptedFilesAndHashesAreDecryptedThenDecompressedAndChecked)
{
    const std::string app = script(2000);
    std::vector<ManifestEntry> manifest{serveEncrypted("index.html", "<html>secret</html>", aesKey),
                                        serveEncrypted("js/app.js.br", app, aesKey)};

    auto call = download(manifest, key.sessionKey(iv, aesKey));

    ASSERT_TRUE(call->result());
    const std::string& id = call->result()->getId();
    EXPECT_EQ(readFileText(bundleFolder(id) / "index.html"), "<html>secret</html>");
    EXPECT_EQ(readFileText(bundleFolder(id) / "js" / "app.js"), app);
    EXPECT_THAT(printed, HasSubstr("downloadManifest " + id + " index.html downloaded, decrypted, and cached"));
    EXPECT_THAT(printed,
                HasSubstr("downloadManifest " + id + " js/app.js.br downloaded, decompressed, decrypted, and cached"));
    // Only the cached files: every temporary decryption file is gone.
    EXPECT_THAT(namesIn(bed.updater.cacheFolder()),
                UnorderedElementsAre(sha256Hex("<html>secret</html>") + "_index.html", sha256Hex(app) + "_app.js.br"));
}

TEST_F(EncryptedManifestTest, ABuiltBundleHoldsItsEncryptedManifestWholeWithItsSessionKeyOnly)
{
    const std::string app = script(200);
    std::vector<ManifestEntry> manifest{serveEncrypted("index.html", "<html>secret</html>", aesKey),
                                        serveEncrypted("js/app.js.br", app, aesKey)};
    const std::string sessionKey = key.sessionKey(iv, aesKey);
    auto call = download(manifest, sessionKey);
    ASSERT_TRUE(call->result());
    const std::string& id = call->result()->getId();

    // The bundle's files lie decrypted on disk, so the session key is needed only to turn the
    // manifest's encrypted hashes into ones that can be compared with them.
    EXPECT_TRUE(bed.updater.holdsWholeManifest(id, manifest, sessionKey));
    // Without the session key the hashes are taken as given, and match nothing.
    EXPECT_FALSE(bed.updater.holdsWholeManifest(id, manifest, ""));
}

TEST_F(EncryptedManifestTest, AFileEncryptedWithAnotherKeyFailsWithDecryptFail)
{
    // The session key carries aesKey, while level.json is encrypted with another random key, so
    // only that file cannot be decrypted.
    std::vector<ManifestEntry> manifest{
        serveEncrypted("index.html", "<html>secret</html>", aesKey),
        serveEncrypted("level.json", std::string(4000, 'l'), testing_support::randomBytes(16))};

    auto call = download(manifest, key.sessionKey(iv, aesKey));

    // This failure is a CustomError and not an UpdaterError, so failureOf does not apply and the
    // record's status is checked directly.
    auto failure = call->failure<tidewell::CustomError>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), tidewell::CustomError::Kind::cannotDecode);
    EXPECT_EQ(bed.updater.getBundleInfo(onlyBundleId()).getStatus(), statusText(BundleStatus::ERROR));
    // Unlike the other failures, this statistic carries the version alone, without a file name.
    EXPECT_EQ(bed.statistics->sent(),
              (std::vector<Statistic>{{"download_manifest_start", "1.0.0"}, {"decrypt_fail", "1.0.0"}}));
    expectNothingBuilt();
    EXPECT_THAT(namesIn(bed.updater.cacheFolder()), ElementsAre(sha256Hex("<html>secret</html>") + "_index.html"));
}

TEST_F(ManifestDownloadTest, AFileNameLeadingOutOfTheBundleFailsThatFileAndIsNeverFetched)
{
    const fs::path absoluteTarget = bed.folder.path() / "absolute.txt";
    // The first three names lead elsewhere. "js/.." is the bundle folder itself, "js/" names no
    // file, and "..br" becomes "." once its ".br" is dropped, which is the bundle folder again.
    for (const std::string& name :
         {absoluteTarget.string(), std::string("../escape.txt"), std::string("js/../../escape.txt"),
          std::string("js/.."), std::string("js/"), std::string("..br")}) {
        SCOPED_TRACE(name);
        bed.statistics = std::make_shared<testing_support::RecordingStatisticsSender>();
        bed.updater.setStatisticsSender(bed.statistics);
        for (const auto& record : bed.updater.list(true))
            bed.updater.saveBundleInfo(record.getId(), std::nullopt);
        ManifestEntry unsafe{name, sha256Hex("escaped"), server.url("/files/escape")};
        // The file can be had at its URL, so the missing request below shows that the name was
        // refused before any fetch.
        server.serve("/files/escape", {"escaped"});

        // The unsafe entry comes first, and index.html still reaches the cache: a refused name
        // fails the bundle without keeping the other file from being handled.
        auto call = download({unsafe, serve("index.html", "<html>game</html>")});

        platform::Error error = failureOf(*call);
        EXPECT_EQ(error.domain, tidewell::canonicalPathErrorDomain);
        EXPECT_EQ(error.message, "The file name " + name + " leads outside the bundle folder");
        EXPECT_EQ(
            bed.statistics->sent(),
            (std::vector<Statistic>{{"download_manifest_start", "1.0.0"}, {"canonical_path_fail", "1.0.0:" + name}}));
        expectNothingBuilt();
    }
    EXPECT_THAT(server.requestedPaths(), Not(testing::Contains("/files/escape")));
    EXPECT_FALSE(fs::exists(absoluteTarget));
    EXPECT_FALSE(fs::exists(bed.updater.bundleRoot().parent_path() / "escape.txt"));
    EXPECT_THAT(namesIn(bed.updater.cacheFolder()), ElementsAre(sha256Hex("<html>game</html>") + "_index.html"));
}

TEST_F(ManifestDownloadTest, AHashThatIsNotASha256FailsThatFileAndNamesNoCacheFile)
{
    // In order: a path in place of a hash, 63 digits, 64 characters of which the last is no
    // hexadecimal digit, and nothing. Cache files are named after the hash, so the first could
    // otherwise lead out of the cache folder.
    for (const std::string& hash : {std::string("../../../../escape"), sha256Hex("x").substr(1),
                                    sha256Hex("x").substr(1) + "g", std::string("")}) {
        SCOPED_TRACE(hash);
        bed.statistics = std::make_shared<testing_support::RecordingStatisticsSender>();
        bed.updater.setStatisticsSender(bed.statistics);
        for (const auto& record : bed.updater.list(true))
            bed.updater.saveBundleInfo(record.getId(), std::nullopt);
        server.serve("/files/odd.txt", {"x"});
        ManifestEntry odd{"odd.txt", hash, server.url("/files/odd.txt")};

        auto call = download({odd});

        platform::Error error = failureOf(*call);
        EXPECT_EQ(error.domain, "ChecksumError");
        EXPECT_EQ(error.message, "The required checksum (" + hash + ") of file odd.txt is not 64 hexadecimal digits");
        EXPECT_EQ(bed.statistics->sent(),
                  (std::vector<Statistic>{{"download_manifest_start", "1.0.0"},
                                          {"download_manifest_checksum_fail", "1.0.0:odd.txt"}}));
    }
    // Checked after all four passes: a malformed hash is refused before its file is requested,
    // although the server has it.
    EXPECT_THAT(server.requestedPaths(), IsEmpty());
    EXPECT_THAT(namesIn(bed.updater.cacheFolder()), IsEmpty());
    EXPECT_TRUE(holdsNothing(bed.updater.bundleRoot()));
    EXPECT_TRUE(holdsNothing(bed.updater.stagingRoot()));
}

TEST_F(EncryptedManifestTest, AHashThatCannotBeDecryptedIsLoggedAndFailsTheFile)
{
    ManifestEntry entry = serve("index.html", "<html>game</html>");
    // The "!" is not in the Base64 alphabet, so decryption fails before there is a hash to
    // compare. The result is a checksum failure, and the file is not requested.
    entry.file_hash = "not base64!";

    auto call = download({entry}, key.sessionKey(iv, aesKey));

    EXPECT_EQ(failureOf(*call).domain, "ChecksumError");
    EXPECT_THAT(printed, HasSubstr("CryptoCipher.decryptChecksum error " + onlyBundleId() + " index.html error: "));
    EXPECT_THAT(server.requestedPaths(), IsEmpty());
}

TEST_F(ManifestDownloadTest, OnTheMainThreadItRefusesAtOnce)
{
    // Called directly and not through OffMainCall, so it runs on the test's own thread. It has to
    // throw before it saves a record or sends a request.
    EXPECT_THROW(bed.updater.downloadManifest({serve("index.html", "x")}, "1.0.0", ""), UpdaterError);
    EXPECT_THAT(bed.updater.list(true), IsEmpty());
    EXPECT_THAT(server.requestedPaths(), IsEmpty());
}

// A file system of a few pages over the folders bundles are built in, so that the
// download's writes fail for want of space. Skipped where mounting is not permitted.
struct FullDiskCase {
    // Also the name of the test instance, so it may hold only characters GoogleTest accepts there:
    // letters, digits and underscores.
    const char* what;
    bool fromBuiltin; // every file copied from the builtin bundle, else fetched
    // How the expected error message begins, which tells a failed write from a failed copy.
    const char* failedStep;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case by its name;
// without it the parameter would appear as raw bytes.
void PrintTo(const FullDiskCase& files, std::ostream* out) { *out << files.what; }

class ManifestOnAFullDiskTest : public ManifestDownloadTest, public testing::WithParamInterface<FullDiskCase> {
protected:
    void SetUp() override
    {
        ManifestDownloadTest::SetUp();
        // The mount point has to exist before the mount. The cache folder lies beside it, under
        // Caches, so cached files do not use up the small disk.
        fs::create_directories(noCloud());
        if (::mount("tmpfs", noCloud().c_str(), "tmpfs", 0, "size=128k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp skipped the test, so the flag keeps it from unmounting
        // what was never mounted. The unmount has to come before the testbed's folder is removed,
        // as a mount point cannot be deleted; MNT_DETACH lets it succeed even with files still
        // open.
        if (mounted_)
            ::umount2(noCloud().c_str(), MNT_DETACH);
    }

    fs::path noCloud() const { return bed.libraryDir() / "NoCloud"; }

private:
    bool mounted_ = false;
};

TEST_P(ManifestOnAFullDiskTest, AFailedWriteEndsTheDownloadAtOnceAndLeavesNothingBuilt)
{
    // Far more than the disk holds: 16 KiB each, against 128 KiB.
    constexpr int fileCount = 200;
    // At most 128 / 16 = 8 of the 200 files can fit, so the failure is certain and comes early.
    // Each file is also served when it is builtin, because serve() makes the entry with its hash
    // and URL.
    std::vector<ManifestEntry> manifest;
    for (int index = 0; index < fileCount; ++index) {
        const platform::Bytes noise = testing_support::randomBytes(16384);
        const std::string content(noise.begin(), noise.end());
        const std::string name = "level" + std::to_string(index) + ".bin";
        if (GetParam().fromBuiltin)
            testing_support::writeFileText(builtinFolder() / name, content);
        manifest.push_back(serve(name, content));
    }

    auto call = download(manifest);

    platform::Error error = failureOf(*call);
    // The message has to name both the step that failed and the system's reason.
    EXPECT_THAT(error.message, HasSubstr(GetParam().failedStep));
    EXPECT_THAT(error.message, HasSubstr("No space left on device"));
    // No more than the fetches already running when the write failed.
    EXPECT_LT(server.requestedPaths().size(), std::size_t{fileCount / 4});
    expectNothingBuilt();
    EXPECT_THAT(printed, Not(HasSubstr("downloadManifest done")));
}

// The same test runs once with fetched and once with copied files, since each way writes into the
// bundle by its own step and fails with its own message.
INSTANTIATE_TEST_SUITE_P(Writes, ManifestOnAFullDiskTest,
                         testing::Values(FullDiskCase{"Fetched", false, "Cannot write "},
                                         FullDiskCase{"CopiedFromBuiltin", true, "Cannot copy "}),
                         [](const auto& info) { return std::string(info.param.what); });

} // namespace
