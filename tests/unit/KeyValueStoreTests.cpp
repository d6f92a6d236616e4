/*
 * Checks the key-value store against real files and memory, through typed reads and writes,
 * deletion and the forgiving subscript. Values go out as JSON text, one file per key in a folder
 * per store name, and a cache of bytes sits in front of the files. To tell cache from disk, the
 * tests change files behind a store's back or open a second FileStore on the same folder, which
 * starts with nothing cached. The data container must be configured before the first persistent
 * store is made, which the fixture does once. The last tests cover the app identifier kept in such
 * a store, and the process stopping when no library directory can be had.
 */
#include "Keelson/Instance/AppUUID.h"
#include "Keelson/KeyValueStore.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Text/Uuid.h"
#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace keelson;
namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

// The optional note covers a member that may be absent, and the defaulted equality lets whole
// records be compared after a round trip.
struct Snapshot {
    std::string id;
    std::int64_t size = 0;
    std::optional<std::string> note;
    bool operator==(const Snapshot&) const = default;
};

} // namespace

// Maps the members to JSON names. The order given here is the order in the written text, which the
// round-trip test compares byte for byte, so reordering the fields breaks that check. The
// specialization has to stand before the first get or set of a Snapshot.
template <>
struct keelson::JSCodable<Snapshot> {
    static constexpr const char* name = "Snapshot";
    static constexpr auto fields = std::tuple{
        field("id", &Snapshot::id),
        field("size", &Snapshot::size),
        field("note", &Snapshot::note),
    };
};

namespace {

// Reads the raw bytes in binary mode, so a comparison sees exactly what was stored. A file that
// can't be opened gives an empty string, not an error.
std::string contentsOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Changes a file without the store knowing. The unnamed stream is destroyed at the end of the
// statement, which flushes and closes the file, so a read on the next line already sees the new
// contents.
void overwrite(const fs::path& file, const std::string& contents)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
}

// One data container for the whole process: file stores, the standard one
// included, stay registered once made, so each test uses store names of its own.
class KeyValueStoreTest : public testing::Test {
protected:
    // The directory is a function-local static, so it outlives the suite and lasts until the
    // process exits, as the registered stores do.
    static void SetUpTestSuite()
    {
        static testing_support::TemporaryDirectory root;
        platform::DataContainer::configure(root.path());
    }

    // Repeats the on-disk layout by hand, so the tests also pin where a named store keeps its
    // files: the name "standard" gives kvstore/standard under the library directory.
    static fs::path folderOf(const std::string& storeName)
    {
        return platform::DataContainer::libraryDirectory() / "kvstore" / storeName;
    }

    // A store name no other test uses.
    static std::string ownName()
    {
        // Joins suite and test name, as in
        // "KeyValueStoreTest.StoresAreUsableFromManyThreadsAtOnce". Repeated calls within one test
        // give the same name, which is how a test gets back to its own folder. It needs a running
        // test, as current_test_info is null outside one.
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        return std::string(test->test_suite_name()) + "." + test->name();
    }
};

TEST_F(KeyValueStoreTest, TheStandardStoreKeepsATextAsAJSONStringFileThatAFreshStoreReadsBack)
{
    KeyValueStore::standard().set<std::string>("serverBasePath", "/data/bundles/\"v2\"");

    fs::path file = folderOf("standard") / "serverBasePath";
    // The slashes stay as they are and only the inner quotes gain a backslash, inside the outer
    // quotes of a JSON string.
    EXPECT_EQ(contentsOf(file), R"("/data/bundles/\"v2\"")");
    // Another process starts with an empty cache over the same folder.
    KeyValueStore nextLaunch(std::make_shared<FileStore>(folderOf("standard")));
    EXPECT_EQ(nextLaunch.get<std::string>("serverBasePath"), "/data/bundles/\"v2\"");
    // Both calls must return a reference to one object, not to equal copies.
    EXPECT_EQ(&KeyValueStore::standard(), &KeyValueStore::standard());
}

TEST_F(KeyValueStoreTest, RecordsAndOtherValuesRoundTripThroughEitherBackend)
{
    const Snapshot snapshot{"b-7", 4096, "ünïcode ⚡"};
    for (const auto& type : {KeyValueStore::Backend::persistent(ownName()), KeyValueStore::Backend::ephemeral()}) {
        // Only the persistent type carries a suite name, so its presence labels the pass in
        // failure output.
        SCOPED_TRACE(type.suiteName ? "persistent" : "ephemeral");
        KeyValueStore store(type);
        store.set("snapshot", snapshot);
        store.set<std::vector<std::int64_t>>("codes", {1, -2, 3});
        // False is stored on purpose: a lost value would read as nullopt, which doesn't equal
        // false, so the check can tell the two apart.
        store.set("flag", false);
        EXPECT_EQ(store.get<Snapshot>("snapshot"), snapshot);
        EXPECT_EQ(store.get<std::vector<std::int64_t>>("codes"), (std::vector<std::int64_t>{1, -2, 3}));
        EXPECT_EQ(store.get<bool>("flag"), false);
    }
    EXPECT_EQ(contentsOf(folderOf(ownName()) / "snapshot"), R"({"id":"b-7","size":4096,"note":"ünïcode ⚡"})");
    EXPECT_EQ(KeyValueStore(std::make_shared<FileStore>(folderOf(ownName()))).get<Snapshot>("snapshot"), snapshot);
}

TEST_F(KeyValueStoreTest, AKeyNeverWrittenReadsAsNothingWithoutMakingAFile)
{
    KeyValueStore store(ownName());
    EXPECT_EQ(store.get<std::string>("lastBinaryVersionCode"), std::nullopt);
    EXPECT_EQ((std::optional<std::string>(store[KeyValueStore::Key<std::string>{"lastBinaryVersionName"}])),
              std::nullopt);
    // A store made by name has its folder even before the first write, and the two misses above
    // leave no empty file in it.
    EXPECT_TRUE(fs::is_directory(folderOf(ownName())));
    EXPECT_TRUE(fs::is_empty(folderOf(ownName())));
}

TEST_F(KeyValueStoreTest, StoresOfOneSuiteNameShareOneBackendAndSeeEachOthersWritesAtOnce)
{
    KeyValueStore writer(ownName());
    KeyValueStore reader(KeyValueStore::Backend::persistent(ownName()));
    // Compares the backends themselves: a store made from a plain name and one made from an
    // explicit persistent type must resolve to the same one.
    EXPECT_EQ(writer.backend(), reader.backend());

    writer.set<std::string>("k", "first");
    // Seen through the shared cache, whatever the file says meanwhile.
    overwrite(folderOf(ownName()) / "k", R"("changed outside")");
    EXPECT_EQ(reader.get<std::string>("k"), "first");
}

TEST_F(KeyValueStoreTest, DeletingRemovesFileAndCacheAndAMissingFileIsAFailureThatTheSubscriptIgnores)
{
    KeyValueStore store(ownName());
    fs::path file = folderOf(ownName()) / "k";
    store.set<std::string>("k", "value");
    store.remove("k");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(store.get<std::string>("k"), std::nullopt);

    // The error's fields are inspected, so the exception is caught by hand. ADD_FAILURE then
    // covers the case where nothing is thrown.
    try {
        store.remove("k");
        ADD_FAILURE() << "deleting a missing file succeeded";
    } catch (const KeyValueStoreFileError& failure) {
        EXPECT_EQ(failure.error.domain, "platform.file");
        EXPECT_EQ(failure.error.code, ENOENT);
        EXPECT_THAT(failure.error.message, HasSubstr(file.string()));
    }
    // Assigning nullopt through the subscript means delete. The key is already gone, so this takes
    // the same failing path as the remove above, but silently.
    EXPECT_NO_THROW(store[KeyValueStore::Key<std::string>{"k"}] = std::nullopt);

    // The cache entry goes even when the file was already gone.
    store.set<std::string>("cached", "value");
    fs::remove(folderOf(ownName()) / "cached");
    EXPECT_THROW(store.remove("cached"), KeyValueStoreFileError);
    EXPECT_EQ(store.get<std::string>("cached"), std::nullopt);
}

TEST_F(KeyValueStoreTest, TheCacheHoldsTheBytesLastReadOrWrittenAndIgnoresOutsideChanges)
{
    fs::path folder = folderOf(ownName());
    // A FileStore built straight from a path doesn't create its folder, so it is made first. The
    // failed-write test relies on the same behaviour.
    fs::create_directories(folder);
    overwrite(folder / "read", R"("on disk")");
    FileStore store(folder);

    EXPECT_EQ(store.get<std::string>("read"), "on disk");
    overwrite(folder / "read", R"("rewritten")");
    EXPECT_EQ(store.get<std::string>("read"), "on disk");

    store.set<std::string>("written", "mine");
    overwrite(folder / "written", R"("theirs")");
    EXPECT_EQ(store.get<std::string>("written"), "mine");
    // A second store on the folder has no cached bytes and so reports the outside change that the
    // first one hides.
    EXPECT_EQ(FileStore(folder).get<std::string>("written"), "theirs");
}

TEST_F(KeyValueStoreTest, CachedBytesThatDoNotDecodeAsTheAskedTypeSendTheReadToTheFile)
{
    fs::path folder = folderOf(ownName());
    fs::create_directories(folder);
    FileStore store(folder);
    store.set<std::string>("k", "text");
    // The cache now holds "text" with its quotes while the file holds 42. Asking for an integer
    // fails on the cached bytes, and only then is the file read.
    overwrite(folder / "k", "42");

    EXPECT_EQ(store.get<std::int64_t>("k"), 42);
    // The file's bytes are cached now; as a text they decode neither from cache nor file.
    EXPECT_THROW(store.get<std::string>("k"), CodingError);
}

TEST_F(KeyValueStoreTest, FailuresPassThroughGetSetAndDeleteWhileTheSubscriptSwallowsThem)
{
    fs::path folder = folderOf(ownName());
    fs::create_directories(folder);
    // Two kinds of bad content: "torn" is cut off and isn't JSON at all, while "wrongType" is
    // valid JSON whose size is a text instead of a number.
    overwrite(folder / "torn", R"({"id":"x",)");
    overwrite(folder / "wrongType", R"({"id":"x","size":"big"})");
    KeyValueStore store(std::make_shared<FileStore>(folder));

    EXPECT_THROW(store.get<Snapshot>("torn"), CodingError);
    EXPECT_THROW(store.get<Snapshot>("wrongType"), CodingError);
    EXPECT_EQ((std::optional<Snapshot>(store[KeyValueStore::Key<Snapshot>{"torn"}])), std::nullopt);

    // A value with no JSON form is not written at all.
    EXPECT_THROW(store.set("nan", std::numeric_limits<double>::quiet_NaN()), CodingError);
    EXPECT_NO_THROW(store[KeyValueStore::Key<double>{"nan"}] = std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(fs::exists(folder / "nan"));

    // A failed write leaves the cache as it was.
    KeyValueStore homeless(std::make_shared<FileStore>(folder / "missing-folder"));
    EXPECT_THROW(homeless.set<std::string>("k", "v"), KeyValueStoreFileError);
    EXPECT_NO_THROW(homeless[KeyValueStore::Key<std::string>{"k"}] = "v");
    // Had the failed writes above been cached, this would return "v". It also shows that a missing
    // folder reads as a missing key, not as an error.
    EXPECT_EQ(homeless.get<std::string>("k"), std::nullopt);
}

TEST_F(KeyValueStoreTest, KeysThatCouldLeaveTheStoreFolderAreRefused)
{
    KeyValueStore store(ownName());
    const KeyValueStore::Key<std::string> escape{"../escape"};
    // Any ".." is refused, even in "x..y", which names no parent folder. The NUL case passes its
    // length of 5, since a plain literal would end at "nul" and be an acceptable key.
    for (const std::string& key :
         std::vector<std::string>{"", "a/b", "/etc/passwd", "..", "../escape", "x..y", std::string("nul\0x", 5)}) {
        SCOPED_TRACE(key);
        try {
            store.set<std::string>(key, "v");
            ADD_FAILURE() << "the key was taken";
        } catch (const std::invalid_argument& refused) {
            EXPECT_THAT(refused.what(), HasSubstr("cannot name a file"));
        }
        EXPECT_THROW(store.get<std::string>(key), std::invalid_argument);
        EXPECT_THROW(store.remove(key), std::invalid_argument);
    }
    // The subscript drops the refused write and reads the refused key as nothing. Had the key been
    // used as a path, the file would lie beside the store's folder, so that place is checked too.
    store[escape] = "v";
    EXPECT_EQ(std::optional<std::string>(store[escape]), std::nullopt);
    EXPECT_FALSE(fs::exists(folderOf(ownName()).parent_path() / "escape"));
    EXPECT_TRUE(fs::is_empty(folderOf(ownName())));
    // Only file names are at stake: the ephemeral store takes any key.
    KeyValueStore ephemeral(KeyValueStore::Backend::ephemeral());
    ephemeral.set<std::string>("a/../b", "v");
    EXPECT_EQ(ephemeral.get<std::string>("a/../b"), "v");
}

TEST_F(KeyValueStoreTest, AnEphemeralStoreIsPrivateNeverTouchesTheDiskAndDeletesMissingKeysQuietly)
{
    KeyValueStore first(KeyValueStore::Backend::ephemeral());
    KeyValueStore second(KeyValueStore::Backend::ephemeral());
    first.set<std::string>("serverBasePath", "/tmp/x");
    EXPECT_EQ(first.get<std::string>("serverBasePath"), "/tmp/x");
    EXPECT_EQ(second.get<std::string>("serverBasePath"), std::nullopt);
    // Memory has no file to fall back on, so stored text that doesn't decode as an integer fails
    // at once.
    EXPECT_THROW(first.get<std::int64_t>("serverBasePath"), CodingError);

    first.remove("serverBasePath");
    EXPECT_NO_THROW(first.remove("serverBasePath"));
    EXPECT_EQ(first.get<std::string>("serverBasePath"), std::nullopt);
    EXPECT_FALSE(fs::exists(platform::DataContainer::libraryDirectory() / "kvstore" / "serverBasePath"));
    EXPECT_FALSE(fs::exists(folderOf("standard") / "serverBasePath"));
}

TEST_F(KeyValueStoreTest, StoresAreUsableFromManyThreadsAtOnce)
{
    // The pattern that ends the test spells these bounds out as t[0-7] and 49, so it has to change
    // along with them.
    constexpr int threads = 8;
    constexpr int rounds = 50;
    // Sized before the threads start, so each worker fills its own slot and the vector never grows
    // under them.
    std::vector<std::shared_ptr<FileStore>> requested(threads);
    std::vector<std::thread> workers;
    KeyValueStore ephemeral(KeyValueStore::Backend::ephemeral());
    for (int index = 0; index < threads; ++index)
        workers.emplace_back([&, index] {
            requested[index] = FileStore::with(ownName());
            KeyValueStore store(requested[index]);
            for (int round = 0; round < rounds; ++round) {
                std::string own = "t" + std::to_string(index);
                std::string value = own + "-" + std::to_string(round);
                for (const KeyValueStore* target : {&store, &ephemeral}) {
                    target->set(own, value);
                    target->set<std::string>("shared", value);
                    // Only this thread writes its own key, so the exact value is known. The shared
                    // key may hold another thread's value by now, so just its presence is checked.
                    EXPECT_EQ(target->get<std::string>(own), value);
                    EXPECT_TRUE(target->get<std::string>("shared").has_value());
                }
            }
        });
    for (auto& worker : workers)
        worker.join();

    // A set drops equal pointers, so a size of 1 means that all eight simultaneous requests got
    // the same store.
    EXPECT_EQ(std::set<std::shared_ptr<FileStore>>(requested.begin(), requested.end()).size(), 1u);
    // Reads with an empty cache, so the checks below prove what reached the disk: for thread 3
    // that is "t3-49".
    FileStore fromDisk(folderOf(ownName()));
    for (int index = 0; index < threads; ++index) {
        std::string last = "t" + std::to_string(index) + "-" + std::to_string(rounds - 1);
        EXPECT_EQ(fromDisk.get<std::string>("t" + std::to_string(index)), last);
        EXPECT_EQ(ephemeral.get<std::string>("t" + std::to_string(index)), last);
    }
    // Writers of one key race; the disk keeps some thread's last value.
    EXPECT_THAT(*fromDisk.get<std::string>("shared"), testing::MatchesRegex("t[0-7]-49"));
}

TEST_F(KeyValueStoreTest, TheAppUUIDIsMadeOnceAndKeptInTheStandardStore)
{
    std::string id = AppUUID::getAppUUID();
    // An assertion, because the next line dereferences the parse result. That line then requires
    // the identifier to be in the form that toString produces.
    ASSERT_TRUE(platform::Uuid::parse(id).has_value()) << id;
    EXPECT_EQ(id, platform::Uuid::parse(id)->toString());
    EXPECT_EQ(AppUUID::getAppUUID(), id);
    EXPECT_EQ(contentsOf(folderOf("standard") / "KeelsonAppUUID"), "\"" + id + "\"");
    // A later launch, with a cache of its own, finds the same identifier.
    EXPECT_EQ(AppUUID::getAppUUID(KeyValueStore(std::make_shared<FileStore>(folderOf("standard")))), id);

    // The identifier belongs to the store it is kept in: an empty store gets a new one, which it
    // then keeps.
    KeyValueStore other(KeyValueStore::Backend::ephemeral());
    std::string otherId = AppUUID::getAppUUID(other);
    EXPECT_NE(otherId, id);
    EXPECT_EQ(AppUUID::getAppUUID(other), otherId);
}

TEST_F(KeyValueStoreTest, FirstCallersOfTheAppUUIDFromManyThreadsAllGetTheOneKept)
{
    KeyValueStore store(ownName());
    // Sized up front, so the reference each thread holds stays valid and no two threads write the
    // same element.
    std::vector<std::string> ids(8);
    std::vector<std::thread> workers;
    for (auto& id : ids)
        workers.emplace_back([&store, &id] { id = AppUUID::getAppUUID(store); });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
    EXPECT_EQ(store.get<std::string>(AppUUID::storeKey), ids.front());
}

TEST_F(KeyValueStoreTest, WithoutALibraryDirectoryTheProcessStops)
{
    // The block runs in a child process, so the bad root never replaces the one used by the other
    // tests. Nothing can be created below /dev/null, as it isn't a directory, and that holds for
    // root as well.
    EXPECT_DEATH(
        {
            platform::DataContainer::configure("/dev/null/no-root");
            FileStore::with(ownName());
        },
        "⚡️ ❌ Library URL unable to be accessed or created by the current application. This is an impossible "
        "state.");
}

} // namespace
