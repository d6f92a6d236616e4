/*
 * Keeps the list of open background tasks behind one lock, in the order they were begun. Expiring
 * tasks only calls their handlers; a task leaves the list through endBackgroundTask().
 */
#include "Platform/App/Application.h"

namespace platform {

BackgroundTaskIdentifier Application::beginBackgroundTask(const std::string& name,
                                                          std::function<void()> expirationHandler)
{
    auto tasks = backgroundTasks_.lock();
    // Incrementing first makes the first identifier 1, which keeps 0 free to mean no task.
    const BackgroundTaskIdentifier identifier = ++tasks->last;
    tasks->open.push_back({identifier, name, std::move(expirationHandler)});
    return identifier;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier)
{
    // An unknown or already ended identifier matches nothing and is harmless.
    std::erase_if(backgroundTasks_.lock()->open,
                  [identifier](const BackgroundTask& task) { return task.identifier == identifier; });
}

void Application::expireBackgroundTasks()
{
    // The handlers are copied, so one still runs if an earlier handler has ended its task
    // meanwhile.
    std::vector<std::function<void()>> handlers;
    {
        auto tasks = backgroundTasks_.lock();
        for (const BackgroundTask& task : tasks->open)
            handlers.push_back(task.expirationHandler);
    }
    // Handlers end their own tasks, which takes the lock again.
    for (const auto& handler : handlers)
        if (handler)
            handler();
}

std::vector<std::string> Application::openBackgroundTasks() const
{
    auto tasks = backgroundTasks_.lock();
    std::vector<std::string> names;
    for (const BackgroundTask& task : tasks->open)
        names.push_back(task.name);
    return names;
}

} // namespace platform
