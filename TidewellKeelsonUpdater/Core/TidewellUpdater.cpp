/*
 * Builds the core through a chain of constructors that fill in defaults and end in the one taking
 * all four arguments, and passes statistics on to a replaceable sender.
 */
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include "Platform/App/DataContainer.h"

namespace tidewell {

TidewellUpdater::TidewellUpdater(std::shared_ptr<Logger> logger)
    : TidewellUpdater(std::move(logger), platform::UserDefaults::standard(),
                      platform::DataContainer::libraryDirectory())
{
}

// "/a/Library" gives "/a/Documents". The path is copied, not moved, because both arguments read
// it.
TidewellUpdater::TidewellUpdater(std::shared_ptr<Logger> logger, platform::UserDefaults& defaults,
                                 std::filesystem::path libraryDir)
    : TidewellUpdater(std::move(logger), defaults, libraryDir, libraryDir.parent_path() / "Documents")
{
}

// bundleRoot_ is built from the member, as the parameter has been moved from; libraryDir_ must
// therefore stay declared before it.
TidewellUpdater::TidewellUpdater(std::shared_ptr<Logger> logger, platform::UserDefaults& defaults,
                                 std::filesystem::path libraryDir, std::filesystem::path documentsDir)
    : logger_(std::move(logger)), defaults_(defaults), libraryDir_(std::move(libraryDir)),
      documentsDir_(std::move(documentsDir)), bundleRoot_(libraryDir_ / bundleDirectory)
{
}

// The sender must not be null, since sendStats calls it without a check.
void TidewellUpdater::setStatisticsSender(std::shared_ptr<StatisticsSender> sender) { statistics_ = std::move(sender); }

void TidewellUpdater::sendStats(const std::string& action, const std::optional<std::string>& versionName,
                                const std::optional<std::string>& oldVersionName)
{
    statistics_->sendStats(action, versionName, oldVersionName);
}

} // namespace tidewell
