/*
 * Builds bundle records and derives changed copies of them. The constructors store what they are
 * given, trimming only the download moment, and the accessors substitute the builtin values on
 * reading. Each set… operation goes back through a constructor with the stored fields, while
 * toJSON and toString go through the accessors, so those two show the substituted values.
 */
#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"

#include "Platform/Base/Fatal.h"
#include "Platform/Text/UnicodeText.h"

namespace tidewell {

namespace {

bool sameStatusText(BundleStatus status, BundleStatus other)
{
    // Compares localized texts, not enum values, so two statuses translated alike would count as
    // the same one.
    return bundleStatusText(status) == bundleStatusText(other);
}

} // namespace

BundleInfo::BundleInfo(std::string id, std::string version, BundleStatus status, std::string_view downloaded,
                       std::string checksum)
    : downloaded_(platform::trimWhitespaceAndNewlines(downloaded)), id_(std::move(id)), version_(std::move(version)),
      checksum_(std::move(checksum)), status_(status)
{
}

// The formatted moment is a temporary that lives until the delegated constructor returns; that one
// takes a view but keeps its own string.
BundleInfo::BundleInfo(std::string id, std::string version, BundleStatus status, platform::Iso8601::Time downloaded,
                       std::string checksum)
    : BundleInfo(std::move(id), std::move(version), status, platform::Iso8601::formatWithFractionalSeconds(downloaded),
                 std::move(checksum))
{
}

std::string BundleInfo::getId() const { return isBuiltin() ? ID_BUILTIN : id_; }

// Decided by the version alone, not the id: records with empty versions all read "builtin" here
// and so compare equal.
std::string BundleInfo::getVersionName() const { return version_.empty() ? ID_BUILTIN : version_; }

std::string BundleInfo::getDownloaded() const { return isBuiltin() ? DOWNLOADED_BUILTIN : downloaded_; }

std::string BundleInfo::getChecksum() const { return isBuiltin() ? std::string() : checksum_; }

std::string BundleInfo::getStatus() const
{
    return bundleStatusText(isBuiltin() ? BundleStatus::SUCCESS : status_).text;
}

// Tests the stored status, whereas getStatus reports SUCCESS for a builtin record whatever is
// stored.
bool BundleInfo::isErrorStatus() const { return sameStatusText(status_, BundleStatus::ERROR); }

bool BundleInfo::isDeleted() const { return sameStatusText(status_, BundleStatus::DELETED); }

bool BundleInfo::isDownloaded() const
{
    // The constructor has already trimmed the moment, so a padded "1970-01-01T00:00:00.000Z" is
    // still recognised here as no real download.
    return !isBuiltin() && !downloaded_.empty() && downloaded_ != DOWNLOADED_BUILTIN && !isDeleted();
}

BundleInfo BundleInfo::setChecksum(std::string checksum) const
{
    return BundleInfo(id_, version_, status_, downloaded_, std::move(checksum));
}

BundleInfo BundleInfo::setDownloaded(platform::Iso8601::Time downloaded) const
{
    return BundleInfo(id_, version_, status_, downloaded, checksum_);
}

BundleInfo BundleInfo::setId(std::string id) const
{
    // Copies stored fields, not accessor values: a builtin record given another id shows its
    // stored checksum, moment and status again.
    return BundleInfo(std::move(id), version_, status_, downloaded_, checksum_);
}

BundleInfo BundleInfo::setVersionName(std::string version) const
{
    return BundleInfo(id_, std::move(version), status_, downloaded_, checksum_);
}

BundleInfo BundleInfo::setStatus(std::string_view statusText) const
{
    // The text is matched against the main localization table, the one getStatus uses, so a text
    // from getStatus is accepted.
    std::optional<BundleStatus> status = parseBundleStatus(statusText);
    if (!status)
        platform::fatal("BundleInfo::setStatus: \"" + std::string(statusText) +
                        "\" is not the text of a bundle status");
    return BundleInfo(id_, version_, *status, downloaded_, checksum_);
}

keelson::JSObject BundleInfo::toJSON() const
{
    return keelson::JSObject{
        {"id", getId()},
        {"version", getVersionName()},
        {"downloaded", getDownloaded()},
        {"checksum", getChecksum()},
        {"status", getStatus()},
    };
}

std::string BundleInfo::toString() const
{
    auto member = [](std::string_view name, const std::string& value) {
        return "\"" + std::string(name) + "\": \"" + value + "\"";
    };
    return "{ " + member("id", getId()) + ", " + member("version", getVersionName()) + ", " +
        member("downloaded", getDownloaded()) + ", " + member("checksum", getChecksum()) + ", " +
        member("status", getStatus()) + "}";
}

} // namespace tidewell
