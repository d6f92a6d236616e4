#include "Platform/App/Application.h"

namespace platform {

BackgroundTaskIdentifier Application::beginBackgroundTask(const std::string& name,
                                                          std::function<void()> expirationHandler)
{
    std::lock_guard lock(backgroundTasksMutex_);
    const BackgroundTaskIdentifier identifier = ++lastBackgroundTask_;
    backgroundTasks_.push_back({identifier, name, std::move(expirationHandler)});
    return identifier;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier)
{
    std::lock_guard lock(backgroundTasksMutex_);
    std::erase_if(backgroundTasks_, [identifier](const BackgroundTask& task) { return task.identifier == identifier; });
}

void Application::expireBackgroundTasks()
{
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(backgroundTasksMutex_);
        for (const BackgroundTask& task : backgroundTasks_)
            handlers.push_back(task.expirationHandler);
    }
    // Handlers end their own tasks, which takes the lock again.
    for (const auto& handler : handlers)
        if (handler)
            handler();
}

std::vector<std::string> Application::openBackgroundTasks() const
{
    std::lock_guard lock(backgroundTasksMutex_);
    std::vector<std::string> names;
    for (const BackgroundTask& task : backgroundTasks_)
        names.push_back(task.name);
    return names;
}

} // namespace platform
