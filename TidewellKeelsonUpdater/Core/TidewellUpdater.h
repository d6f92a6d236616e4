#pragma once

// The updater core, one concern per source file:
//   Core/TidewellUpdater.cpp                 construction and the statistics sender;
//   Core/TidewellUpdaterSettings.cpp         the public key, the time-out, the User-Agent
//                                            and the progress callback;
//   Bundles/TidewellUpdaterStore.cpp         the bundle store: the records of downloaded
//                                            bundles and the markers of the current, next
//                                            and fallback bundle in the user-defaults
//                                            store, and the unpacked bundles, one folder
//                                            each, under the bundle root
//                                            "<library directory>/NoCloud/harrow_built_snapshots";
//   Server/TidewellUpdaterServer.cpp         the update-server requests and statistics;
//   Server/TidewellUpdaterRequestSession.cpp the session of the manifest fetches;
//   Download/ArchiveDownload.cpp             the download of archive bundles (resume
//                                            files, transfer), run by ArchiveDownload;
//   Download/ManifestDownload.cpp            the download of manifest bundles file by
//                                            file, run by ManifestDownload, and the
//                                            builtin web folder it reuses files from;
//   Download/TidewellUpdaterWholeManifest.cpp whether a bundle holds a manifest whole;
//   Download/TidewellUpdaterInstall.cpp      the unpack through a staging folder;
//   Download/ManifestCache.cpp               keeps the manifest cache within its bound;
//   Bundles/LeftoverSweep.cpp                the sweep of what crashes and failed
//                                            downloads leave, run by LeftoverSweep;
//   Switching/TidewellUpdaterSwitching.cpp   moves the current and fallback markers
//                                            (set, reset).
//
// The store never throws: lookups fall back to placeholder records, failed writes
// and removals are logged and answered through boolean results. No lock guards it:
// each user-defaults read or write is safe on its own, and of compound steps
// (setBundleStatus, deleteBundle) the last writer wins.
//
// Bundle ids name folders, and some arrive from the web content: an id that is not
// one plain folder name ("", ".", "..", or with a "/") has no folder, so nothing
// outside the bundle root is ever read or removed.

#include "Platform/Net/UrlSession.h"
#include "Platform/Store/UserDefaults.h"
#include "Platform/Threads/Guarded.h"
#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Download/ManifestCache.h"
#include "TidewellKeelsonUpdater/Download/ManifestEntry.h"
#include "TidewellKeelsonUpdater/Server/AppVersion.h"
#include "TidewellKeelsonUpdater/Server/ChannelRecords.h"
#include "TidewellKeelsonUpdater/Server/InfoObject.h"
#include "TidewellKeelsonUpdater/Server/StatisticsSender.h"
#include "TidewellKeelsonUpdater/Server/UpdateServerConnection.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tidewell {

class TidewellUpdater {
public:
    // User-defaults keys.
    static inline const std::string INFO_SUFFIX = "_info";
    static inline const std::string KEL_SERVER_PATH = "serverBasePath";
    static inline const std::string NEXT_VERSION = "nextVersion";
    static inline const std::string FALLBACK_VERSION = "pastVersion";
    // The stored current-bundle path that stands for builtin.
    static inline const std::string DEFAULT_FOLDER = "";
    static inline const std::filesystem::path bundleDirectory = "NoCloud/harrow_built_snapshots";

    // The application's user-defaults store and library directory.
    explicit TidewellUpdater(std::shared_ptr<Logger> logger);
    // `defaults` must outlive the core. The documents directory is the library
    // directory's sibling "Documents" unless given.
    TidewellUpdater(std::shared_ptr<Logger> logger, platform::UserDefaults& defaults, std::filesystem::path libraryDir);
    TidewellUpdater(std::shared_ptr<Logger> logger, platform::UserDefaults& defaults, std::filesystem::path libraryDir,
                    std::filesystem::path documentsDir);
    // Statistics still queued are skipped; one being sent is waited for.
    ~TidewellUpdater();
    TidewellUpdater(const TidewellUpdater&) = delete;
    TidewellUpdater& operator=(const TidewellUpdater&) = delete;

    void setStatisticsSender(std::shared_ptr<StatisticsSender> sender);
    void sendStats(const std::string& action, const std::optional<std::string>& versionName = std::nullopt,
                   const std::optional<std::string>& oldVersionName = std::nullopt);

    // ---- Records
    // No id reads as "unknown". "builtin" and "unknown" are fixed records; any other
    // id without a readable record is a PENDING placeholder carrying that id.
    BundleInfo getBundleInfo(const std::optional<std::string>& id) const;
    // The first record of list(false) with this version name.
    std::optional<BundleInfo> getBundleInfoByVersionName(const std::string& version) const;
    // Stores the bundle under id (as a copy carrying that id), or removes the record
    // when there is no bundle. Builtin and unknown records are never stored.
    void saveBundleInfo(const std::string& id, const std::optional<BundleInfo>& bundle);
    void setBundleStatus(const std::string& id, BundleStatus status);

    // ---- Markers
    std::string getCurrentBundleId() const;
    BundleInfo getCurrentBundle() const;
    bool isUsingBuiltin() const;
    void setCurrentBundle(const std::string& path);
    BundleInfo getFallbackBundle() const;
    void setFallbackBundle(const std::optional<BundleInfo>& bundle);
    BundleInfo getNextBundle() const;
    // Marks next (builtin or an existing bundle) as the next bundle and PENDING;
    // false when it is neither, or when there is no next (which clears the marker).
    bool setNextBundle(const std::optional<std::string>& next);
    // The ids the current, next and fallback markers name: no clean-up removes these
    // bundles, and the manifest cache keeps the files they use.
    std::set<std::string> keptBundleIds() const;

    // ---- Switching. Markers only: the web view follows when the plugin reloads.
    // Makes the bundle current and PENDING ("builtin" resets); false, marking it
    // ERROR, when its folder or index.html is gone or its record is DELETED.
    bool set(const std::string& id);
    // Builtin becomes current and the fallback; the next marker is removed.
    void reset();
    // Resets when the current bundle's folder is gone.
    void autoReset();
    // The bundle proved healthy: SUCCESS, and the fallback from now on. With
    // autoDeletePrevious the previous fallback (not builtin, not this bundle) is
    // deleted with its record, unless deleting is refused (the next bundle).
    void setSuccess(const BundleInfo& bundle, bool autoDeletePrevious);
    // The bundle never said it started: ERROR, and no longer the fallback (builtin
    // takes its place when the marker names it). Its folder stays.
    void setFailed(const std::string& id);

    // ---- Folders
    // raw false: a record for every entry of the bundle root, in directory order;
    // raw true: every record stored in the user-defaults store.
    std::vector<BundleInfo> list(bool raw) const;
    const std::filesystem::path& bundleRoot() const { return bundleRoot_; }
    // The bundle's folder under the bundle root; none for an id that is not a plain
    // folder name.
    std::optional<std::filesystem::path> getBundleDirectory(const std::string& id) const;
    // The folder is a directory with an index.html file, and the record is not DELETED.
    bool bundleExists(const std::string& id) const;
    // Removes the bundle's folder and, with removeInfo, its record (else marks it
    // DELETED). Refuses builtin, the current and the next bundle. True when the
    // folder was removed.
    bool deleteBundle(const std::string& id, bool removeInfo = true);
    // Removes every folder of the bundle root not named in allowedIds, with its record.
    void cleanupDownloadDirectories(const std::set<std::string>& allowedIds);
    // Removes what a crash or a failed download leaves (LeftoverSweep.h) and trims the
    // manifest cache. Only while no download of this process runs: at load, before
    // the first one.
    void sweepLeftovers();

    // ---- Update server
    // The fields every request reads (app, device, endpoints, time-out). Set by the
    // plugin, read from any queue.
    UpdateServerFields serverFields() const;
    void setServerFields(UpdateServerFields fields);
    // The request record from the fields, the current bundle and the production test.
    InfoObject createInfoObject() const;

    // The calls below block until the answer has been handled on the main thread,
    // so they run on background queues. None throws: failures come back in the
    // result's error (and message).

    // POSTs the record (with channel as "defaultChannel" when given) to url. Any
    // failure, a status outside 200-299 included, gives the error "response_error".
    AppVersion getLatest(const std::string& url, const std::optional<std::string>& channel = std::nullopt);
    // Channel calls to the channel endpoint: refused without a channel URL and,
    // once a 429 has been seen, for the rest of the process.
    SetChannel setChannel(const std::string& channel);
    SetChannel unsetChannel();
    // A 400 answer saying "channel_not_found" gives the default channel, when there
    // is one, with the status "default".
    GetChannel getChannel();
    // GETs the channel URL with its query replaced by app_id, platform,
    // is_emulator and is_prod.
    ListChannels listChannels();

    // The process-wide rate limit, shared by every core.
    static bool rateLimitExceeded() { return UpdateServerConnection::rateLimitExceeded(); }
    static bool rateLimitStatisticSent() { return UpdateServerConnection::rateLimitStatisticSent(); }

    // ---- Settings, set by the plugin, read from any queue
    // PEM text of the server's public key; empty when encryption is not configured.
    void setPublicKey(std::string publicKey);
    std::string publicKey() const;
    // The User-Agent of every request, from the server fields.
    std::string userAgent() const;
    // The idle (and connect) time-out of an archive transfer; the URL session's
    // default unless set.
    void setDownloadTimeout(std::chrono::milliseconds timeout);

    // ---- Download and install
    // Progress of a download: bundle id, percent, and whether a listener that only
    // reports multiples of ten should report this one anyway. Called on the
    // download's thread, and on the main thread for the transfer's steps (10 to 70).
    using DownloadProgress = std::function<void(const std::string& id, int percent, bool ignoreMultipleOfTen)>;
    void setNotifyDownloadRaw(DownloadProgress notify);
    void notifyDownloadRaw(const std::string& id, int percent, bool ignoreMultipleOfTen) const;

    // Where bundles are built before they are whole: one fresh folder per download
    // under "<library directory>/NoCloud/tidewell_staging", on the bundle root's file
    // system so that one rename moves a finished bundle into place. Nothing in it
    // outlives the process that made it.
    std::filesystem::path stagingRoot() const { return libraryDir_ / "NoCloud" / "tidewell_staging"; }

    // Resume files of an archive download, in the documents directory.
    std::filesystem::path partialDownloadFile() const { return documentsDir_ / "package.tmp"; }
    std::filesystem::path downloadMarkerFile() const { return documentsDir_ / "update.dat"; }

    // Downloads the archive (resuming the partial file left by an earlier download of
    // the same version), decrypts it when sessionKey says so, unpacks it into a new
    // bundle folder and stores its PENDING record with the archive's checksum. Blocks
    // the calling thread, which must not be the main thread: the transfer's events
    // run there. Throws UpdaterError (transfer, free space, paths) or CustomError,
    // after storing the record as ERROR. A failed transfer (but for a range beyond
    // the server's archive) and too little room keep the resume files.
    BundleInfo download(const std::string& url, const std::string& version, const std::string& sessionKey);

    // Unpacks the archive into root/id through a staging folder under stagingRoot()
    // that is flushed and moved into place only when complete, then deletes the
    // archive. With `checked`, each entry's path problems are logged and sent as
    // statistics (the paths themselves are always checked). Throws like download.
    void saveDownloaded(const std::filesystem::path& archive, const std::string& id, const std::filesystem::path& root,
                        bool checked);
    // Moves the staging folder's single top-level folder (when it has no index.html
    // at its top) to destination and answers true, else moves the whole staging
    // folder and answers false; the file system is flushed first. Throws
    // CustomError::cannotUnflat.
    bool unflatFolder(const std::filesystem::path& staging, const std::filesystem::path& destination);

    // ---- Manifest download
    // The request session: made on first use and kept, its callbacks on the main
    // thread. Every request sets userAgent() itself.
    std::shared_ptr<platform::UrlSession> requestSession();
    // Files of manifest bundles by hash: "<caches directory>/tidewell_downloads".
    std::filesystem::path cacheFolder() const { return libraryDir_ / "Caches" / "tidewell_downloads"; }
    // The manifest cache's bound (ManifestCache.h), applied at the sweep and after
    // each manifest download; defaultManifestCacheMaxSizeMB until set.
    void setManifestCacheMaxBytes(std::uint64_t bytes);
    std::uint64_t manifestCacheMaxBytes() const;
    // Removes unpinned cache files, least recently used first, until the cache is
    // within its bound. Pinned: the files of the kept bundles and of alsoPinned.
    void trimManifestCache(const std::set<std::string>& alsoPinned = {});
    // A manifest bundle is complete: records the cache files it uses (names as
    // ManifestCache::fileNameFor gives them), then trims with the bundle pinned.
    void recordManifestBundle(const std::string& id, const std::vector<std::string>& cacheFiles);
    // The builtin bundle's web files; the app package's "public" folder unless set.
    void setBuiltinWebFolder(std::filesystem::path folder);
    std::filesystem::path builtinWebFolder() const;

    // Builds a new bundle file by file in a staging folder under stagingRoot(): a
    // file already in the builtin bundle or the cache with the entry's hash is
    // copied, every other one fetched concurrently on the request session,
    // decrypted when sessionKey says so, Brotli-decompressed for a ".br" name
    // (stored without it), checked against its hash and cached. Every placed file
    // reports progress (10 to 70). Files that fail leave the others going, but a
    // failed write of a file, into the staging folder or the cache (a full disk),
    // stops the download at once, cancelling the fetches still running. When every
    // file is placed, the file system is flushed once and the staging folder
    // becomes the bundle folder by one rename; the record is stored PENDING, 100 is
    // reported and the record returned. Otherwise the staging folder is removed, no
    // bundle folder exists, the record is stored ERROR and the failure thrown
    // (UpdaterError or CustomError): the failed write, else the last failure. A
    // file name that leads outside the bundle folder, or a hash that is not a
    // SHA-256 in hexadecimal, fails that file before anything is written for it.
    // Blocks the calling thread, which must not be the main thread: the answers are
    // handled there.
    BundleInfo downloadManifest(const std::vector<ManifestEntry>& manifest, const std::string& version,
                                const std::string& sessionKey);
    // Whether the bundle's folder holds every file the manifest names, each where
    // downloadManifest stores it and with its hash (decrypted as the download
    // decrypts it), so that the bundle can stand for the manifest. Entries that name
    // no file are not looked for; an unsafe name or a hash that is not a SHA-256
    // makes the manifest one no bundle holds.
    bool holdsWholeManifest(const std::string& bundleId, const std::vector<ManifestEntry>& manifest,
                            const std::string& sessionKey) const;

private:
    // The two downloads and the sweep are this core's own work, each split into an
    // object of phases; they read its folders, logger and settings as its members did.
    friend class ArchiveDownload;
    friend class ManifestDownload;
    friend class LeftoverSweep;

    void writeMarker(const std::string& key, const std::optional<std::string>& value);

    std::shared_ptr<Logger> logger_;
    platform::UserDefaults& defaults_;
    std::filesystem::path libraryDir_;
    std::filesystem::path documentsDir_;
    std::filesystem::path bundleRoot_;

    struct Settings {
        std::string publicKey;
        std::optional<std::chrono::milliseconds> downloadTimeout;
        DownloadProgress notifyDownloadRaw;
        std::optional<std::filesystem::path> builtinWebFolder;
        std::uint64_t manifestCacheMaxBytes = defaultManifestCacheMaxSizeMB * bytesPerMB;
    };
    platform::Guarded<Settings> settings_;
    std::shared_ptr<StatisticsSender> statistics_ = std::make_shared<SilentStatisticsSender>();
    platform::Guarded<std::shared_ptr<platform::UrlSession>> requestSession_;
    // Made after statistics_, which it replaces with the queue of statistics
    // requests to the server.
    std::shared_ptr<UpdateServerConnection> server_ = connectToServer();

    std::shared_ptr<UpdateServerConnection> connectToServer();
};

} // namespace tidewell
