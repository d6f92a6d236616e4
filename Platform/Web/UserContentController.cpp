/*
 * Keeps the scripts and the named message handlers of a page and tells observers of each change.
 * Lists are updated before observers are called, so an observer that reads them back sees the new
 * state. Handlers and observers are held weakly: whoever registers one must keep it alive. The
 * calls that change scripts or handlers assert the main thread, and observers run inside them.
 */
#include "Platform/Web/UserContentController.h"

#include "Platform/Net/Url.h"
#include "Platform/Threads/MainThreadCheck.h"

#include <algorithm>

namespace platform {

bool UserScript::runsIn(bool mainFrame, const std::string& url) const
{
    if (mainFrame || !forMainFrameOnly)
        return true;
    auto parsed = Url::parse(url);
    if (!parsed || parsed->host().empty() || parsed->path().empty())
        return false;
    // The comparison is exact text, so a listed origin with a trailing slash does not match.
    std::string origin = parsed->scheme() + "://" + parsed->host();
    return std::find(subFrameOrigins.begin(), subFrameOrigins.end(), origin) != subFrameOrigins.end();
}

template <typename Notify>
void UserContentController::notifyObservers(const Notify& notify)
{
    std::erase_if(observers_, [](const auto& observer) { return observer.expired(); });
    // A copy: an observer may add another while being told.
    auto observers = observers_;
    // The locked pointer keeps the observer alive for the length of its call; one that died since
    // the purge above is skipped.
    for (const auto& weak : observers)
        if (auto observer = weak.lock())
            notify(*observer);
}

void UserContentController::addUserScript(const UserScript& script)
{
    APP_ASSERT_MAIN_THREAD();
    scripts_.push_back(script);
    notifyObservers([](Observer& observer) { observer.userScriptsChanged(); });
}

void UserContentController::removeAllUserScripts()
{
    APP_ASSERT_MAIN_THREAD();
    scripts_.clear();
    notifyObservers([](Observer& observer) { observer.userScriptsChanged(); });
}

void UserContentController::addScriptMessageHandler(const std::string& name,
                                                    std::weak_ptr<ScriptMessageHandler> handler)
{
    APP_ASSERT_MAIN_THREAD();
    // Keeps at most one entry per name. Replacing a handler therefore reaches observers as
    // removed, then added; a new name brings only the added call.
    removeScriptMessageHandler(name);
    handlers_.emplace_back(name, std::move(handler));
    notifyObservers([&](Observer& observer) { observer.scriptMessageHandlerAdded(name); });
}

void UserContentController::removeScriptMessageHandler(const std::string& name)
{
    APP_ASSERT_MAIN_THREAD();
    auto removed = std::erase_if(handlers_, [&](const auto& entry) { return entry.first == name; });
    if (removed)
        notifyObservers([&](Observer& observer) { observer.scriptMessageHandlerRemoved(name); });
}

void UserContentController::removeAllScriptMessageHandlers()
{
    APP_ASSERT_MAIN_THREAD();
    // Walks a copy of the names, because each removal erases from handlers_.
    for (const auto& name : scriptMessageHandlerNames())
        removeScriptMessageHandler(name);
}

std::vector<std::string> UserContentController::scriptMessageHandlerNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : handlers_)
        names.push_back(entry.first);
    return names;
}

std::shared_ptr<ScriptMessageHandler> UserContentController::scriptMessageHandler(const std::string& name) const
{
    // Null means either an unknown name or a handler that has died. A dead handler's entry stays,
    // and its name stays listed, until it is removed or replaced.
    for (const auto& entry : handlers_)
        if (entry.first == name)
            return entry.second.lock();
    return nullptr;
}

// Duplicates are not filtered: an observer added twice is told twice.
void UserContentController::addObserver(std::weak_ptr<Observer> observer) { observers_.push_back(std::move(observer)); }

} // namespace platform
