#pragma once

// The state of one web bundle. Each case has a key ("success", ...) whose
// localized text is what records hand out and compare; the case name ("SUCCESS",
// ...) is what the persisted record and log lines carry.

#include "TidewellKeelsonUpdater/Plugin/LocalizedString.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell {

enum class BundleStatus {
    SUCCESS, // the bundle reported itself ready (always so for builtin)
    ERROR, // rolled back, refused, or marked failed by the web content
    PENDING, // downloaded and queued or switched to, not yet confirmed
    DELETED, // folder removed, record kept
    DOWNLOADING, // a download is in progress
};

// Every case, in case order.
inline constexpr std::array<BundleStatus, 5> allBundleStatuses{
    BundleStatus::SUCCESS, BundleStatus::ERROR, BundleStatus::PENDING, BundleStatus::DELETED, BundleStatus::DOWNLOADING,
};

std::string_view bundleStatusKey(BundleStatus status);
std::string_view bundleStatusCaseName(BundleStatus status);
std::optional<BundleStatus> bundleStatusFromCaseName(std::string_view name);

LocalizedString bundleStatusText(BundleStatus status, const LocalizationTable& table = LocalizationTable::main());
// The first case, in case order, whose text is `text`.
std::optional<BundleStatus> parseBundleStatus(std::string_view text,
                                              const LocalizationTable& table = LocalizationTable::main());

} // namespace tidewell
