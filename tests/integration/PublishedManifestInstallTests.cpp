// Manifest releases published with keelson-bundle, offered by the reference update
// server as its own process and taken by the updater plugin's automatic cycle at
// load: encrypted or plain, on a device with or without the studio's public key.
// Each installs, or is refused with the statistic that says why; and
// "keelson-bundle verify" answers OK exactly for the releases the device installs.

#include "Platform/Store/PropertyValueJson.h"
#include "tests/support/FakeNetworkMonitor.h"
#include "tests/support/KeelsonUpdateServerProcess.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestZip.h"
#include "tests/support/UpdaterPluginPage.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testing_support::KeelsonUpdateServerProcess;
using testing_support::readFileText;
using testing_support::writeFileText;

namespace {

class PublishedManifestInstall : public testing::Test {
protected:
    static void SetUpTestSuite() { testing_support::FakeNetworkMonitor::install(true); }

    static testing_support::ProgramRun bundleTool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), KEELSON_BUNDLE_PROGRAM);
        return testing_support::runProgram(arguments);
    }

    fs::path path(const std::string& name) const { return scratch.path() / name; }

    // The game's release 2.0.0 as a studio publishes it (no --base-url), with the
    // studio's private key when encrypted.
    fs::path publishRelease(const std::string& name, bool encrypted) const
    {
        const fs::path publish = path(name);
        std::vector<std::string> manifest{"manifest", web.string(), "--version",
                                          "2.0.0",    "--publish",  publish.string()};
        if (encrypted)
            manifest.insert(manifest.end(), {"--key", (keys / "private.pem").string()});
        const testing_support::ProgramRun run = bundleTool(manifest);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return publish;
    }

    // The updater's section: the server's endpoints and, on a keyed device, the
    // studio's public key.
    static std::string section(const KeelsonUpdateServerProcess& server, const std::string& publicKey)
    {
        platform::PropertyDictionary fields{
            {"autoUpdate", true}, {"updateUrl", server.url("/updates")}, {"statsUrl", server.url("/stats")}};
        if (!publicKey.empty())
            fields.emplace("publicKey", publicKey);
        return *platform::jsonFromPropertyDictionary(fields);
    }

    // The statistic arrived among the server's rows.
    static bool serverHeard(const fs::path& publish, const std::string& action)
    {
        return platform::MainLoop::runUntil(
            [&] {
                for (const auto& row :
                     testing_support::sqliteRows(publish / "server.sqlite", "SELECT action FROM stats"))
                    if (row[0] == action)
                        return true;
                return false;
            },
            testing_support::patience);
    }

    // The release takes the other's "checksum", as one who forges an answer could.
    static void borrowChecksum(const fs::path& release, const fs::path& signedRelease)
    {
        auto plain = platform::propertyValueFromJson(readFileText(release));
        auto signedOne = platform::propertyValueFromJson(readFileText(signedRelease));
        ASSERT_TRUE(plain && signedOne);
        platform::PropertyDictionary fields = *plain->dictionary();
        fields.insert_or_assign("checksum", signedOne->dictionary()->at("checksum"));
        writeFileText(release, *platform::jsonFromPropertyDictionary(fields));
    }

    testing_support::TemporaryDirectory scratch;
    fs::path web = path("web");
    fs::path keys = path("keys");
};

TEST_F(PublishedManifestInstall, EachReleaseInstallsWhereTheDeviceTrustsItAndIsRefusedElsewhere)
{
    fs::create_directories(web / "js");
    writeFileText(web / "index.html", "<script src=js/game.js></script>");
    writeFileText(web / "js" / "game.js", "start(2);");
    ASSERT_EQ(bundleTool({"keygen", "--out", keys.string()}).exitStatus, 0);
    const std::string publicKey = readFileText(keys / "public.pem");

    struct Case {
        const char* name;
        bool encrypted;
        bool deviceKey;
        const char* refusal; // the statistic of a refused release; nullptr: it installs
        bool borrowsChecksum = false; // a plain release carrying an encrypted one's signed checksum
    };
    const std::vector<Case> cases = {
        {"encrypted, keyed device", true, true, nullptr},
        {"plain, device without key", false, false, nullptr},
        // The answer's checksum is decrypted before the manifest is looked at.
        {"plain, keyed device", false, true, "download_fail"},
        // The hashes stay encrypted, and so do the files.
        {"encrypted, device without key", true, false, "download_manifest_checksum_fail"},
        // A signed checksum signs none of a plain manifest's hashes.
        {"plain with a borrowed signed checksum, keyed device", false, true, "download_fail", true},
    };
    for (const Case& release : cases) {
        SCOPED_TRACE(release.name);
        const fs::path publish = publishRelease(std::string("pub-") + release.name, release.encrypted);
        if (release.borrowsChecksum)
            borrowChecksum(publish / "bundles" / "2.0.0" / "release.json",
                           publishRelease(std::string("signed-") + release.name, true) / "bundles" / "2.0.0" /
                               "release.json");
        KeelsonUpdateServerProcess server({"--publish", publish.string()});
        testing_support::UpdaterPluginPage device(section(server, release.deviceKey ? publicKey : ""));

        const tidewell::BundleInfo next = device.core().getNextBundle();
        if (release.refusal) {
            EXPECT_NE(next.getVersionName(), "2.0.0");
            EXPECT_TRUE(serverHeard(publish, release.refusal)) << server.output();
        } else {
            ASSERT_EQ(next.getVersionName(), "2.0.0");
            const fs::path folder = *device.core().getBundleDirectory(next.getId());
            EXPECT_EQ(readFileText(folder / "index.html"), "<script src=js/game.js></script>");
            EXPECT_EQ(readFileText(folder / "js" / "game.js"), "start(2);");
        }
        EXPECT_EQ(device.core().getCurrentBundle().getId(), "builtin");

        std::vector<std::string> verify{"verify", "--release", (publish / "bundles" / "2.0.0").string()};
        if (release.deviceKey)
            verify.insert(verify.end(), {"--public-key", (keys / "public.pem").string()});
        const testing_support::ProgramRun verified = bundleTool(verify);
        EXPECT_EQ(verified.out == "OK\n", release.refusal == nullptr) << verified.out << verified.err;
        EXPECT_EQ(verified.exitStatus == 0, release.refusal == nullptr) << verified.err;
    }
}

} // namespace
