// The update server's publication cache on a real publish folder: which changes of
// the folder its stamp sees, and readers that keep the publication they took while
// its thread reads the changed folder again.

#include "Platform/Store/AtomicFile.h"
#include "tests/support/Patience.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestZip.h"
#include "tools/keelson-update-server/PublicationCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using testing_support::writeFileText;
using update_server::PublicationCache;
using update_server::publishStamp;

namespace {

// Whole files, as keelson-bundle writes them.
void writeWhole(const fs::path& file, const std::string& text)
{
    // writeFileAtomically reports a failure by returning an error. Throwing it here ends the test
    // at the broken setup, so that a file which was not written cannot pass for a stamp or a cache
    // that missed a change.
    if (auto error = platform::writeFileAtomically(file, text))
        throw std::runtime_error(error->message);
}

// The methods are const because they change only the disk, which lets the cases below work on a
// const reference. Each instance has its own temporary directory, so two tests or two rounds
// cannot see each other's releases.
class PublishedFolder {
public:
    fs::path root() const { return directory.path(); }

    // An archive release; without its archive, as a hand may leave it for a moment.
    void release(const std::string& version, bool withArchive = true) const
    {
        const fs::path folder = root() / "bundles" / version;
        fs::create_directories(folder);
        // The archive goes in before the release.json that names it, so with withArchive the
        // release is complete as soon as its release.json appears. Without it, release.json names
        // an archive that is not there.
        if (withArchive)
            writeWhole(folder / "bundle.zip", "PK");
        writeWhole(folder / "release.json",
                   R"({"version": ")" + version + R"(", "archive": "bundle.zip", "checksum": "c"})");
    }

    // The channel "beta" on that version, the default.
    void channels(const std::string& version) const
    {
        writeWhole(root() / "channels.json",
                   R"({"default": "beta", "channels": [{"id": "beta", "version": ")" + version + "\"}]}");
    }

    void generation(int number) const
    {
        // Only the leading number differs between generations; the text after it is constant.
        writeWhole(root() / "publish.generation", std::to_string(number) + " 0123456789abcdef\n");
    }

private:
    testing_support::TemporaryDirectory directory;
};

TEST(UpdateServerPublishStamp, ChangesWithWhatAPublicationIsReadFrom)
{
    struct Case {
        const char* change;
        std::function<void(const PublishedFolder&)> make;
        bool seen;
    };
    // The cases run in order on one folder and build on each other. The archive that arrives in
    // the second case is the one rewritten as "a served file", and 1.0.0 must still exist when its
    // release.json is rewritten. publish.generation comes last, because once it exists the other
    // changes no longer show in the stamp.
    const std::vector<Case> withoutGeneration = {
        {"a release folder added", [](const PublishedFolder& folder) { folder.release("2.0.0"); }, true},
        {"its archive arriving after its release.json",
         [](const PublishedFolder& folder) { writeFileText(folder.root() / "bundles/1.1.0/bundle.zip", "PK"); }, true},
        {"a release.json rewritten in place",
         [](const PublishedFolder& folder) {
             // The checksum grows from one character to six, so the file changes in size as well
             // as in content.
             writeFileText(folder.root() / "bundles/1.0.0/release.json",
                           R"({"version": "1.0.0", "archive": "bundle.zip", "checksum": "longer"})");
         },
         true},
        {"channels.json replaced", [](const PublishedFolder& folder) { folder.channels("1.0.0-rc.1"); }, true},
        {"a release folder removed",
         [](const PublishedFolder& folder) { fs::remove_all(folder.root() / "bundles/1.0.0"); }, true},
        {"the server's own database written",
         [](const PublishedFolder& folder) { writeFileText(folder.root() / "server.sqlite", "rows"); }, false},
        {"a served file of a release changed",
         [](const PublishedFolder& folder) { writeFileText(folder.root() / "bundles/1.1.0/bundle.zip", "PK!"); },
         false},
        {"publish.generation made", [](const PublishedFolder& folder) { folder.generation(1); }, true},
    };
    // keelson-bundle's folders: only a new generation is a change.
    const std::vector<Case> withGeneration = {
        {"channels.json replaced alone", [](const PublishedFolder& folder) { folder.channels("2.0.0"); }, false},
        {"a release folder added alone", [](const PublishedFolder& folder) { folder.release("3.0.0"); }, false},
        {"the next generation", [](const PublishedFolder& folder) { folder.generation(2); }, true},
    };
    for (const auto& [cases, hasGeneration] :
         {std::pair(&withoutGeneration, false), std::pair(&withGeneration, true)}) {
        PublishedFolder folder;
        folder.release("1.0.0");
        // 1.1.0 starts without its archive, so that a case can let the archive arrive later.
        folder.release("1.1.0", false);
        folder.channels("1.0.0");
        if (hasGeneration)
            folder.generation(1);
        for (const Case& test : *cases) {
            SCOPED_TRACE(test.change);
            // The stamp is taken anew for each case, so a change made by an earlier case cannot
            // count as this one's.
            const auto before = publishStamp(folder.root());
            test.make(folder);
            EXPECT_EQ(publishStamp(folder.root()) != before, test.seen);
        }
    }
}

TEST(UpdateServerPublicationCache, ReadersKeepThePublicationTheyTookWhileItsThreadReadsTheChangedFolder)
{
    // Generation 1 brings one release and generations 2 to 20 one each, so the folder ends with 20
    // releases.
    constexpr int lastGeneration = 20;
    PublishedFolder folder;
    folder.release("1.0.0");
    folder.channels("1.0.0");
    folder.generation(1);
    update_server::PublishFolder publish(folder.root());
    PublicationCache cache(publish);
    // Held to the end of the test, across all the later generations, to show that reading the
    // folder again leaves a publication already taken as it was.
    const std::shared_ptr<const PublicationCache::Read> first = cache.current();
    ASSERT_TRUE(*first);

    // Each reader checks every publication it takes: whole (its channel's version is
    // one of its releases) and never older than the one it took before.
    const std::string last = std::to_string(lastGeneration) + ".0.0";
    // Three reader threads count into these, hence the atomics. They are compared with zero only
    // after the readers have been joined.
    std::atomic<int> unusable = 0, unwhole = 0, older = 0;
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 3; ++reader) {
        readers.emplace_back([&] {
            std::size_t seen = 0;
            // Readers normally leave once they see the last version. The deadline ends them if it
            // does not come, and the check after the join then reports the stale cache instead of
            // the test hanging.
            const auto end = std::chrono::steady_clock::now() + testing_support::headlessPatience;
            while (std::chrono::steady_clock::now() < end) {
                // This shared pointer keeps the publication alive for the whole iteration, so the
                // references taken from it below stay valid even if the cache moves on meanwhile.
                const auto read = cache.current();
                if (!*read) {
                    ++unusable;
                    continue;
                }
                const auto& publication = read->value();
                const std::string& rule = publication.channel("beta")->rule;
                unwhole += publication.releases.contains(rule) ? 0 : 1;
                // Releases are only added while the readers run, so a smaller count than before
                // means an older publication: 7 releases after 8 would add one here.
                older += publication.releases.size() < seen ? 1 : 0;
                seen = publication.releases.size();
                if (rule == last)
                    return;
            }
        });
    }
    // The order matters. The release exists before the channel names it, and the generation is
    // written last, because with that file present the stamp changes only with it. A new stamp
    // therefore stands for a folder whose release and channel are both in place.
    for (int generation = 2; generation <= lastGeneration; ++generation) {
        const std::string version = std::to_string(generation) + ".0.0";
        folder.release(version);
        folder.channels(version);
        folder.generation(generation);
    }
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(cache.current()->value().channel("beta")->rule, last);
    EXPECT_EQ(cache.current()->value().releases.size(), static_cast<std::size_t>(lastGeneration));
    EXPECT_EQ(unusable, 0);
    EXPECT_EQ(unwhole, 0);
    EXPECT_EQ(older, 0);
    // The first publication is as it was read.
    EXPECT_EQ(first->value().channel("beta")->rule, "1.0.0");
    EXPECT_EQ(first->value().releases.size(), 1u);
}

} // namespace
