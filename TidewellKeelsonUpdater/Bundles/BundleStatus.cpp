/*
 * Maps each bundle status to its key, case name and localized text, and maps the latter two back.
 * One switch holds both names, and the reverse lookups run the forward mapping over
 * allBundleStatuses until one matches. A new case therefore needs an entry in the switch and in
 * that array.
 */
#include "TidewellKeelsonUpdater/Bundles/BundleStatus.h"

namespace tidewell {

namespace {

struct StatusNames {
    std::string_view key;
    std::string_view caseName;
};

constexpr StatusNames namesOf(BundleStatus status)
{
    switch (status) {
    case BundleStatus::SUCCESS:
        return {"success", "SUCCESS"};
    case BundleStatus::ERROR:
        return {"error", "ERROR"};
    case BundleStatus::PENDING:
        return {"pending", "PENDING"};
    case BundleStatus::DELETED:
        return {"deleted", "DELETED"};
    case BundleStatus::DOWNLOADING:
        return {"downloading", "DOWNLOADING"};
    }
    // A value outside the enumeration gets an empty key and case name.
    return {};
}

} // namespace

std::string_view bundleStatusKey(BundleStatus status) { return namesOf(status).key; }

std::string_view bundleStatusCaseName(BundleStatus status) { return namesOf(status).caseName; }

std::optional<BundleStatus> bundleStatusFromCaseName(std::string_view name)
{
    // The match is exact and case-sensitive: "PENDING" is found, "pending" is not.
    for (BundleStatus status : allBundleStatuses) {
        if (bundleStatusCaseName(status) == name)
            return status;
    }
    return std::nullopt;
}

LocalizedString bundleStatusText(BundleStatus status, const LocalizationTable& table)
{
    return LocalizedString(bundleStatusKey(status), table);
}

std::optional<BundleStatus> parseBundleStatus(std::string_view text, const LocalizationTable& table)
{
    for (BundleStatus status : allBundleStatuses) {
        // Texts are looked up afresh in the given table, so a text made with another table may
        // find no status.
        if (bundleStatusText(status, table).text == text)
            return status;
    }
    return std::nullopt;
}

} // namespace tidewell
