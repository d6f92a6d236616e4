// The app package folder, its resources and its property list (Info.json).

#include "Platform/App/AppPackage.h"
#include "Platform/App/InfoPlist.h"
#include "Platform/Store/PropertyValueJson.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using platform::AppPackage;
using platform::InfoPlist;
using platform::PropertyDictionary;
namespace fs = std::filesystem;

namespace {

// These tests build a package folder in a temporary directory and check how a package finds
// resources in it and reads its property list. Each file is written with this helper, which
// creates missing parent folders and replaces earlier contents. A package keeps the property list
// it has read, so tests that change Info.json create a new package to see the change. The main
// package is shared by the whole process, and the test that redirects it points it back at the
// end.
void writeFile(const fs::path& file, const std::string& contents)
{
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a package reads it.
    std::ofstream(file, std::ios::binary) << contents;
}

// A package folder laid out as the app's:
//   Resources/public/index.html, Resources/keelson.config.json, Resources/Info.json,
//   Resources/config/extra.txt and, outside Resources/, secret.json.
class PackageFolder : public testing::Test {
protected:
    // No Info.json is written here, so a test starts without a property list until it writes one.
    // The secret file really exists outside Resources/, so a lookup that finds nothing there was
    // refused and did not merely miss.
    void SetUp() override
    {
        writeFile(resources() / "public" / "index.html", "<!DOCTYPE html>");
        writeFile(resources() / "keelson.config.json", "{}");
        writeFile(resources() / "config" / "extra.txt", "extra");
        writeFile(folder_.path() / "secret.json", "{}");
    }

    fs::path packagePath() const { return folder_.path(); }
    fs::path resources() const { return folder_.path() / "Resources"; }

    // The property list as a fresh package reads it, with what it wrote to stderr.
    std::pair<InfoPlist, std::string> readInfoPlist(const std::string& contents)
    {
        writeFile(resources() / "Info.json", contents);
        return readPackageInfoPlist();
    }
    std::pair<InfoPlist, std::string> readPackageInfoPlist()
    {
        // A new package for each call, since one that had already read its list would not notice a
        // rewritten file.
        AppPackage package(packagePath());
        // The capture starts before the list is asked for, because the error line is written
        // during that read, and it has to be ended before another can start.
        testing::internal::CaptureStderr();
        // Copied, because the package is destroyed when this method returns.
        InfoPlist plist = package.infoPlist();
        return {plist, testing::internal::GetCapturedStderr()};
    }

private:
    testing_support::TemporaryDirectory folder_;
};

struct ResourceCase {
    std::string name;
    std::string extension;
    std::string subdirectory;
    // Empty means the lookup must find nothing.
    std::optional<fs::path> expected; // relative to Resources/
};

} // namespace

TEST_F(PackageFolder, FindsResourceFilesAndFolders)
{
    // Name and extension are joined with a dot, so "keelson.config" + "json" and "keelson" +
    // "config.json" lead to the same file, while an empty extension adds no dot and can name a
    // folder. An empty name finds nothing, not Resources/ itself. In the ways out, "public/../.."
    // climbs from Resources/public to the package folder, where secret.json lies; the last case
    // gives an absolute path, which would replace the base folder if simply appended to it.
    const std::vector<ResourceCase> cases = {
        {"public", "", "", fs::path("public")},
        {"keelson.config", "json", "", fs::path("keelson.config.json")},
        {"keelson", "config.json", "", fs::path("keelson.config.json")},
        {"index", "html", "public", fs::path("public/index.html")},
        {"extra", "txt", "config", fs::path("config/extra.txt")},
        {"config/extra", "txt", "", fs::path("config/extra.txt")},
        {"missing", "json", "", std::nullopt},
        {"keelson.config", "xml", "", std::nullopt},
        {"index", "html", "", std::nullopt}, // only in public/
        {"", "", "", std::nullopt},
        // Ways out of Resources/, each to a file that exists.
        {"secret", "json", "..", std::nullopt},
        {"../secret", "json", "", std::nullopt},
        {"secret", "json", "public/../..", std::nullopt},
        {(packagePath() / "secret").string(), "json", "", std::nullopt},
    };
    AppPackage package(packagePath());
    for (const auto& [name, extension, subdirectory, expected] : cases) {
        auto found = package.pathForResource(name, extension, subdirectory);
        if (expected)
            EXPECT_EQ(found, resources() / *expected) << name << "." << extension << " in " << subdirectory;
        else
            EXPECT_EQ(found, std::nullopt) << name << "." << extension << " in " << subdirectory;
    }
}

TEST_F(PackageFolder, TheMainPackageIsTheExecutablesFolderUntilConfigured)
{
    // On Linux this link leads to the running program, which gives the expected folder
    // independently of the package code.
    fs::path executableFolder = fs::read_symlink("/proc/self/exe").parent_path();
    // Taken before configure is called. The checks on it hold only while nothing earlier in the
    // process has redirected the main package.
    auto before = AppPackage::main();
    EXPECT_EQ(before->packagePath(), executableFolder);
    EXPECT_EQ(before->resourcesPath(), executableFolder / "Resources");

    AppPackage::configure(packagePath());
    EXPECT_EQ(AppPackage::main()->packagePath(), packagePath());
    EXPECT_TRUE(AppPackage::main()->pathForResource("public", ""));
    // A package handed out earlier stays usable.
    EXPECT_EQ(before->packagePath(), executableFolder);

    // Puts the default back, since the setting outlives this test and later ones may rely on it.
    AppPackage::configure(executableFolder);
}

TEST_F(PackageFolder, TypedReadsAnswerOnlyForTheirOwnKind)
{
    // The numbers are chosen for their edges: -9000000000 does not fit in 32 bits, and
    // 18446744073709551615 is one less than 2 to the power of 64, too large for a signed 64-bit
    // integer, so it is read as a real.
    auto [plist, errors] = readInfoPlist(R"({
        "text": "hello", "debug": "true", "flag": true, "count": 42, "negative": -9000000000,
        "big": 18446744073709551615, "real": 1.5,
        "orientations": ["Portrait", "LandscapeLeft"], "mixed": ["Portrait", 3], "empty": [],
        "nested": {"inner": "value", "deeper": {"n": 1}}
    })");
    EXPECT_EQ(errors, "");

    EXPECT_EQ(plist.string("text"), "hello");
    EXPECT_EQ(plist.string("debug"), "true");
    EXPECT_EQ(plist.boolean("flag"), true);
    EXPECT_EQ(plist.integer("count"), 42);
    EXPECT_EQ(plist.integer("negative"), -9000000000);
    EXPECT_EQ(plist.stringArray("orientations"), (std::vector<std::string>{"Portrait", "LandscapeLeft"}));
    // An empty array is present and empty, which is different from the absent result for a missing
    // or mistyped key.
    EXPECT_EQ(plist.stringArray("empty"), std::vector<std::string>{});
    auto nested = plist.dictionary("nested");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->at("inner"), platform::PropertyValue("value"));
    EXPECT_EQ(nested->at("deeper"), platform::PropertyValue(PropertyDictionary{{"n", 1}}));
    EXPECT_EQ(plist.value("real")->real(), 1.5);
    EXPECT_EQ(plist.value("big")->real(), 18446744073709551615.0); // past 64-bit integers

    // Mistyped and missing keys read as absent.
    EXPECT_EQ(plist.boolean("debug"), std::nullopt); // the text "true" is not a boolean
    EXPECT_EQ(plist.string("flag"), std::nullopt);
    EXPECT_EQ(plist.string("count"), std::nullopt);
    // 1.5 is not cut down to 1; a real with a fraction is absent as an integer.
    EXPECT_EQ(plist.integer("real"), std::nullopt);
    EXPECT_EQ(plist.integer("text"), std::nullopt);
    // One element of another kind makes the whole array absent; the strings in it are not returned
    // on their own.
    EXPECT_EQ(plist.stringArray("mixed"), std::nullopt);
    EXPECT_EQ(plist.stringArray("text"), std::nullopt);
    EXPECT_EQ(plist.dictionary("orientations"), std::nullopt);
    EXPECT_EQ(plist.string("inner"), std::nullopt); // nested keys are not top-level keys
    EXPECT_EQ(plist.string("absent"), std::nullopt);
    // The untyped read gives a pointer, so absence is null here and not an empty optional.
    EXPECT_EQ(plist.value("absent"), nullptr);
}

TEST_F(PackageFolder, AMissingOrInvalidInfoJsonIsEmptyWithOneErrorLine)
{
    auto [missing, missingErrors] = readPackageInfoPlist();
    EXPECT_TRUE(missing.entries().empty());
    // Counting line breaks checks that the failure is reported exactly once, neither silently nor
    // repeatedly.
    EXPECT_EQ(std::count(missingErrors.begin(), missingErrors.end(), '\n'), 1) << missingErrors;
    EXPECT_NE(missingErrors.find((resources() / "Info.json").string()), std::string::npos) << missingErrors;

    // Valid JSON is not enough: the top level must be an object, and null is refused even inside
    // an array. In the last entry the object is itself one level, so with the limit's number of
    // arrays inside it the depth is the limit plus one.
    const std::vector<std::string> invalid = {
        "",
        "{",
        R"({"a": "b",})",
        R"({"a": "b"} trailing)",
        "[]",
        R"("text")",
        R"({"a": null})",
        R"({"a": [1, null]})",
        "{\"a\": \"\xFF\xFE\"}", // not UTF-8
        R"({"a": tru})",
        "{\"a\":" + std::string(platform::maximumJsonNesting, '[') + std::string(platform::maximumJsonNesting, ']') +
            "}", // deeper than the limit
    };
    for (const auto& contents : invalid) {
        auto [plist, errors] = readInfoPlist(contents);
        EXPECT_TRUE(plist.entries().empty()) << contents;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << contents << "\n" << errors;
        EXPECT_NE(errors.find("Info.json"), std::string::npos) << errors;
    }

    // The file has to go first, because a folder cannot be created where a regular file of that
    // name exists. The path then exists but cannot be read as a file, a different failure from a
    // missing one.
    fs::remove(resources() / "Info.json");
    fs::create_directories(resources() / "Info.json");
    auto [folder, folderErrors] = readPackageInfoPlist();
    EXPECT_TRUE(folder.entries().empty());
    EXPECT_EQ(std::count(folderErrors.begin(), folderErrors.end(), '\n'), 1) << folderErrors;
}

TEST_F(PackageFolder, ReadsTheInfoJsonOncePerPackage)
{
    writeFile(resources() / "Info.json", R"({"CFBundleVersion": "1"})");
    AppPackage package(packagePath());
    EXPECT_EQ(package.infoPlist().string("CFBundleVersion"), "1");
    writeFile(resources() / "Info.json", R"({"CFBundleVersion": "2"})");
    // The file now says 2, but this package still answers from its first read.
    EXPECT_EQ(package.infoPlist().string("CFBundleVersion"), "1");
    // A second package for the same folder sees the new text, so the kept list belongs to the
    // package object and not to the path.
    EXPECT_EQ(AppPackage(packagePath()).infoPlist().string("CFBundleVersion"), "2");
}
