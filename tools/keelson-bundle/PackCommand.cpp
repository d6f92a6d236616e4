// pack: a web folder as one zip archive, optionally encrypted, with the checksum a
// device verifies it by.

#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "tools/keelson-bundle/Commands.h"
#include "tools/keelson-bundle/NativeBuildOptions.h"
#include "tools/keelson-bundle/PublishFolder.h"
#include "tools/keelson-bundle/QuietLogger.h"
#include "tools/keelson-bundle/SessionEncryption.h"
#include "tools/keelson-bundle/StagedOutput.h"
#include "tools/keelson-bundle/WebFolder.h"
#include "tools/keelson-bundle/ZipWriter.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>

namespace bundletool {

namespace fs = std::filesystem;

// The two native build options are named through the same constants that nativeBuildRange reads,
// so both sides stay in step. One positional is the minimum because runPack takes the first
// without checking.
const CommandDeclaration packDeclaration{
    .name = "pack",
    .help = R"(usage: keelson-bundle pack WEBDIR --version V [--key PRIVATE.pem]
                           [--publish PUBLISH_DIR] [--out FILE] [--force]
                           [--min-native-build N] [--max-native-build M]

Zips the web folder WEBDIR (index.html at its top) into a bundle archive and
prints its version, checksum and, when encrypted, its session key.
  --version V        the bundle's version name (letters, digits, . - + _)
  --key PRIVATE.pem  encrypt: a fresh AES-128 key for the archive, the session key
                     and the checksum signed with this 2048-bit RSA key
  --publish DIR      publish as DIR/bundles/V/ (release.json and bundle.zip); makes
                     DIR/channels.json with a "production" channel when missing
  --out FILE         write the archive (as served: encrypted when keyed) to FILE
  --force            replace an existing FILE or published version
  --min-native-build N
                     the lowest native build the release runs on: the app's build
                     number (CFBundleVersion), a whole number or a semantic version
  --max-native-build M
                     the highest native build it runs on
At least one of --publish and --out is needed.
)",
    .valueOptions = {"version", "key", "publish", "out", minNativeBuildOption, maxNativeBuildOption},
    .flagOptions = {"force"},
    .minimumPositionals = 1,
    .maximumPositionals = 1,
};

namespace {

// A device unpacks nested archives and skips "__MACOSX/": such files would not
// arrive as they are.
void checkArchiveNames(const std::vector<WebFile>& files)
{
    for (const WebFile& file : files) {
        // The suffix is compared in lower case, so levels/Pack.ZIP is refused too. The folder test
        // uses the name as it stands and only matches at the top of the web folder.
        std::string lower = file.name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.ends_with(".zip"))
            inputOutputError("a .zip file would be unpacked on the device, not kept: " + file.name);
        if (file.name.starts_with("__MACOSX/"))
            inputOutputError("files under __MACOSX/ are skipped on the device: " + file.name);
    }
}

// What packInto hands back for the release record and the printed summary. With a session key the
// file is the encrypted archive and the checksum the session's encrypted form; without one both
// are plain.
struct PackedArchive {
    fs::path file;
    std::string checksum;
    std::optional<std::string> sessionKey;
};

// Zips into the work folder, takes the SHA-256 of the plain archive, then encrypts if there is a
// key. The result always lies at work / archiveFileName, whichever way was taken.
PackedArchive packInto(const fs::path& work, const std::vector<WebFile>& files, const std::optional<RsaPrivateKey>& key)
{
    const fs::path plain = work / "plain.zip";
    writeZip(plain, files);
    // The checksum of the archive as the device holds it after decryption.
    const std::string sha256 = tidewell::CryptoCipher::calcChecksum(plain, quietLogger());
    // An empty checksum is how a failed read shows here. Going on would publish a release with
    // nothing to verify it by.
    if (sha256.empty())
        inputOutputError("cannot read back " + plain.string());

    PackedArchive packed{work / archiveFileName, sha256, std::nullopt};
    if (!key) {
        // Without a key the plain archive is itself the result, so it is moved rather than copied.
        moveIntoPlace(plain, packed.file, false);
        return packed;
    }
    SessionEncryption session(*key);
    encryptFile(plain, packed.file, session);
    // The work folder can be the release folder that is about to be published, so the unencrypted
    // archive must be gone before runPack commits it.
    fs::remove(plain);
    // Starts from the hash of the plain archive, not of the encrypted file, because the device
    // compares after decrypting.
    packed.checksum = session.encryptedChecksum(sha256);
    packed.sessionKey = session.sessionKeyText();
    return packed;
}

// Receives the native build members by value and adds to them, so a release without bounds simply
// lacks those members. The session_key member appears only for an encrypted archive.
platform::PropertyDictionary releaseRecord(const std::string& version, const PackedArchive& packed,
                                           platform::PropertyDictionary release)
{
    release.insert({{"version", version}, {"archive", archiveFileName}, {"checksum", packed.checksum}});
    if (packed.sessionKey)
        release.emplace("session_key", *packed.sessionKey);
    return release;
}

} // namespace

// Packs once, even when both a publish folder and an output file are wanted; the second gets a
// copy. Arguments, file names and the key are dealt with before any zipping starts.
ExitStatus runPack(const Arguments& arguments)
{
    const fs::path webFolder = arguments.positionals().front();
    const std::string version = arguments.required("version");
    checkVersionName(version);
    const auto publish = arguments.value("publish");
    const auto out = arguments.value("out");
    // The choice of work folder below depends on this check: it uses outWork without a test when
    // there is no release.
    if (!publish && !out)
        usageError("pack: nothing to write: give --publish DIR or --out FILE (see keelson-bundle pack --help)");
    const bool force = arguments.flag("force");
    const platform::PropertyDictionary nativeBuilds = nativeBuildRange(arguments);

    // Every refusal that needs no work comes first.
    std::optional<fs::path> outFile = out ? std::optional<fs::path>(fs::absolute(*out)) : std::nullopt;
    std::optional<StagingFolder> release;
    if (publish)
        release.emplace(*publish, releaseFolder(*publish, version), force);
    std::optional<StagingFolder> outWork;
    // Staged in the target's own folder, so that the finished archive only has to be moved within
    // it.
    if (outFile)
        outWork.emplace(outFile->parent_path(), *outFile, force);
    std::vector<WebFile> files = listWebFolder(webFolder);
    checkArchiveNames(files);
    std::optional<RsaPrivateKey> key;
    // Loaded ahead of packInto, so an unusable key stops the command before the web folder is
    // zipped.
    if (auto keyFile = arguments.value("key"))
        key = RsaPrivateKey::load(*keyFile);

    // With both targets the archive is made in the release folder, which needs to keep its file
    // for the commit.
    const fs::path& work = release ? release->path() : outWork->path();
    PackedArchive packed = packInto(work, files, key);
    if (release) {
        writeJsonFile(release->path() / releaseFileName, releaseRecord(version, packed, nativeBuilds));
        if (outFile) {
            // A copy, since the release still needs its archive. It goes to the staging folder
            // first and is then moved, so the output path does not hold a partly copied file.
            fs::copy_file(packed.file, outWork->path() / archiveFileName);
            moveIntoPlace(outWork->path() / archiveFileName, *outFile, force);
        }
        // Commit, channels, then the change mark: the mark must come last, or a reader could see
        // the change before the release is in place. The output file was moved earlier, so if that
        // fails nothing is published.
        release->commit();
        ensureChannels(*publish);
        markChanged(*publish);
    } else {
        moveIntoPlace(packed.file, *outFile, force);
    }

    std::cout << "version: " << version << "\nchecksum: " << packed.checksum << "\n";
    if (packed.sessionKey)
        std::cout << "session_key: " << *packed.sessionKey << "\n";
    return ExitStatus::ok;
}

} // namespace bundletool
