// manifest: a web folder as a manifest bundle, file by file, so devices fetch only
// the files they do not hold yet.

#include "Platform/Net/PercentEncoding.h"
#include "Platform/Net/Url.h"
#include "Platform/Store/FileContents.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "tools/keelson-bundle/Commands.h"
#include "tools/keelson-bundle/ManifestFiles.h"
#include "tools/keelson-bundle/NativeBuildOptions.h"
#include "tools/keelson-bundle/ProgressBar.h"
#include "tools/keelson-bundle/PublishFolder.h"
#include "tools/keelson-bundle/QuietLogger.h"
#include "tools/keelson-bundle/SessionEncryption.h"
#include "tools/keelson-bundle/StagedOutput.h"
#include "tools/keelson-bundle/WebFolder.h"

#include <fstream>
#include <iostream>
#include <optional>

namespace bundletool {

namespace fs = std::filesystem;

// --publish and --out are each optional to the parser, so runManifest itself checks that at least
// one is given.
const CommandDeclaration manifestDeclaration{
    .name = "manifest",
    .help = R"(usage: keelson-bundle manifest WEBDIR --version V [--base-url URL] [--brotli]
                               [--key PRIVATE.pem] [--publish PUBLISH_DIR] [--out DIR] [--force]
                               [--min-native-build N] [--max-native-build M]

Makes a manifest bundle of the web folder WEBDIR (index.html at its top): one entry
per file with its SHA-256 and the URL a device fetches it from,
  files/<path, percent-encoded>[.br]
relative to the release, which the update server answers as an absolute URL of
its own address (its --public-url, or the host the device asked).
  --version V        the bundle's version name (letters, digits, . - + _)
  --base-url URL     bake absolute URLs URL/bundles/V/files/... into the release
                     instead, for files served from elsewhere (a CDN)
  --brotli           serve text assets (html, js, css, json, svg, txt, ...) as
                     Brotli copies named <path>.br
  --key PRIVATE.pem  encrypt every file with one fresh AES-128 session key and sign
                     the hashes, the session key and the release's checksum (that
                     of index.html, which a device with a public key decrypts
                     before it takes the release) with this 2048-bit RSA key
  --publish DIR      publish as DIR/bundles/V/ (release.json and files/); makes
                     DIR/channels.json with a "production" channel when missing
  --out DIR          write release.json and files/ into the new folder DIR
  --force            replace an existing DIR or published version
  --min-native-build N
                     the lowest native build the release runs on: the app's build
                     number (CFBundleVersion), a whole number or a semantic version
  --max-native-build M
                     the highest native build it runs on
At least one of --publish and --out is needed.
)",
    .valueOptions = {"version", "base-url", "key", "publish", "out", minNativeBuildOption, maxNativeBuildOption},
    .flagOptions = {"brotli", "force"},
    .minimumPositionals = 1,
    .maximumPositionals = 1,
};

namespace {

// Returns the URL without trailing slashes, because entryFor appends "/bundles/" and would
// otherwise produce a double slash.
std::string checkedBaseUrl(std::string text)
{
    while (text.ends_with('/'))
        text.pop_back();
    auto url = platform::Url::parse(text);
    // A query or fragment is refused since the file's path is appended to the text: it would end
    // up behind the "?" or "#" and no longer be part of the path.
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty() || url->query() ||
        url->fragment())
        usageError("manifest: --base-url needs an absolute http or https URL without query: " + text);
    return text;
}

// A file that cannot be read ends the command, so no entry is made for contents that are missing.
platform::Bytes readFile(const WebFile& file)
{
    auto contents = platform::readWholeFile(file.path);
    if (!contents)
        inputOutputError(contents.error().message);
    const std::string& text = *contents;
    return platform::Bytes(text.begin(), text.end());
}

void writeFile(const fs::path& file, const std::string& bytes)
{
    // Names may contain folders, so "img/logo.png" needs "img" made first.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing before the test brings out errors that appear only when the last buffered bytes are
    // written.
    out.close();
    if (!out)
        inputOutputError("cannot write " + file.string());
}

// Writes the served form of each web file under files/ in one folder and returns the manifest
// entry that describes it. The entry and the file are made together, so name, hash and URL always
// refer to the bytes just written.
class ManifestWriter {
public:
    // An empty baseUrl: URLs relative to the release's folder.
    ManifestWriter(fs::path folder, std::string version, std::string baseUrl, bool brotli,
                   const std::optional<SessionEncryption>& session)
        : folder_(std::move(folder)), version_(std::move(version)), baseUrl_(std::move(baseUrl)), brotli_(brotli),
          session_(session)
    {
    }

    // The order is fixed: hash the original, compress, then encrypt. A device undoes it from the
    // end, and encrypted bytes would hardly compress. With --brotli, "app.js" gives the file_name
    // "app.js.br", the hash of the plain "app.js" and the relative URL "files/app.js.br".
    platform::PropertyDictionary entryFor(const WebFile& file)
    {
        const platform::Bytes plain = readFile(file);
        // The hash a device computes of the file it stores.
        const std::string hash = tidewell::CryptoCipher::calcChecksum(file.path, quietLogger());
        // An empty checksum means that the file could not be hashed; it must not get into the
        // manifest.
        if (hash.empty())
            inputOutputError("cannot read " + file.path.string());
        std::string served(plain.begin(), plain.end());
        std::string servedName = file.name;
        if (needsBrotliCopy(file.name, brotli_)) {
            served = brotliCompressed(plain);
            servedName += ".br";
        }
        // The session is shared by all files, so the single session key in the release opens each
        // of them.
        if (session_)
            served = session_->encrypt(std::span(reinterpret_cast<const std::uint8_t*>(served.data()), served.size()));
        writeFile(folder_ / "files" / servedName, served);
        return {
            {"file_name", servedName},
            {"file_hash", session_ ? session_->encryptedChecksum(hash) : hash},
            {"download_url",
             (baseUrl_.empty() ? "" : baseUrl_ + "/bundles/" + version_ + "/") + "files/" +
                 platform::PercentEncoding::encode(servedName, platform::PercentEncodingSet::urlPathAllowed)},
        };
    }

private:
    fs::path folder_;
    std::string version_;
    std::string baseUrl_;
    bool brotli_;
    // A reference to the caller's optional, which must outlive the writer. It is empty when no key
    // was given.
    const std::optional<SessionEncryption>& session_;
};

} // namespace

// Builds the release in a staging folder and moves it into place only at the end, so an error
// while preparing files leaves no half-written release under its final name. Options are checked
// first, then the staging folders are made, then the files and the record are written, and commits
// come last.
ExitStatus runManifest(const Arguments& arguments)
{
    const fs::path webFolder = arguments.positionals().front();
    const std::string version = arguments.required("version");
    checkVersionName(version);
    const auto baseUrlOption = arguments.value("base-url");
    // An empty text stands for "no base URL" and makes entryFor write relative URLs.
    const std::string baseUrl = baseUrlOption ? checkedBaseUrl(*baseUrlOption) : "";
    const auto publish = arguments.value("publish");
    const auto out = arguments.value("out");
    if (!publish && !out)
        usageError("manifest: nothing to write: give --publish DIR or --out DIR (see keelson-bundle manifest --help)");
    const bool force = arguments.flag("force");
    // The record starts with the native build limits, if there are any; the other fields are added
    // once the files are done.
    platform::PropertyDictionary record = nativeBuildRange(arguments);

    std::optional<StagingFolder> release;
    if (publish)
        release.emplace(*publish, releaseFolder(*publish, version), force);
    std::optional<StagingFolder> outFolder;
    // The staging folder gets the parent of the target as its place, as the publish folder serves
    // for a published version.
    if (out)
        outFolder.emplace(folderPath(*out).parent_path(), folderPath(*out), force);
    const std::vector<WebFile> files = listWebFolder(webFolder);
    std::optional<RsaPrivateKey> key;
    if (auto keyFile = arguments.value("key"))
        key = RsaPrivateKey::load(*keyFile);
    // The key is declared before the session and so is destroyed after it.
    std::optional<SessionEncryption> session;
    if (key)
        session.emplace(*key);

    // At least one of the two exists, as the check above made sure. With both, the files are
    // prepared once in the release's folder and copied later.
    StagingFolder& work = release ? *release : *outFolder;
    ManifestWriter writer(work.path(), version, baseUrl, arguments.flag("brotli"), session);
    platform::PropertyArray manifest;
    {
        // The block ends the bar's life before the results are printed.
        ProgressBar progress("Preparing files", totalSize(files), files.size());
        for (const WebFile& file : files) {
            manifest.emplace_back(writer.entryFor(file));
            progress.advance(file.size, 1);
        }
    }
    // insert and emplace keep a key that is already there, so they add to the build limits without
    // replacing them.
    record.insert({{"version", version}, {"manifest", manifest}});
    if (session) {
        record.emplace("session_key", session->sessionKeyText());
        // A device with a public key decrypts the answer's checksum before it looks
        // at the manifest, and refuses the release when there is none; this one signs
        // the hash of index.html, which every bundle has. A plain release gets none:
        // a device with a key must refuse its unsigned hashes.
        record.emplace(
            "checksum",
            session->encryptedChecksum(tidewell::CryptoCipher::calcChecksum(webFolder / "index.html", quietLogger())));
    }
    // The record is written after the last file, since it contains the entries those files gave.
    writeJsonFile(work.path() / releaseFileName, record);

    if (release && outFolder) {
        // The copy reads the staging folder, so it has to come before the release is committed.
        // Both targets thus hold the same bytes, session key included; a second run would encrypt
        // with another one.
        fs::copy(release->path(), outFolder->path(), fs::copy_options::recursive);
        outFolder->commit();
    }
    work.commit();
    if (publish) {
        // The channels are seen to only after the release is in place, so a newly made
        // "production" channel on "latest" finds it there.
        ensureChannels(*publish);
        markChanged(*publish);
    }

    std::cout << "version: " << version << "\nfiles: " << files.size() << "\n";
    // Printed only with --key, as a plain release has no session key.
    if (session)
        std::cout << "session_key: " << session->sessionKeyText() << "\n";
    return ExitStatus::ok;
}

} // namespace bundletool
