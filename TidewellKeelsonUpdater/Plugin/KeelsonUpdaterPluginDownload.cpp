/*
 * Downloads a bundle on the page's request, verifies it and reports the outcome. download checks
 * the arguments on the calling thread and moves the work to a background queue, where
 * downloadAndVerify either returns an accepted bundle or throws. Every std::exception ends in one
 * handler, which logs it, sends the event and the statistic, and rejects the call. A bundle that
 * fails verification is deleted before the exception leaves, so it does not stay among the stored
 * ones.
 */
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Bundles/BundleRecordStore.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"

#include <exception>
#include <stdexcept>

namespace tidewell {
namespace {

// A downloaded bundle that failed verification; the page sees the description as code.
class VerificationFailure : public std::runtime_error {
public:
    explicit VerificationFailure(ObjectSavableError error) : std::runtime_error(std::string(describe(error))) {}
};

// A missing member and one that is not text both give no value.
std::optional<std::string> textMember(const keelson::JSObject& object, std::string_view key)
{
    const keelson::JSValue* value = object.find(key);
    const std::string* text = value ? value->as<std::string>() : nullptr;
    return text ? std::optional(*text) : std::nullopt;
}

// The objects of the page's list as manifest entries; other elements are skipped.
std::vector<ManifestEntry> manifestEntries(const keelson::JSArray& list)
{
    // Objects with missing members still become entries, with those fields left empty; nothing is
    // refused here.
    std::vector<ManifestEntry> entries;
    for (const keelson::JSValue& element : list)
        if (const auto* object = element.as<keelson::JSObject>())
            entries.push_back({textMember(*object, "file_name"), textMember(*object, "file_hash"),
                               textMember(*object, "download_url")});
    return entries;
}

} // namespace

// The url is required even when a manifest is given, although it then serves only for the log and
// the error text.
void KeelsonUpdaterPlugin::download(const keelson::KELPluginCallPtr& call)
{
    auto url = call->getString("url");
    if (!url) {
        rejectLogged(call, "Download called without url");
        return;
    }
    auto version = call->getString("version");
    if (!version) {
        rejectLogged(call, "Download called without version");
        return;
    }
    if (refuseWhenNetworkBlocked(call))
        return;
    logger_->info("Downloading " + *url);
    // The task holds shared pointers to the plugin and the call, so both live until the download
    // has been settled, even if the page goes away.
    auto self = std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this());
    platform::Dispatch::global(platform::QoS::background).async([self, call, url = *url, version = *version] {
        self->waitForLeftoverSweep();
        try {
            const BundleInfo bundle = self->downloadAndVerify(call, url, version);
            // Reached only after verification, so listeners never hear of a rejected bundle. The
            // event goes out before the call resolves.
            self->sendBundleEvent("updateAvailable", bundle);
            call->resolve(bundle.toJSON());
        } catch (const std::exception& failure) {
            self->logger_->error("Failed to download from: " + url + " " + failure.what());
            self->sendVersionEvent("downloadFailed", version);
            self->implementation_->sendStats("download_fail");
            call->reject("Failed to download from: " + url, failure.what());
        }
    });
}

// A manifest takes precedence over the url. Failure is reported only by exception; a normal return
// means the bundle may be offered to the page.
BundleInfo KeelsonUpdaterPlugin::downloadAndVerify(const keelson::KELPluginCallPtr& call, const std::string& url,
                                                   const std::string& version)
{
    const std::string sessionKey = call->getString("sessionKey", "");
    auto manifest = call->getArray("manifest");
    const BundleInfo bundle = manifest
        ? implementation_->downloadManifest(manifestEntries(*manifest), version, sessionKey)
        : implementation_->download(url, version, sessionKey);
    // A manifest bundle was checked file by file as it was built, and its record
    // carries no archive checksum that a given one could ever match.
    if (manifest)
        return bundle;
    const std::string checksum = call->getString("checksum", "");
    const std::string publicKey = implementation_->publicKey();
    // An archive without a checksum is refused with or without a public key; the key only decides
    // which line is logged.
    if (checksum.empty()) {
        logger_->error(publicKey.empty() ? "No checksum provided, the bundle cannot be verified"
                                         : "Public key present but no checksum provided");
        implementation_->sendStats("checksum_required", bundle.getVersionName());
        deleteUnverified(bundle);
        throw VerificationFailure(ObjectSavableError::checksum);
    }
    std::string expected;
    try {
        expected = CryptoCipher::decryptChecksum(checksum, publicKey, *logger_);
    } catch (...) {
        // A checksum that cannot be read verifies nothing: the bundle goes too.
        deleteUnverified(bundle);
        // Rethrows the original exception, so the page sees why the checksum could not be read and
        // not a general mismatch.
        throw;
    }
    // An exact text comparison: "AB12" and "ab12" do not match, although they are the same
    // hexadecimal number.
    if (bundle.getChecksum() != expected) {
        logger_->error("Error checksum " + bundle.getChecksum() + " " + expected);
        implementation_->sendStats("checksum_fail", bundle.getVersionName());
        deleteUnverified(bundle);
        throw VerificationFailure(ObjectSavableError::checksum);
    }
    logger_->info("Good checksum " + bundle.getChecksum() + " " + expected);
    return bundle;
}

// A failed delete is only logged. Throwing here would replace the verification error that the
// caller is about to report.
void KeelsonUpdaterPlugin::deleteUnverified(const BundleInfo& bundle)
{
    if (!implementation_->deleteBundle(bundle.getId(), true))
        logger_->error("Delete failed, id " + bundle.getId() + " doesn't exist");
}

} // namespace tidewell
