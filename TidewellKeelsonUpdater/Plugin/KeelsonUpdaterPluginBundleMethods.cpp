/*
 * Answers the page's calls about stored bundles: choosing, listing, deleting, marking, resetting
 * and reloading. Each method checks its arguments first, hands the work to the updater, the bundle
 * switching or the ready signal, and then settles the call exactly once. A required id that is
 * missing is refused before anything changes. Result shapes differ: some methods wrap the bundle
 * under "bundle", while next and getNextBundle resolve with the bundle's own fields.
 */
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

#include "Keelson/Plugin/KELPluginCall.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Switching/BundleSwitching.h"
#include "TidewellKeelsonUpdater/Switching/ReadySignal.h"

namespace tidewell {
namespace {

keelson::JSObject bundleResult(const BundleInfo& bundle) { return {{"bundle", keelson::JSValue(bundle.toJSON())}}; }

} // namespace

void KeelsonUpdaterPlugin::set(const keelson::KELPluginCallPtr& call)
{
    auto id = call->getString("id");
    if (!id) {
        rejectLogged(call, "Set called without id");
        return;
    }
    // A returned text is the reason for refusal and goes to the page as it is; no value means
    // success.
    if (auto refused = bundleSwitching_->setAndReload(*id))
        call->reject(*refused);
    else
        call->resolve();
}

void KeelsonUpdaterPlugin::list(const keelson::KELPluginCallPtr& call)
{
    keelson::JSArray bundles;
    for (const BundleInfo& bundle : implementation_->list(call->getBool("raw", false)))
        bundles.emplace_back(bundle.toJSON());
    call->resolve({{"bundles", keelson::JSValue(std::move(bundles))}});
}

void KeelsonUpdaterPlugin::deleteBundle(const keelson::KELPluginCallPtr& call)
{
    auto id = call->getString("id");
    if (!id) {
        rejectLogged(call, "Delete called without id", "Delete called without version");
        return;
    }
    // One false covers both a missing bundle and one that may not be deleted, which is why the
    // message names both.
    if (!implementation_->deleteBundle(*id, true)) {
        rejectLogged(
            call,
            "Delete failed, id " + *id + " does not exist or it cannot be deleted (perhaps it is the 'next' bundle)",
            "Delete failed, id " + *id + " doesn't exist or it cannot be deleted (perhaps it is the 'next' bundle)");
        return;
    }
    call->resolve();
}

// The checks run from the general to the particular: setting, id, existence, builtin. The status
// is written only after all four have passed, so a refused call leaves the bundle as it was.
void KeelsonUpdaterPlugin::setBundleError(const keelson::KELPluginCallPtr& call)
{
    if (!settings().allowManualBundleError) {
        rejectLogged(call,
                     "setBundleError not allowed. Set allowManualBundleError to true in your config to enable it.",
                     "setBundleError called without allowManualBundleError");
        return;
    }
    auto id = call->getString("id");
    if (!id) {
        rejectLogged(call, "setBundleError called without id");
        return;
    }
    // The lookup returns an object for an id it does not know as well, so isUnknown is what
    // detects a missing bundle.
    const BundleInfo bundle = implementation_->getBundleInfo(*id);
    if (bundle.isUnknown()) {
        rejectLogged(call, "Bundle " + *id + " does not exist", "setBundleError called with unknown bundle " + *id);
        return;
    }
    if (bundle.isBuiltin()) {
        rejectLogged(call, "Cannot set builtin bundle to error state", "setBundleError called on builtin bundle");
        return;
    }
    // Only a warning: the status is still changed while auto update is on.
    if (_isAutoUpdateEnabled())
        logger_->warn("setBundleError used while autoUpdate is enabled; this method is intended for manual mode");
    implementation_->setBundleStatus(*id, BundleStatus::ERROR);
    // Read again because the copy above was taken before the change and still carries the old
    // status.
    call->resolve(bundleResult(implementation_->getBundleInfo(*id)));
}

void KeelsonUpdaterPlugin::reset(const keelson::KELPluginCallPtr& call)
{
    if (!bundleSwitching_->_resetToLastSuccessful(call->getBool("toLastSuccessful", false))) {
        rejectLogged(call, "Reset failed");
        return;
    }
    call->resolve();
}

// Reports the native version from the settings, beside the bundle in use.
void KeelsonUpdaterPlugin::current(const keelson::KELPluginCallPtr& call)
{
    call->resolve({{"bundle", keelson::JSValue(implementation_->getCurrentBundle().toJSON())},
                   {"native", keelson::JSValue(settings().currentVersionNative.toString())}});
}

void KeelsonUpdaterPlugin::reload(const keelson::KELPluginCallPtr& call)
{
    if (!bundleSwitching_->_reload()) {
        rejectLogged(call, "Reload failed");
        return;
    }
    call->resolve();
}

// There is no rejection path: the page gets whichever bundle the ready signal returns.
void KeelsonUpdaterPlugin::notifyAppReady(const keelson::KELPluginCallPtr& call)
{
    call->resolve(bundleResult(readySignal_->notifyAppReady()));
}

// Only marks the bundle and does not switch to it now. installNext applies the mark when the
// application goes to the background and no delay condition is left. An id that cannot be marked
// is rejected.
void KeelsonUpdaterPlugin::next(const keelson::KELPluginCallPtr& call)
{
    auto id = call->getString("id");
    if (!id) {
        rejectLogged(call, "Next called without id");
        return;
    }
    logger_->info("Setting next active id " + *id);
    if (!implementation_->setNextBundle(*id)) {
        rejectLogged(call, "Set next version failed. id " + *id + " does not exist.");
        return;
    }
    call->resolve(implementation_->getBundleInfo(*id).toJSON());
}

void KeelsonUpdaterPlugin::getNextBundle(const keelson::KELPluginCallPtr& call)
{
    // Having no next bundle is a normal answer, so the call resolves without data instead of being
    // rejected.
    const BundleInfo next = implementation_->getNextBundle();
    if (next.isUnknown())
        call->resolve();
    else
        call->resolve(next.toJSON());
}

void KeelsonUpdaterPlugin::getFailedUpdate(const keelson::KELPluginCallPtr& call)
{
    // As in getNextBundle, having nothing to report resolves the call without data.
    if (auto failed = readySignal_->takeLastFailedBundle())
        call->resolve(bundleResult(*failed));
    else
        call->resolve();
}

} // namespace tidewell
