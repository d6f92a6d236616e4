#pragma once

// The updater core. So far it is the bundle store: the records of downloaded
// bundles and the markers of the current, next and fallback bundle in the
// user-defaults store, and the unpacked bundles, one folder each, under the bundle
// root "<library directory>/NoCloud/harrow_built_snapshots".
//
// The store never throws: lookups fall back to placeholder records, failed writes
// and removals are logged and answered through boolean results. No lock guards it:
// each user-defaults read or write is safe on its own, and of compound steps
// (setBundleStatus, deleteBundle) the last writer wins.
//
// Bundle ids name folders, and some arrive from the web content: an id that is not
// one plain folder name ("", ".", "..", or with a "/") has no folder, so nothing
// outside the bundle root is ever read or removed.

#include "Platform/UserDefaults.h"
#include "TidewellKeelsonUpdater/AppVersion.h"
#include "TidewellKeelsonUpdater/BundleInfo.h"
#include "TidewellKeelsonUpdater/ChannelRecords.h"
#include "TidewellKeelsonUpdater/InfoObject.h"
#include "TidewellKeelsonUpdater/Logger.h"
#include "TidewellKeelsonUpdater/StatisticsSender.h"
#include "TidewellKeelsonUpdater/UpdateServerConnection.h"

#include <filesystem>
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
    // `defaults` must outlive the core.
    TidewellUpdater(std::shared_ptr<Logger> logger, platform::UserDefaults& defaults,
                    std::filesystem::path libraryDir);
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

private:
    void writeMarker(const std::string& key, const std::optional<std::string>& value);

    std::shared_ptr<Logger> logger_;
    platform::UserDefaults& defaults_;
    std::filesystem::path bundleRoot_;
    std::shared_ptr<StatisticsSender> statistics_ = std::make_shared<SilentStatisticsSender>();
    // Made after statistics_, which it replaces with the queue of statistics
    // requests to the server.
    std::shared_ptr<UpdateServerConnection> server_ = connectToServer();

    std::shared_ptr<UpdateServerConnection> connectToServer();
};

} // namespace tidewell
