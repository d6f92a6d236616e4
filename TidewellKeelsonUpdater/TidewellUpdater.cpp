/*
 * Sets up the updater core and passes its statistics on. The shorter constructors fill in defaults
 * and delegate to the longest one, which derives the bundle root from the library directory and
 * reads the system version once.
 */
#include "TidewellKeelsonUpdater/TidewellUpdater.h"

#include "Platform/DataContainer.h"

#include <glib.h>

namespace tidewell {

namespace {

std::string operatingSystemVersion()
{
    // The result is null when the system names no version, and is otherwise the caller's to free;
    // g_free accepts null.
    char* version = g_get_os_info(G_OS_INFO_KEY_VERSION_ID);
    std::string text = version ? version : "";
    g_free(version);
    return text;
}

} // namespace

TidewellUpdater::TidewellUpdater(std::shared_ptr<Logger> logger)
    : TidewellUpdater(std::move(logger), platform::UserDefaults::standard(),
                      platform::DataContainer::libraryDirectory())
{
}

// Copied, not moved, because the same call derives the sibling: /data/Library gives
// /data/Documents.
TidewellUpdater::TidewellUpdater(std::shared_ptr<Logger> logger, platform::UserDefaults& defaults,
                                 std::filesystem::path libraryDir)
    : TidewellUpdater(std::move(logger), defaults, libraryDir, libraryDir.parent_path() / "Documents")
{
}

TidewellUpdater::TidewellUpdater(std::shared_ptr<Logger> logger, platform::UserDefaults& defaults,
                                 std::filesystem::path libraryDir, std::filesystem::path documentsDir)
    : logger_(std::move(logger)), defaults_(defaults), libraryDir_(std::move(libraryDir)),
      documentsDir_(std::move(documentsDir)), bundleRoot_(libraryDir_ / bundleDirectory),
      versionOs_(operatingSystemVersion())
{
}

void TidewellUpdater::setStatisticsSender(std::shared_ptr<StatisticsSender> sender)
{
    // Must not be null, as sendStats calls through it unchecked.
    statistics_ = std::move(sender);
}

void TidewellUpdater::sendStats(const std::string& action, const std::optional<std::string>& versionName,
                                const std::optional<std::string>& oldVersionName)
{
    statistics_->sendStats(action, versionName, oldVersionName);
}

} // namespace tidewell
