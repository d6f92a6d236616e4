/*
 * Sends bundle, version and progress events to the page's listeners, and turns download progress
 * into statistics. notifyDownload is reached through the callback that readSettings gives to the
 * updater.
 */
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

namespace tidewell {

void KeelsonUpdaterPlugin::sendBundleEvent(const std::string& eventName, const BundleInfo& bundle)
{
    notifyListeners(eventName, keelson::JSObject{{"bundle", keelson::JSValue(bundle.toJSON())}}, false);
}

void KeelsonUpdaterPlugin::sendVersionEvent(const std::string& eventName, const std::string& version)
{
    notifyListeners(eventName, keelson::JSObject{{"version", keelson::JSValue(version)}}, false);
}

// Listeners get each percentage, but statistics are thinned out: 30 sends "download_30", 37 sends
// nothing unless ignoreMultipleOfTen is set, and 0 counts as a multiple of ten. 100 is tested
// first, so it sends "download_complete" and never "download_100".
void KeelsonUpdaterPlugin::notifyDownload(const std::string& id, int percent, bool ignoreMultipleOfTen)
{
    const BundleInfo bundle = implementation_->getBundleInfo(id);
    notifyListeners("download",
                    keelson::JSObject{{"percent", keelson::JSValue(std::int64_t{percent})},
                                      {"bundle", keelson::JSValue(bundle.toJSON())}},
                    false);
    if (percent == 100) {
        sendBundleEvent("downloadComplete", bundle);
        implementation_->sendStats("download_complete", bundle.getVersionName());
    } else if (percent % 10 == 0 || ignoreMultipleOfTen) {
        implementation_->sendStats("download_" + std::to_string(percent), bundle.getVersionName());
    }
}

} // namespace tidewell
