#pragma once

// The record of one web bundle. An immutable value: every set… operation returns
// a new record with the other fields copied, so a record can be handed to any
// thread without sharing anything mutable.
//
// Readers go through the get… accessors, which normalise the builtin record (the
// web app shipped in the application package): its version reads "builtin", its
// download moment DOWNLOADED_BUILTIN, its checksum "" and its status SUCCESS,
// whatever was put into it.

#include "Keelson/JS/JSValue.h"
#include "Platform/Text/Iso8601.h"
#include "TidewellKeelsonUpdater/Bundles/BundleStatus.h"

#include <string>
#include <string_view>

namespace tidewell {

class BundleInfo {
public:
    static inline const std::string ID_BUILTIN = "builtin";
    // The id of the placeholder record.
    static inline const std::string VERSION_UNKNOWN = "unknown";
    static inline const std::string DOWNLOADED_BUILTIN = "1970-01-01T00:00:00.000Z";

    // `downloaded` is an ISO 8601 moment in UTC with milliseconds; surrounding white
    // space and line breaks are trimmed.
    BundleInfo(std::string id, std::string version, BundleStatus status, std::string_view downloaded,
               std::string checksum);
    BundleInfo(std::string id, std::string version, BundleStatus status, platform::Iso8601::Time downloaded,
               std::string checksum);

    std::string getId() const;
    // The version, or "builtin" when it is empty.
    std::string getVersionName() const;
    std::string getDownloaded() const;
    std::string getChecksum() const;
    // The status's localized text.
    std::string getStatus() const;

    bool isBuiltin() const { return id_ == ID_BUILTIN; }
    bool isUnknown() const { return id_ == VERSION_UNKNOWN; }
    bool isErrorStatus() const;
    bool isDeleted() const;
    // Not builtin, not deleted, and with a real download moment.
    bool isDownloaded() const;

    BundleInfo setChecksum(std::string checksum) const;
    BundleInfo setDownloaded(platform::Iso8601::Time downloaded) const;
    BundleInfo setId(std::string id) const;
    BundleInfo setVersionName(std::string version) const;
    // `statusText` is a text of BundleStatus (bundleStatusText); any other text is a
    // program error that stops the program.
    BundleInfo setStatus(std::string_view statusText) const;

    // For the web content: "id", "version", "downloaded", "checksum", "status", each
    // the accessor's text.
    keelson::JSObject toJSON() const;
    // For log lines: { "id": "…", "version": "…", "downloaded": "…", "checksum": "…", "status": "…"}
    // with the values as they are, unquoted inside.
    std::string toString() const;

    // The fields as stored, for the persisted form.
    const std::string& downloaded() const { return downloaded_; }
    const std::string& id() const { return id_; }
    const std::string& version() const { return version_; }
    const std::string& checksum() const { return checksum_; }
    BundleStatus status() const { return status_; }

    // Records are the same bundle when their version names are equal.
    bool operator==(const BundleInfo& other) const { return getVersionName() == other.getVersionName(); }

private:
    std::string downloaded_;
    std::string id_;
    std::string version_;
    std::string checksum_;
    BundleStatus status_;
};

} // namespace tidewell
