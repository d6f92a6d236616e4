/*
 * Passes each notification event to the handler of its kind and reports back to the centre through
 * the completion. The handlers sit in two weak slots that the setters fill and handlerFor reads. A
 * slot whose handler has been destroyed behaves like one never set.
 */
#include "Keelson/Events/KELNotificationRouter.h"

#include "Keelson/Log/KELLog.h"
#include "Platform/Threads/MainThreadCheck.h"

#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <typeinfo>

namespace keelson {

namespace {

// The handler is polymorphic, so typeid gives its actual class, not the interface.
std::string typeDescription(const KELNotificationHandlerProtocol& handler)
{
    const char* mangled = typeid(handler).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // Copies the text before the buffer from __cxa_demangle is freed, and falls back to the raw
    // name if demangling failed; free() accepts the null pointer of that case.
    std::string description = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    return description;
}

void install(std::weak_ptr<KELNotificationHandlerProtocol>& slot,
             const std::shared_ptr<KELNotificationHandlerProtocol>& handler, const char* overrideLine)
{
    // A null handler clears the slot without a log line, and so does filling a slot whose former
    // handler is gone.
    if (!slot.expired() && handler)
        KELLog::print({overrideLine + typeDescription(*handler)});
    slot = handler;
}

} // namespace

void KELNotificationRouter::setHandleApplicationNotifications(bool handle)
{
    APP_ASSERT_MAIN_THREAD();
    auto& center = KELUserNotificationCenter::current();
    // weak_from_this() gives an empty pointer unless a shared_ptr owns the router, so it must be
    // created as one.
    if (handle)
        center.setDelegate(weak_from_this());
    else if (center.delegate().get() == this)
        center.setDelegate({});
}

void KELNotificationRouter::setPushNotificationHandler(const std::shared_ptr<KELNotificationHandlerProtocol>& handler)
{
    APP_ASSERT_MAIN_THREAD();
    install(push_, handler, "Push notification handler overriding previous instance: ");
}

void KELNotificationRouter::setLocalNotificationHandler(const std::shared_ptr<KELNotificationHandlerProtocol>& handler)
{
    APP_ASSERT_MAIN_THREAD();
    install(local_, handler, "Local notification handler overriding previous instance: ");
}

std::shared_ptr<KELNotificationHandlerProtocol>
KELNotificationRouter::handlerFor(const KELUserNotification& notification) const
{
    // Every trigger other than push goes to the local handler. The returned shared_ptr keeps the
    // handler alive during the call.
    return notification.trigger == KELNotificationTrigger::push ? push_.lock() : local_.lock();
}

void KELNotificationRouter::willPresent(const KELUserNotification& notification,
                                        const std::function<void(KELNotificationPresentationOptions)>& completion)
{
    APP_ASSERT_MAIN_THREAD();
    auto handler = handlerFor(notification);
    completion(handler ? handler->willPresent(notification) : KELNotificationPresentationOptions::none);
}

void KELNotificationRouter::didReceive(const KELUserNotificationResponse& response,
                                       const std::function<void()>& completion)
{
    APP_ASSERT_MAIN_THREAD();
    if (auto handler = handlerFor(response.notification))
        handler->didReceive(response);
    // Runs with or without a handler, so the centre always hears that the response is dealt with.
    completion();
}

} // namespace keelson
