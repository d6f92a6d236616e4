// What `cmake --install` and the .deb put on a player's machine: stripped programs,
// the tools' manual pages, a desktop entry Debian's validator accepts, and programs
// that run from where the package puts them.

#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestZip.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::ProgramRun;
using testing_support::readFileText;
using testing_support::runProgram;

namespace {

// APP_ID is a string literal that the build defines. Held as a std::string, it can be joined with
// + to the literals in the paths below, which two bare literals could not.
const std::string appId = APP_ID;
const std::vector<std::string> tools = {"keelson-bundle", "keelson-update-server"};

// The programs an installed tree holds, by their path under the prefix.
std::vector<std::string> installedPrograms()
{
    // The app sits in a folder of its own under lib, the tools directly under bin. Both tests take
    // their list from here, so a name added to `tools` is checked in the installed tree and in the
    // package alike.
    std::vector<std::string> programs = {"lib/" + appId + "/App"};
    for (const std::string& tool : tools)
        programs.push_back("bin/" + tool);
    return programs;
}

// What `readelf` lists of a program's sections.
std::string sections(const fs::path& program)
{
    // --wide keeps each section's entry on one line whatever the length of its name, so the
    // callers can search the text for plain section names.
    ProgramRun run = runProgram({"readelf", "--section-headers", "--wide", program.string()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return run.out;
}

void expectStripped(const fs::path& program)
{
    SCOPED_TRACE(program.string());
    // A failed ASSERT leaves only this helper; the calling test goes on with its next program.
    ASSERT_TRUE(fs::is_regular_file(program));
    const std::string listed = sections(program);
    // This is the control for the two checks after it: an empty listing would satisfy both of
    // them, but it has no .text section.
    EXPECT_THAT(listed, HasSubstr(".text")) << "readelf read the program";
    EXPECT_THAT(listed, Not(HasSubstr(".symtab")));
    // The prefix covers the whole family of debug sections, such as .debug_info and .debug_line.
    EXPECT_THAT(listed, Not(HasSubstr(".debug_")));
}

void expectManualPages(const fs::path& manDirectory)
{
    for (const std::string& tool : tools) {
        SCOPED_TRACE(tool);
        const fs::path page = manDirectory / (tool + ".1");
        ASSERT_TRUE(fs::is_regular_file(page));
        const std::string text = readFileText(page);
        // Unescaped, the expected start is a dot, a backslash and a quote, which opens a comment
        // in the manual page's source.
        EXPECT_THAT(text, StartsWith(".\\\" DO NOT MODIFY")) << "help2man's page";
        std::string title = tool;
        // toupper is undefined for negative values, hence the unsigned char. The hyphen stays as
        // it is: "keelson-bundle" becomes "KEELSON-BUNDLE".
        std::transform(title.begin(), title.end(), title.begin(), [](unsigned char c) { return std::toupper(c); });
        EXPECT_THAT(text, HasSubstr(".TH " + title + " \"1\""));
        EXPECT_THAT(text, HasSubstr("\\-\\-help")) << "the page is the tool's --help";
    }
}

void expectValidDesktopEntry(const fs::path& entry)
{
    ASSERT_TRUE(fs::is_regular_file(entry));
    ProgramRun run = runProgram({"desktop-file-validate", entry.string()});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    // The validator can print remarks and still exit with 0, so the exit status alone would let
    // them pass.
    EXPECT_EQ(run.out + run.err, "") << "no warnings either";
    // The newlines on both sides pin the whole line. Without the first one, a "GenericName=" line
    // could match as well.
    EXPECT_THAT(readFileText(entry), HasSubstr("\nName=" APP_DISPLAY_NAME "\n"));
}

TEST(Install, LaysOutStrippedProgramsTheirManualPagesAndAValidDesktopEntry)
{
    testing_support::TemporaryDirectory prefix;
    ProgramRun install = runProgram({CMAKE_PROGRAM, "--install", BUILD_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;

    for (const std::string& program : installedPrograms())
        expectStripped(prefix.path() / program);
    expectManualPages(prefix.path() / "share/man/man1");
    expectValidDesktopEntry(prefix.path() / "share/applications" / (appId + ".desktop"));
    // The Exec line holds the absolute path under the prefix given to this very install, so it has
    // to follow --prefix rather than a path fixed when the build was configured.
    EXPECT_THAT(readFileText(prefix.path() / "share/applications" / (appId + ".desktop")),
                HasSubstr("\nExec=" + (prefix.path() / "lib" / appId / "App").string() + " %U\n"));
}

bool haveProgram(const char* name)
{
    char* found = g_find_program_in_path(name);
    g_free(found);
    return found != nullptr;
}

TEST(DebianPackage, HoldsTheInstalledTreeUnderUsrAndItsProgramsRunFromThere)
{
    if (!haveProgram("dpkg-deb"))
        GTEST_SKIP() << "dpkg-deb is missing: the .deb is made and checked on Debian only";
    testing_support::TemporaryDirectory work;
    // -B sends the package to the temporary folder, so a .deb from an earlier run cannot be
    // counted below.
    ProgramRun pack = runProgram(
        {CPACK_PROGRAM, "--config", BUILD_DIR "/CPackConfig.cmake", "-B", (work.path() / "package").string()});
    ASSERT_EQ(pack.exitStatus, 0) << pack.out << pack.err;
    std::vector<fs::path> debs;
    for (const auto& entry : fs::directory_iterator(work.path() / "package"))
        if (entry.path().extension() == ".deb")
            debs.push_back(entry.path());
    ASSERT_EQ(debs.size(), 1u) << pack.out;
    const std::string deb = debs.front().string();

    ProgramRun contents = runProgram({"dpkg-deb", "--contents", deb});
    ASSERT_EQ(contents.exitStatus, 0) << contents.err;
    // The leading space and the newline pin the end of a listing line. A symbolic link would not
    // match, because its line goes on with " -> " and the target, as the next check expects for
    // the app's name in bin.
    for (const std::string& program : installedPrograms())
        EXPECT_THAT(contents.out, HasSubstr(" ./usr/" + program + "\n"));
    EXPECT_THAT(contents.out, HasSubstr(" ./usr/bin/" + appId + " -> ../lib/" + appId + "/App\n"));
    EXPECT_THAT(contents.out, HasSubstr(" ./usr/lib/" + appId + "/Resources/public/index.html\n"));
    ProgramRun depends = runProgram({"dpkg-deb", "--field", deb, "Depends"});
    EXPECT_THAT(depends.out, HasSubstr("libwebkitgtk-6.0-4")) << "the libraries the app links come along";

    const fs::path root = work.path() / "root";
    ProgramRun unpack = runProgram({"dpkg-deb", "--extract", deb, root.string()});
    ASSERT_EQ(unpack.exitStatus, 0) << unpack.err;
    for (const std::string& program : installedPrograms())
        expectStripped(root / "usr" / program);
    expectManualPages(root / "usr/share/man/man1");
    expectValidDesktopEntry(root / "usr/share/applications" / (appId + ".desktop"));

    ProgramRun bundleHelp = runProgram({(root / "usr/bin/keelson-bundle").string(), "--help"});
    EXPECT_EQ(bundleHelp.exitStatus, 0) << bundleHelp.err;
    EXPECT_THAT(bundleHelp.out, HasSubstr("usage: keelson-bundle COMMAND"));
    ProgramRun serverHelp = runProgram({(root / "usr/bin/keelson-update-server").string(), "--help"});
    EXPECT_EQ(serverHelp.exitStatus, 0) << serverHelp.err;
    EXPECT_THAT(serverHelp.out, HasSubstr("Usage: keelson-update-server"));
    // This starts the app through the link in bin. The link's target is relative, so it leads to
    // the unpacked lib folder and not to an app installed on this machine.
    ProgramRun appHelp = runProgram({(root / "usr/bin" / appId).string(), "--help"});
    EXPECT_EQ(appHelp.exitStatus, 0) << appHelp.err;
    EXPECT_THAT(appHelp.out, HasSubstr("Usage: "));
}

} // namespace
