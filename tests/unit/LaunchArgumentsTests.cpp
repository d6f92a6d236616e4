/*
 * Argument vectors go through LaunchArguments::extract, which edits argc and argv in place and
 * returns two optional paths or an error text; a last test checks where apply puts such paths. The
 * table-driven tests build a mutable argv in CommandLine, let extract edit it, then read the
 * surviving arguments back from the same object. The last test changes process-wide package and
 * data locations, so it configures both again before it ends.
 */
#include "Platform/App/AppPackage.h"
#include "Platform/App/DataContainer.h"
#include "Platform/App/LaunchArguments.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::LaunchArguments;
namespace fs = std::filesystem;

namespace {

// An argv over copies of the texts, null-terminated as main() gets it.
class CommandLine {
public:
    // The pointers are taken after texts_ holds its final strings: short strings can keep their
    // characters inside the string object, so growing the vector later would leave the pointers
    // dangling.
    explicit CommandLine(std::vector<std::string> arguments) : texts_(std::move(arguments))
    {
        for (auto& text : texts_)
            pointers_.push_back(text.data());
        // argc leaves this terminator out: for {"App"} there are two pointers and argc is 1.
        pointers_.push_back(nullptr);
        argc = static_cast<int>(texts_.size());
    }

    char** argv() { return pointers_.data(); }
    // Reads through argc as extract left it. The slot at argc must be null again after options are
    // removed, so arguments dropped without moving the terminator down fail here.
    std::vector<std::string> remaining() const
    {
        EXPECT_EQ(pointers_[argc], nullptr);
        return std::vector<std::string>(pointers_.begin(), pointers_.begin() + argc);
    }

    int argc;

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// An empty optional means the option was not given; remaining includes the program name.
struct ExtractCase {
    std::vector<std::string> arguments;
    std::optional<fs::path> packagePath;
    std::optional<fs::path> dataDirectory;
    std::vector<std::string> remaining;
};

} // namespace

TEST(LaunchArguments, TakesThePackageAndDataOptionsOutOfArgv)
{
    // A repeated option takes its last value and both uses leave argv: "--package=/one --package
    // /two" gives "/two" and argc falls from 4 to 1. The joined form splits at its first equals
    // sign, so "--package=a=b" gives "a=b".
    const std::vector<ExtractCase> cases = {
        {{"App"}, {}, {}, {"App"}},
        {{"App", "--package", "/pkg", "--data-dir", "/data"}, "/pkg", "/data", {"App"}},
        {{"App", "--package=/pkg", "--data-dir=/data"}, "/pkg", "/data", {"App"}},
        {{"App", "--gapplication-service", "--data-dir", "d", "--help"},
         {},
         "d",
         {"App", "--gapplication-service", "--help"}},
        {{"App", "--package=/one", "--package", "/two"}, "/two", {}, {"App"}},
        // The separate value is taken whatever it looks like.
        {{"App", "--package", "--data-dir"}, "--data-dir", {}, {"App"}},
        {{"App", "--package=a=b"}, "a=b", {}, {"App"}},
        // Look-alikes stay, and so does everything after "--".
        {{"App", "--packages", "x", "--data-dir-x=1", "-package"},
         {},
         {},
         {"App", "--packages", "x", "--data-dir-x=1", "-package"}},
        {{"App", "--", "--package", "/pkg"}, {}, {}, {"App", "--", "--package", "/pkg"}},
    };
    for (const auto& [arguments, packagePath, dataDirectory, remaining] : cases) {
        CommandLine line(arguments);
        auto result = LaunchArguments::extract(line.argc, line.argv());
        // Fatal, because the next lines dereference the result.
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->packagePath, packagePath) << testing::PrintToString(arguments);
        EXPECT_EQ(result->dataDirectory, dataDirectory) << testing::PrintToString(arguments);
        EXPECT_EQ(line.remaining(), remaining);
    }
}

TEST(LaunchArguments, AnOptionWithoutAValueIsAnErrorThatNamesIt)
{
    // An empty value counts as no value, in the joined and in the separate form.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"App", "--package"}, "--package"},
        {{"App", "--data-dir=/d", "--data-dir"}, "--data-dir"},
        {{"App", "--package="}, "--package"},
        {{"App", "--data-dir", ""}, "--data-dir"},
    };
    for (const auto& [arguments, option] : cases) {
        CommandLine line(arguments);
        auto result = LaunchArguments::extract(line.argc, line.argv());
        ASSERT_FALSE(result) << testing::PrintToString(arguments);
        EXPECT_NE(result.error().find(option), std::string::npos) << result.error();
        // A failed extract leaves argv whole: even the well-formed "--data-dir=/d" ahead of the
        // faulty option is still there.
        EXPECT_EQ(line.remaining(), arguments);
    }
}

TEST(LaunchArguments, ApplyPlacesThePackageAndTheDataContainer)
{
    testing_support::TemporaryDirectory package;
    testing_support::TemporaryDirectory data;
    auto executablePackage = platform::AppPackage::main()->packagePath();

    LaunchArguments{package.path(), data.path() / "container"}.apply();
    EXPECT_EQ(platform::AppPackage::main()->packagePath(), package.path());
    EXPECT_EQ(platform::DataContainer::root(), data.path() / "container");

    // Options not given leave the earlier places alone.
    LaunchArguments{}.apply();
    EXPECT_EQ(platform::AppPackage::main()->packagePath(), package.path());
    EXPECT_EQ(platform::DataContainer::root(), data.path() / "container");

    // The checks above are non-fatal, so these lines run after a mismatch too and later tests in
    // the process do not inherit the temporary paths.
    platform::AppPackage::configure(executablePackage);
    platform::DataContainer::configure(std::nullopt);
}
