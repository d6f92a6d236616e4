// verify: checks an archive or a published release the way a device does.

#include "Platform/Store/FileContents.h"
#include "TidewellKeelsonUpdater/Server/AppVersion.h"
#include "tools/keelson-bundle/Commands.h"
#include "tools/keelson-bundle/DeviceVerification.h"
#include "tools/keelson-bundle/PublishFolder.h"

#include <iostream>

namespace bundletool {

namespace fs = std::filesystem;

// No positional is required because the --release form has none; runVerify() itself enforces the
// choice between ARCHIVE and --release.
const CommandDeclaration verifyDeclaration{
    .name = "verify",
    .help = R"(usage: keelson-bundle verify ARCHIVE --checksum C [--session-key S] [--public-key PUBLIC.pem]
       keelson-bundle verify --release PUBLISH_DIR/bundles/V [--public-key PUBLIC.pem]

Checks a bundle exactly as a device configured with PUBLIC.pem (or with no key)
checks it, with the app's own updater code: the checksum decrypted with the public
key, the archive decrypted with the session key, its SHA-256 compared and the
archive unpacked; for a manifest release, its checksum decrypted (a device with a
public key refuses a manifest without one) and every file decrypted, decompressed
and compared with its hash. Prints "OK", or each failure on standard error and exits 1.
  --verbose  print the updater's own log lines
)",
    .valueOptions = {"checksum", "session-key", "release", "public-key"},
    .flagOptions = {"verbose"},
    .minimumPositionals = 0,
    .maximumPositionals = 1,
};

namespace {

// Compared with the very start of the key file, so text in front of this line counts as a wrong
// form.
constexpr std::string_view pkcs1PublicKeyMarker = "-----BEGIN RSA PUBLIC KEY-----";

// Returns the file as it is. runVerify() looks at its form, so that a wrong one is reported as a
// verification failure (exit 1), while an unreadable file ends the run with exit 3.
std::string readPublicKey(const std::optional<std::string>& file)
{
    if (!file)
        return "";
    auto contents = platform::readWholeFile(*file);
    if (!contents)
        inputOutputError(contents.error().message);
    return *contents;
}

// Three outcomes are kept apart: faults in the release are recorded with fail(), an unreadable
// release.json throws an input/output error, and a missing public key for an encrypted release is
// a usage error. The last two end the run at once.
void checkRelease(DeviceVerification& verification, const fs::path& folder, const std::string& publicKey)
{
    const fs::path releaseFile = folder / releaseFileName;
    auto text = platform::readWholeFile(releaseFile);
    if (!text)
        inputOutputError(text.error().message);
    std::string reason;
    auto release = tidewell::AppVersionDec::decode(*text, &reason);
    if (!release) {
        verification.fail(releaseFile.string() + " is not an update answer a device reads: " + reason);
        return;
    }
    const std::string version = release->version.value_or("");
    // In a publish folder the release's folder is its version name.
    const bool published = folder.parent_path().filename() == "bundles";
    // A mismatch is recorded and the check goes on, so one run reports the content's failures too.
    // For example, bundles/1.2.0 whose release.json says "1.2.1" fails here; a release folder kept
    // outside "bundles" may have any name.
    if (published && version != folder.filename().string())
        verification.fail("release.json names version \"" + version + "\" in the folder " + folder.string());
    const std::string sessionKey = release->session_key.value_or("");
    // A session key marks the release as encrypted, and only the public key can undo it, so there
    // is nothing to check without one.
    if (!sessionKey.empty() && publicKey.empty())
        usageError("verify: the release is encrypted: give --public-key");

    // A manifest takes precedence: when there is one, an "archive" entry is not looked at.
    if (release->manifest) {
        // As the server answers it: with the release's checksum when it has one.
        verification.checkManifest(folder, tidewell::AppVersion::from(*release));
        return;
    }
    // Read a second time as plain JSON, because the archive's file name is taken from the raw
    // record and not from the decoded release.
    const platform::PropertyValue record = readJsonFile(releaseFile);
    auto archive = record.dictionary()->find("archive");
    const std::string* archiveName = archive != record.dictionary()->end() ? archive->second.string() : nullptr;
    // The name must be a plain file name, so the archive checked is the one in this release's
    // folder: "bundle.zip" passes, "../1.1.0/bundle.zip" does not. The checksum is tested here too
    // because it is dereferenced below.
    if (!archiveName || archiveName->empty() || archiveName->find('/') != std::string::npos || !release->checksum) {
        verification.fail("release.json has neither a manifest nor an archive file name with its checksum");
        return;
    }
    verification.checkArchive(folder / *archiveName, *release->checksum, sessionKey);
}

} // namespace

// Rejects wrong option combinations before reading any file, then runs one of the two checks and
// turns the collected failures into the exit status. ToolErrors thrown on the way pass through to
// the caller.
ExitStatus runVerify(const Arguments& arguments)
{
    const auto release = arguments.value("release");
    const bool archive = !arguments.positionals().empty();
    // Equal means both or neither: ARCHIVE with --release is true == true, an empty command line
    // false == false.
    if (archive == release.has_value())
        usageError("verify: give either ARCHIVE --checksum C or --release DIR (see keelson-bundle verify --help)");
    if (release && (arguments.value("checksum") || arguments.value("session-key")))
        usageError("verify: --checksum and --session-key go with ARCHIVE; a release names its own");
    const std::string publicKey = readPublicKey(arguments.value("public-key"));
    // The session key's AES part was encrypted with the private key, so it is useless without the
    // public one.
    if (arguments.value("session-key") && publicKey.empty())
        usageError("verify: --session-key needs --public-key");

    // Declared before the verification that is given it, so it is destroyed after it.
    tidewell::Logger logger(std::string(tidewell::Logger::updaterTag));
    if (!arguments.flag("verbose"))
        logger.setLevel(tidewell::LogLevel::silent);
    // A key in the wrong form is recorded as a failure and the check still runs, so its
    // consequences are listed as well.
    DeviceVerification verification(publicKey, logger);
    // Devices read only the PKCS#1 form; any other leaves an encrypted archive undecrypted.
    if (!publicKey.empty() && !publicKey.starts_with(pkcs1PublicKeyMarker))
        verification.fail("the public key is not in the \"RSA PUBLIC KEY\" (PKCS#1) PEM form devices read");
    // folderPath() drops a trailing separator, so "bundles/1.2.0/" still ends in the name "1.2.0"
    // that checkRelease() compares with the version.
    if (archive)
        verification.checkArchive(arguments.positionals().front(), arguments.required("checksum"),
                                  arguments.value("session-key").value_or(""));
    else
        checkRelease(verification, folderPath(*release), publicKey);

    for (const std::string& failure : verification.failures())
        std::cerr << "keelson-bundle: verify: " << failure << "\n";
    // "OK" goes to standard output only when no failure was recorded, so a script can go by either
    // the output or the exit status.
    if (!verification.failures().empty())
        return ExitStatus::verificationFailed;
    std::cout << "OK\n";
    return ExitStatus::ok;
}

} // namespace bundletool
