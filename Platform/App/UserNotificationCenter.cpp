/*
 * Holds scheduled requests by identifier in pending_, each with its own timer, and shown
 * notifications in delivered_. A request passes from add through schedule to timerFired, which
 * waits again or calls fire; pushes and requests without a trigger go to fire directly. From there
 * a notification reaches show, at once or after the delegate's answer, and stays in delivered_
 * until it is removed, replaced or answered through respond. Calls out to the delegate come after
 * the lists are updated, since it may call back in.
 */
#include "Platform/App/UserNotificationCenter.h"

#include "Platform/App/Application.h"
#include "Platform/Base/Result.h"
#include "Platform/Threads/Dispatch.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

using Clock = std::chrono::system_clock;

// The main loop's timers follow the monotonic clock, which stands still while the
// machine sleeps; waking at least this often keeps a calendar date on time.
constexpr auto longestWait = std::chrono::seconds(60);

Error triggerError(UserNotificationErrorCode code, std::string message)
{
    return {userNotificationErrorDomain, static_cast<long>(code), std::move(message)};
}

// When the trigger fires next after `after`, or the reason it never will.
Result<Clock::time_point> nextFireDate(const std::optional<UserNotificationTrigger>& trigger, Clock::time_point after)
{
    if (!trigger)
        return after;
    switch (trigger->kind) {
    case UserNotificationTriggerKind::timeInterval:
        // Written as a negation so that NaN is refused along with zero and negative values.
        if (!(trigger->timeInterval > 0))
            return unexpected(
                triggerError(UserNotificationErrorCode::triggerNeverFires, "the time interval must be positive"));
        return after +
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(trigger->timeInterval));
    case UserNotificationTriggerKind::calendar:
        if (auto date = nextDateMatching(trigger->dateComponents, after))
            return *date;
        return unexpected(
            triggerError(UserNotificationErrorCode::triggerNeverFires, "no date matches the date components"));
    case UserNotificationTriggerKind::none:
        return after;
    case UserNotificationTriggerKind::push:
    case UserNotificationTriggerKind::location:
        break;
    }
    return unexpected(triggerError(UserNotificationErrorCode::triggerNotSupported,
                                   "only time-interval and calendar triggers can be scheduled on this device"));
}

// The actions a shown notification answers with: its buttons, its body, its closing.
bool offers(const UserNotificationContent& content, const std::string& actionIdentifier)
{
    return actionIdentifier == userNotificationDefaultActionIdentifier ||
        actionIdentifier == userNotificationDismissActionIdentifier ||
        std::any_of(content.actions.begin(), content.actions.end(),
                    [&](const auto& action) { return action.identifier == actionIdentifier; });
}

} // namespace

bool showsNotification(UserNotificationPresentationOptions options)
{
    // The mask is 4 + 8 + 16 = 28; badge with sound is 3, which shares no bit with it.
    constexpr auto shown = static_cast<std::uint32_t>(UserNotificationPresentationOptions::alert) |
        static_cast<std::uint32_t>(UserNotificationPresentationOptions::list) |
        static_cast<std::uint32_t>(UserNotificationPresentationOptions::banner);
    return (static_cast<std::uint32_t>(options) & shown) != 0;
}

UserNotificationCenter& UserNotificationCenter::current()
{
    static UserNotificationCenter center;
    return center;
}

void UserNotificationCenter::requestAuthorization(std::function<void(bool, std::optional<Error>)> completion)
{
    Dispatch::main().async([completion = std::move(completion)] { completion(true, std::nullopt); });
}

std::optional<Error> UserNotificationCenter::add(UserNotificationRequest request)
{
    // Worked out before anything is removed, so a request that is refused leaves the pending one
    // with its identifier in place.
    auto fireDate = nextFireDate(request.trigger, Clock::now());
    if (!fireDate)
        return fireDate.error();
    // Cancels the old timer too; otherwise it would look up the replacement under the same
    // identifier.
    removePendingRequests({request.identifier});
    // Fires within this call and is not stored, so each entry in pending_ has a trigger, which
    // timerFired relies on.
    if (!request.trigger) {
        fire(request, UserNotificationTriggerKind::none);
        return std::nullopt;
    }
    // Copied first, because the request is moved from before the map key is evaluated.
    const std::string identifier = request.identifier;
    auto& pending = pending_[identifier] = Pending{std::move(request), *fireDate, nullptr};
    schedule(pending);
    return std::nullopt;
}

void UserNotificationCenter::schedule(Pending& pending)
{
    // A date 150 seconds away is reached by waits of 60, 60 and 30 seconds; a date already past
    // gives a wait of zero.
    auto wait =
        std::min<Clock::duration>(std::max(pending.fireDate - Clock::now(), Clock::duration::zero()), longestWait);
    // Rounding up keeps the timer from waking a fraction of a millisecond early and needing
    // another round. The block holds the identifier rather than a reference, as the entry may be
    // gone by then.
    pending.timer = Dispatch::after(std::chrono::ceil<std::chrono::milliseconds>(wait),
                                    [this, identifier = pending.request.identifier] { timerFired(identifier); });
}

void UserNotificationCenter::timerFired(const std::string& identifier)
{
    auto found = pending_.find(identifier);
    if (found == pending_.end())
        return;
    Pending& pending = found->second;
    // Either the wait was cut to longestWait or the clock was set back, so the remaining time is
    // measured anew.
    if (Clock::now() < pending.fireDate) {
        schedule(pending);
        return;
    }
    // A copy, because erasing the entry destroys the original before fire uses it.
    const UserNotificationRequest request = pending.request;
    // Repeats count from the later of now and the due date: a 60-second repeat due at 12:00:00 but
    // handled at 12:00:02 comes next at 12:01:02. The due date is the lower bound in case the
    // clock steps back between the two readings.
    auto next = nextFireDate(request.trigger, std::max(Clock::now(), pending.fireDate));
    if (request.trigger->repeats && next) {
        pending.fireDate = *next;
        schedule(pending);
    } else {
        pending_.erase(found);
    }
    // Comes last, so a delegate that adds or removes this identifier meets the finished state of
    // pending_, and no reference into the map is used afterwards.
    fire(request, request.trigger->kind);
}

std::vector<UserNotificationRequest> UserNotificationCenter::pendingRequests() const
{
    std::vector<UserNotificationRequest> requests;
    for (const auto& [identifier, pending] : pending_)
        requests.push_back(pending.request);
    return requests;
}

void UserNotificationCenter::removePendingRequests(const std::vector<std::string>& identifiers)
{
    for (const auto& identifier : identifiers)
        if (auto found = pending_.find(identifier); found != pending_.end()) {
            found->second.timer->cancel();
            pending_.erase(found);
        }
}

void UserNotificationCenter::removeAllPendingRequests()
{
    for (auto& [identifier, pending] : pending_)
        pending.timer->cancel();
    pending_.clear();
}

std::vector<UserNotification> UserNotificationCenter::deliveredNotifications() const { return delivered_; }

void UserNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers)
{
    for (const auto& identifier : identifiers)
        removeDelivered(identifier);
}

void UserNotificationCenter::removeAllDeliveredNotifications()
{
    // Each pass erases at least the front entry, so the loop ends; taking the front anew avoids
    // iterators that the erasing would invalidate.
    while (!delivered_.empty())
        removeDelivered(delivered_.front().identifier);
}

void UserNotificationCenter::removeDelivered(std::string identifier)
{
    // The presenter hears only about identifiers that were in the list.
    if (std::erase_if(delivered_, [&](const auto& shown) { return shown.identifier == identifier; }) && presenter_)
        presenter_->withdraw(identifier);
}

void UserNotificationCenter::receivePushNotification(const std::string& identifier, UserNotificationContent content)
{
    fire({identifier, std::move(content), std::nullopt}, UserNotificationTriggerKind::push);
}

// Active, the delegate decides (no delegate: not shown); otherwise the user is not
// looking at the app, so the notification is shown.
void UserNotificationCenter::fire(const UserNotificationRequest& request, UserNotificationTriggerKind kind)
{
    UserNotification notification{request.identifier, kind, request.content, Clock::now()};
    if (Application::shared().state() != ApplicationState::active) {
        show(notification);
        return;
    }
    // The locked pointer keeps the delegate alive during the call.
    auto delegate = delegate_.lock();
    if (!delegate)
        return;
    // Copies of the completion share this flag, so a second answer is ignored whichever copy it
    // comes through. The notification is captured by value because the answer may come after fire
    // has returned.
    auto answered = std::make_shared<bool>(false);
    delegate->willPresent(notification, [this, notification, answered](UserNotificationPresentationOptions options) {
        if (std::exchange(*answered, true))
            return;
        if (showsNotification(options))
            show(notification);
    });
}

void UserNotificationCenter::show(const UserNotification& notification)
{
    // Keeps one entry per identifier: a newer notification replaces the older one and moves to the
    // end.
    std::erase_if(delivered_, [&](const auto& shown) { return shown.identifier == notification.identifier; });
    delivered_.push_back(notification);
    if (presenter_)
        presenter_->show(notification);
}

bool UserNotificationCenter::respond(const std::string& identifier, const std::string& actionIdentifier)
{
    auto found = std::find_if(delivered_.begin(), delivered_.end(),
                              [&](const auto& shown) { return shown.identifier == identifier; });
    if (found == delivered_.end() || !offers(found->content, actionIdentifier))
        return false;
    // Copied before removeDelivered erases the element found points to. The delegate then hears
    // the response with the notification already gone from the list.
    UserNotificationResponse response{*found, actionIdentifier};
    removeDelivered(identifier);
    if (auto delegate = delegate_.lock())
        delegate->didReceive(response, [] {});
    // True means the response was accepted, even when no delegate was there to hear it.
    return true;
}

} // namespace platform
