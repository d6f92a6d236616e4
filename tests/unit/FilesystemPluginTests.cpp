// The Filesystem plugin in the runtime on the simulated device, over a real data
// container in a temporary folder: each method called as the page calls it, what
// it answers and what it leaves on disk; its refusals of bad options and of paths
// that leave their directory.

#include "Keelson/Plugins/Filesystem/FilesystemPlugin.h"
#include "Platform/Text/Base64.h"
#include "tests/support/FilesystemPage.h"
#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace keelson;
using testing::ElementsAre;
using testing::UnorderedElementsAre;
using testing_support::codeOf;
using testing_support::FilesystemPage;
using testing_support::PageAnswer;

namespace fs = std::filesystem;

namespace {

// Ends inside the open quote of the path, so a caller adds the rest: "{" before it and a.txt"}
// after it give {"directory": "Documents", "path": "a.txt"}.
const std::string documentsFile = R"("directory": "Documents", "path": ")";

// A number of an answer; -1 when it holds none.
std::int64_t numberIn(const JSObject& object, const std::string& key)
{
    // A missing key, a value that is no number and a number that is no 64-bit integer all end as
    // -1, which no real size or time in these tests equals.
    const JSValue* value = object.find(key);
    const JSNumber* number = value ? value->as<JSNumber>() : nullptr;
    return number ? number->int64Value().value_or(-1) : -1;
}

// The entries of a readdir answer by name: their type and size.
std::map<std::string, std::pair<std::string, std::int64_t>> listed(const PageAnswer& answer)
{
    // Keyed by name, so the order in which the disk lists its entries does not matter.
    std::map<std::string, std::pair<std::string, std::int64_t>> entries;
    const JSValue* files = answer.object().find("files");
    // An answer without a files array, such as a refusal, gives an empty map.
    for (const JSValue& file : files && files->as<JSArray>() ? *files->as<JSArray>() : JSArray{}) {
        // Each entry must be an object with a name and a type, as these are dereferenced
        // unchecked. A missing size becomes -1.
        const JSObject& entry = *file.as<JSObject>();
        entries[*entry.find("name")->as<std::string>()] = {*entry.find("type")->as<std::string>(),
                                                           numberIn(entry, "size")};
    }
    return entries;
}

class FilesystemPluginTest : public testing::Test {
protected:
    // Built anew for each test, so a listing of Documents can be compared as a whole.
    FilesystemPage page;
};

TEST_F(FilesystemPluginTest, IsLoadedFromTheClassListWithItsPromiseMethods)
{
    // The page's name for the plugin is "Filesystem", while its identifier carries the suffix
    // "Plugin".
    auto plugin = page.host.controller->keelsonBridge()->plugin("Filesystem");
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->pluginId(), "FilesystemPlugin");
    // A cast to a reference throws when the loaded plugin is of another class, which fails the
    // test.
    const auto& methods = dynamic_cast<FilesystemPlugin&>(*plugin).pluginMethods();
    std::vector<std::string> names;
    for (const auto& method : methods) {
        names.push_back(method.name());
        EXPECT_EQ(method.returnType(), KELPluginReturnType::promise) << method.name();
        // Ties the declared name to something callable: a method listed without a working entry is
        // caught here and not at the page's first call.
        EXPECT_TRUE(method.entry().respondsTo(*plugin)) << method.name();
    }
    // ElementsAre compares the order as well, so a new method has to be added at its place in this
    // list.
    EXPECT_THAT(names,
                ElementsAre("readFile", "writeFile", "appendFile", "deleteFile", "mkdir", "rmdir", "readdir", "stat",
                            "rename", "copy", "getUri"));
}

TEST_F(FilesystemPluginTest, EachDirectoryKeepsItsFilesInItsOwnFolderOfTheDataContainer)
{
    // From the name the page uses to the folder on disk. Library and Cache keep their files one
    // level deeper, in a Files folder of their own.
    const std::map<std::string, std::string> folders{{"Documents", "Documents"},
                                                     {"Data", "Data"},
                                                     {"Library", "Library/Files"},
                                                     {"Cache", "Library/Caches/Files"},
                                                     {"External", "External"}};
    for (const auto& [directory, folder] : folders) {
        // Left without its closing brace: the write adds its data and closes the object, and the
        // read closes it as it is.
        const std::string options =
            R"({"directory": ")" + directory + R"(", "path": "saves/slot.txt", "encoding": "utf8")";
        // Recursive, since the saves folder does not exist yet in any of the directories.
        auto written =
            page.call("writeFile", options + R"(, "data": "level )" + directory + R"(", "recursive": true})");
        ASSERT_TRUE(written.success) << directory << ": " << written.text("message");
        EXPECT_EQ(FilesystemPage::contentsOf(page.folder(folder) / "saves/slot.txt"), "level " + directory);
        EXPECT_EQ(page.call("readFile", options + "}").text("data"), "level " + directory);
    }
}

TEST_F(FilesystemPluginTest, BinaryDataRoundTripsThroughBase64)
{
    platform::Bytes bytes;
    // Steps of 7 run through all 256 byte values, as 7 and 256 share no factor. The length leaves
    // one byte over when divided by 3, so the text of 400004 characters ends in two padding signs.
    for (int index = 0; index < 300001; ++index)
        bytes.push_back(static_cast<std::uint8_t>((index * 7) % 256));
    const std::string encoded = platform::Base64::encode(bytes);

    // No encoding is given, so the data is taken as base64, and the read below answers in base64
    // too.
    auto written = page.call("writeFile", "{" + documentsFile + R"(blob.bin", "data": ")" + encoded + "\"}");
    ASSERT_TRUE(written.success) << written.text("message");
    EXPECT_EQ(FilesystemPage::contentsOf(page.documents() / "blob.bin"), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(page.call("readFile", "{" + documentsFile + R"(blob.bin"})").text("data"), encoded);

    // A data URL, as canvas.toDataURL() makes, is written as its bytes.
    ASSERT_TRUE(
        page.call("writeFile", "{" + documentsFile + R"(dot.png", "data": "data:image/png;base64,iVBORw=="})").success);
    // Everything up to the comma is dropped, and iVBORw== decodes to the four bytes 0x89, P, N and
    // G.
    EXPECT_EQ(FilesystemPage::contentsOf(page.documents() / "dot.png"), "\x89PNG");
}

TEST_F(FilesystemPluginTest, WriteFileAnswersTheUriThatTheLocalSchemeServes)
{
    auto written = page.call("writeFile", "{" + documentsFile + R"(my saves/a b.json", "data": "{}",
                                              "encoding": "utf8", "recursive": true})");
    ASSERT_TRUE(written.success) << written.text("message");
    const std::string local = page.host.controller->keelsonBridge()->getLocalUrl();
    const std::string uri = written.text("uri");
    // The uri holds the full path on disk behind a fixed prefix. Spaces are escaped as %20 while
    // the slashes stay.
    EXPECT_EQ(uri, local + "/_keelson_file_" + page.documents().string() + "/my%20saves/a%20b.json");
    EXPECT_EQ(page.call("getUri", "{" + documentsFile + R"(my saves/a b.json"})").text("uri"), uri);

    // The request takes the part after the local base, so that base is cut off first.
    auto served = page.host.request(uri.substr(local.size()));
    // The file is served asynchronously, so the loop is pumped until the request has completed.
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return served->isComplete(); }, testing_support::headlessPatience));
    EXPECT_FALSE(served->failure());
    const platform::Bytes body = served->body();
    EXPECT_EQ(std::string(body.begin(), body.end()), "{}");

    // The uri, and a full path, name the file without a directory.
    EXPECT_EQ(page.call("readFile", R"({"path": ")" + uri + R"(", "encoding": "utf8"})").text("data"), "{}");
    EXPECT_EQ(
        page.call("readFile",
                  R"({"path": ")" + (page.documents() / "my saves/a b.json").string() + R"(", "encoding": "utf8"})")
            .text("data"),
        "{}");
}

TEST_F(FilesystemPluginTest, WriteReplacesAppendAddsAndBothMakeFoldersOnlyWhenRecursive)
{
    // Ends with a comma, ready for the data and any further option.
    const std::string file = "{" + documentsFile + R"(log/today.txt", "encoding": "utf8", )";
    auto refused = page.call("appendFile", file + R"("data": "a"})");
    EXPECT_EQ(codeOf(refused), "NOT_FOUND") << refused.text("message");
    EXPECT_EQ(codeOf(page.call("writeFile", file + R"("data": "a"})")), "NOT_FOUND");
    // A refusal must leave nothing behind, not even the folder it would have needed.
    EXPECT_FALSE(fs::exists(page.documents() / "log"));

    ASSERT_TRUE(page.call("appendFile", file + R"("data": "one", "recursive": true})").success);
    // No longer needs recursive, because the call before made the folder.
    ASSERT_TRUE(page.call("appendFile", file + R"("data": " two"})").success);
    EXPECT_EQ(FilesystemPage::contentsOf(page.documents() / "log/today.txt"), "one two");
    ASSERT_TRUE(page.call("writeFile", file + R"("data": "three"})").success);
    EXPECT_EQ(FilesystemPage::contentsOf(page.documents() / "log/today.txt"), "three");
    fs::create_directories(page.documents() / "log/folder");
    // Refused because of what stands at the path; the empty data is valid in itself.
    EXPECT_EQ(codeOf(page.call("writeFile", "{" + documentsFile + R"(log/folder", "data": ""})")), "IS_A_DIRECTORY");
    // Binary data appends as its bytes.
    ASSERT_TRUE(page.call("appendFile", "{" + documentsFile + R"(log/today.txt", "data": "IQ=="})").success);
    // IQ== is the single byte 0x21, the exclamation mark. It joins the text already there, though
    // the earlier writes used utf8.
    EXPECT_EQ(FilesystemPage::contentsOf(page.documents() / "log/today.txt"), "three!");
}

TEST_F(FilesystemPluginTest, AFailedReplaceLeavesTheOldFileWholeAndNoTemporaryFile)
{
    FilesystemPage::write(page.documents() / "save.bin", "the old save");
    // Whole pieces of good base64 are written before the bad end is reached.
    const std::string data = platform::Base64::encode(platform::Bytes(600000, 'x')) + "!!!!";
    // 600000 bytes divide evenly by 3, so their 800000 characters carry no padding and the four
    // bad ones form a group of their own at the very end. The fault is thus met only after the
    // good part was decoded.
    auto refused = page.call("writeFile", "{" + documentsFile + R"(save.bin", "data": ")" + data + "\"}");
    EXPECT_EQ(codeOf(refused), "INVALID_DATA") << refused.text("message");
    EXPECT_EQ(FilesystemPage::contentsOf(page.documents() / "save.bin"), "the old save");
    std::vector<std::string> names;
    // Lists the folder itself and not through the plugin, so a leftover under any name would be
    // seen.
    for (const auto& entry : fs::directory_iterator(page.documents()))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ElementsAre("save.bin"));
}

TEST_F(FilesystemPluginTest, DeleteFileRemovesFilesOnly)
{
    FilesystemPage::write(page.documents() / "old.txt", "x");
    fs::create_directories(page.documents() / "folder");
    EXPECT_TRUE(page.call("deleteFile", "{" + documentsFile + R"(old.txt"})").success);
    EXPECT_FALSE(fs::exists(page.documents() / "old.txt"));
    // Deleting a file that is already gone is an error and not a silent success.
    EXPECT_EQ(codeOf(page.call("deleteFile", "{" + documentsFile + R"(old.txt"})")), "NOT_FOUND");
    // Even an empty folder is refused; rmdir is the method for those.
    EXPECT_EQ(codeOf(page.call("deleteFile", "{" + documentsFile + R"(folder"})")), "IS_A_DIRECTORY");
    EXPECT_TRUE(fs::is_directory(page.documents() / "folder"));
}

TEST_F(FilesystemPluginTest, MkdirAndRmdirHonourRecursive)
{
    // Has no closing brace, so each call can add recursive or leave it out.
    const std::string deep = "{" + documentsFile + R"(a/b/c")";
    // The parents a and a/b are missing, and without recursive they are not made.
    EXPECT_EQ(codeOf(page.call("mkdir", deep + "}")), "NOT_FOUND");
    EXPECT_TRUE(page.call("mkdir", deep + R"(, "recursive": true})").success);
    EXPECT_TRUE(fs::is_directory(page.documents() / "a/b/c"));
    EXPECT_TRUE(page.call("mkdir", deep + R"(, "recursive": true})").success) << "an existing folder is fine";
    // The same existing folder that recursive accepts is an error without it.
    EXPECT_EQ(codeOf(page.call("mkdir", deep + "}")), "EXISTS");
    FilesystemPage::write(page.documents() / "a/b/c/file.txt", "x");
    FilesystemPage::write(page.documents() / "plain.txt", "x");
    // A file stands where a parent folder is needed, and recursive does not replace it.
    EXPECT_EQ(codeOf(page.call("mkdir", "{" + documentsFile + R"(plain.txt/sub", "recursive": true})")),
              "NOT_A_DIRECTORY");

    // Holds the folder b, so it is removed only with recursive.
    EXPECT_EQ(codeOf(page.call("rmdir", "{" + documentsFile + R"(a"})")), "NOT_EMPTY");
    EXPECT_EQ(codeOf(page.call("rmdir", "{" + documentsFile + R"(plain.txt"})")), "NOT_A_DIRECTORY");
    EXPECT_TRUE(page.call("rmdir", "{" + documentsFile + R"(a", "recursive": true})").success);
    EXPECT_FALSE(fs::exists(page.documents() / "a"));
    EXPECT_EQ(codeOf(page.call("rmdir", "{" + documentsFile + R"(a"})")), "NOT_FOUND");
    // An empty path names Documents itself. Removing that is refused, whereas readdir accepts the
    // same path and lists it.
    EXPECT_EQ(codeOf(page.call("rmdir", "{" + documentsFile + R"("})")), "INVALID_PATH")
        << "the directory itself stays";
}

TEST_F(FilesystemPluginTest, RecursiveRmdirRemovesALinkToAFolderOutsideButNothingInIt)
{
    testing_support::TemporaryDirectory outside;
    FilesystemPage::write(outside.path() / "keep.txt", "precious");
    fs::create_directories(page.documents() / "level");
    // The link sits inside the folder to be removed, so a removal that followed links would reach
    // the file outside.
    fs::create_directory_symlink(outside.path(), page.documents() / "level/link");
    EXPECT_TRUE(page.call("rmdir", "{" + documentsFile + R"(level", "recursive": true})").success);
    // symlink_status looks at the entry itself and does not follow a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(page.documents() / "level")));
    EXPECT_EQ(FilesystemPage::contentsOf(outside.path() / "keep.txt"), "precious");
}

TEST_F(FilesystemPluginTest, ReaddirAndStatDescribeEntries)
{
    FilesystemPage::write(page.documents() / "saves/one.json", "12345");
    fs::create_directories(page.documents() / "saves/old");
    auto files = page.call("readdir", "{" + documentsFile + R"(saves"})");
    ASSERT_TRUE(files.success) << files.text("message");
    // The five bytes of "12345" give the file's size. The folder's is left open, since it depends
    // on the file system.
    EXPECT_THAT(listed(files),
                UnorderedElementsAre(testing::Pair("one.json", testing::Pair("file", 5)),
                                     testing::Pair("old", testing::Pair("directory", testing::_))));
    const std::string local = page.host.controller->keelsonBridge()->getLocalUrl();
    // The order of entries is not fixed, so each expected uri is built from the entry's own name.
    for (const JSValue& file : *files.object().find("files")->as<JSArray>()) {
        const JSObject& entry = *file.as<JSObject>();
        EXPECT_EQ(*entry.find("uri")->as<std::string>(),
                  local + "/_keelson_file_" + page.documents().string() + "/saves/" +
                      *entry.find("name")->as<std::string>());
        // A time given in seconds would be about a thousand times too small to pass, and a missing
        // one would be -1.
        EXPECT_GT(numberIn(entry, "mtime"), 1600000000000) << "milliseconds since 1970";
    }
    EXPECT_THAT(listed(page.call("readdir", R"({"directory": "Documents", "path": ""})")),
                ElementsAre(testing::Pair("saves", testing::Pair("directory", testing::_))));

    auto status = page.call("stat", "{" + documentsFile + R"(saves/one.json"})");
    ASSERT_TRUE(status.success);
    EXPECT_EQ(status.text("type"), "file");
    EXPECT_EQ(numberIn(status.object(), "size"), 5);
    // The exact time is read from the disk for comparison. It is moved from the file clock to the
    // system clock and cut to whole milliseconds, so the plugin has to cut and not round up.
    const auto modified = fs::last_write_time(page.documents() / "saves/one.json");
    const auto sinceEpoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    EXPECT_EQ(numberIn(status.object(), "mtime"),
              std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
    // Only a lower bound is checked, as the standard library offers no reading of this time to
    // compare with.
    EXPECT_GT(numberIn(status.object(), "ctime"), 1600000000000);
    EXPECT_EQ(status.text("uri"), local + "/_keelson_file_" + page.documents().string() + "/saves/one.json");
    EXPECT_EQ(page.call("stat", "{" + documentsFile + R"(saves/old"})").text("type"), "directory");
    EXPECT_EQ(codeOf(page.call("stat", "{" + documentsFile + R"(saves/none"})")), "NOT_FOUND");
    EXPECT_EQ(codeOf(page.call("readdir", "{" + documentsFile + R"(saves/one.json"})")), "NOT_A_DIRECTORY");
}

TEST_F(FilesystemPluginTest, RenameAndCopyWorkWithinAndAcrossDirectories)
{
    FilesystemPage::write(page.documents() / "slot1.json", "first");
    // Without toDirectory, the directory applies to both names.
    EXPECT_TRUE(page.call("rename", R"({"from": "slot1.json", "to": "slot2.json", "directory": "Documents"})").success);
    EXPECT_FALSE(fs::exists(page.documents() / "slot1.json"));
    EXPECT_EQ(FilesystemPage::contentsOf(page.documents() / "slot2.json"), "first");

    auto copied = page.call(
        "copy", R"({"from": "slot2.json", "to": "backup.json", "directory": "Documents", "toDirectory": "Data"})");
    ASSERT_TRUE(copied.success) << copied.text("message");
    EXPECT_EQ(FilesystemPage::contentsOf(page.folder("Data") / "backup.json"), "first");
    // Unlike rename, copy leaves its source in place.
    EXPECT_EQ(FilesystemPage::contentsOf(page.documents() / "slot2.json"), "first");
    // The answer carries the uri of the new file, not of the source.
    EXPECT_EQ(copied.text("uri"), page.call("getUri", R"({"path": "backup.json", "directory": "Data"})").text("uri"));

    // Onto an existing file: replaced.
    FilesystemPage::write(page.folder("Data") / "backup.json", "stale");
    EXPECT_TRUE(page.call("rename", R"({"from": "slot2.json", "to": "backup.json", "directory": "Documents",
                                        "toDirectory": "Data"})")
                    .success);
    EXPECT_EQ(FilesystemPage::contentsOf(page.folder("Data") / "backup.json"), "first");
    EXPECT_EQ(codeOf(page.call("copy", R"({"from": "gone.json", "to": "x.json", "directory": "Documents"})")),
              "NOT_FOUND");
    // The earlier rename already took slot2.json away, yet the missing "to" is what is reported:
    // the options are checked before the disk is looked at.
    EXPECT_EQ(codeOf(page.call("rename", R"({"from": "slot2.json", "directory": "Documents"})")), "MISSING_OPTION");
}

TEST_F(FilesystemPluginTest, BadOptionsAreRejectedWithTheirCodes)
{
    struct Case {
        std::string method;
        std::string options;
        std::string code;
    };
    // A null path counts as left out, while a value of the wrong type is invalid. "%%%%" has the
    // right type but is no base64, so it is the data that is refused. A relative path with no
    // directory has nothing to lie in and counts as outside.
    const std::vector<Case> cases{
        {"readFile", R"({"directory": "Documents"})", "MISSING_OPTION"},
        {"readFile", R"({"directory": "Documents", "path": null})", "MISSING_OPTION"},
        {"stat", R"({"directory": "Documents", "path": 7})", "INVALID_OPTION"},
        {"readFile", R"({"directory": 1, "path": "a"})", "INVALID_OPTION"},
        {"readFile", R"({"directory": "Downloads", "path": "a"})", "UNKNOWN_DIRECTORY"},
        {"readFile", R"({"directory": "Documents", "path": "a", "encoding": "latin1"})", "INVALID_OPTION"},
        {"writeFile", R"({"directory": "Documents", "path": "a"})", "MISSING_OPTION"},
        {"writeFile", R"({"directory": "Documents", "path": "a", "data": {"x": 1}})", "INVALID_OPTION"},
        {"writeFile", R"({"directory": "Documents", "path": "a", "data": "%%%%"})", "INVALID_DATA"},
        {"mkdir", R"({"directory": "Documents", "path": "a", "recursive": "yes"})", "INVALID_OPTION"},
        {"readFile", R"({"directory": "Documents", "path": "missing.txt"})", "NOT_FOUND"},
        {"readFile", R"({"path": "relative/without/directory.txt"})", "OUTSIDE_DIRECTORY"},
        {"copy", R"({"from": "a", "to": "b", "directory": "Documents", "toDirectory": "Nowhere"})",
         "UNKNOWN_DIRECTORY"},
    };
    for (const Case& each : cases) {
        auto answer = page.call(each.method, each.options);
        EXPECT_EQ(codeOf(answer), each.code) << each.method << " " << each.options;
        // The message is only required to be there, so its wording can change freely; the code is
        // what callers can rely on.
        EXPECT_FALSE(answer.text("message").empty()) << each.method << " " << each.options;
    }
}

TEST_F(FilesystemPluginTest, ATextReadOfBytesThatAreNoUtf8IsRefused)
{
    // The length is given because the bytes contain a zero, at which a plain C string would end
    // after two bytes.
    FilesystemPage::write(page.documents() / "image.bin", std::string("\xff\xfe\x00\x01", 4));
    auto answer = page.call("readFile", "{" + documentsFile + R"(image.bin", "encoding": "utf8"})");
    EXPECT_EQ(codeOf(answer), "INVALID_DATA");
    // The same file reads well as base64, so it is the utf8 encoding that was refused and not the
    // file.
    EXPECT_EQ(page.call("readFile", "{" + documentsFile + R"(image.bin"})").text("data"), "//4AAQ==");
}

// Every way out of a directory, for reading and for writing: refused with one code,
// and nothing outside is read or written.
TEST_F(FilesystemPluginTest, PathsThatLeaveTheirDirectoryAreRefused)
{
    testing_support::TemporaryDirectory outside;
    FilesystemPage::write(outside.path() / "secret.txt", "secret");
    // Making a link does not create its parent folder, so Documents has to exist first.
    fs::create_directories(page.documents());
    fs::create_symlink(outside.path() / "secret.txt", page.documents() / "linked-secret");
    fs::create_directory_symlink(outside.path(), page.documents() / "linked-folder");
    // A relative target is resolved from the folder that holds the link, so this one leads two
    // levels above Documents.
    fs::create_directory_symlink("../..", page.documents() / "climbing");

    // The first two climb by their text alone: a/../../x goes down one level and up two. The path
    // into Data stays within the container but leaves the directory that was named. The linked
    // ones look harmless as text and lead out only on disk, and new.txt does not exist there,
    // which tests the creation of a file through a link.
    const std::vector<std::string> escapes{
        "../x",
        "a/../../x",
        "/etc/passwd",
        (page.folder("Data") / "secret.txt").string(),
        "linked-secret",
        "linked-folder/secret.txt",
        "linked-folder/new.txt",
        "climbing/secret.txt",
    };
    for (const std::string& path : escapes) {
        const std::string file = R"({"directory": "Documents", "path": ")" + path + R"(", "encoding": "utf8")";
        for (const std::string method : {"readFile", "stat", "getUri"}) {
            auto answer = page.call(method, file + "}");
            if (method == "getUri" && (path.starts_with("linked") || path.starts_with("climbing")))
                continue; // getUri touches no file; the asset handler refuses what leads out
            EXPECT_EQ(codeOf(answer), "OUTSIDE_DIRECTORY") << method << " " << path << ": " << answer.text("data");
        }
        // Recursive is set so that a missing folder cannot be the reason for the refusal.
        auto written = page.call("writeFile", file + R"(, "data": "overwritten", "recursive": true})");
        EXPECT_EQ(codeOf(written), "OUTSIDE_DIRECTORY") << path;
        EXPECT_EQ(codeOf(page.call("appendFile", file + R"(, "data": "more"})")), "OUTSIDE_DIRECTORY") << path;
        // Here the path is the source: the copy must not bring outside content in under a
        // permitted name.
        EXPECT_EQ(codeOf(page.call("copy", R"({"from": ")" + path + R"(", "to": "stolen", "directory": "Documents"})")),
                  "OUTSIDE_DIRECTORY")
            << path;
    }
    // The answers alone could hide a write made before the refusal, so the disk is checked as
    // well.
    EXPECT_EQ(FilesystemPage::contentsOf(outside.path() / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(outside.path() / "new.txt"));
    EXPECT_FALSE(fs::exists(page.documents() / "stolen"));
    // Documents holds just the three links made above, so leaving them out makes the listing
    // empty.
    EXPECT_THAT(listed(page.call("readdir", R"({"directory": "Documents", "path": ""})")), testing::IsEmpty())
        << "links that lead out are not listed";

    // A full path without a directory must lie inside one.
    for (const std::string& path : {std::string("/etc/passwd"), (outside.path() / "secret.txt").string(),
                                    "file://" + (outside.path() / "secret.txt").string()})
        EXPECT_EQ(codeOf(page.call("readFile", R"({"path": ")" + path + R"("})")), "OUTSIDE_DIRECTORY") << path;
}

} // namespace
