/*
 * Passes a handler's answers on to a scheme task until that task is marked as stopped. The marks
 * sit behind a mutex and are shared by the answers, so a stop on one thread is seen by an answer
 * running on another.
 */
#include "Keelson/Web/SchemeTaskAnswer.h"

#include <algorithm>

namespace keelson {

void SchemeTaskStopMarks::mark(const std::shared_ptr<platform::SchemeTask>& task)
{
    std::lock_guard lock(mutex_);
    // Without this sweep the map would keep an entry for each task ever stopped.
    std::erase_if(marks_, [](const auto& entry) { return entry.second.expired(); });
    marks_[task.get()] = task;
}

bool SchemeTaskStopMarks::isMarked(const platform::SchemeTask& task) const
{
    std::lock_guard lock(mutex_);
    auto entry = marks_.find(&task);
    return entry != marks_.end() && entry->second.lock().get() == &task;
}

void SchemeTaskAnswer::respond(const platform::SchemeResponse& response)
{
    if (!isStopped())
        task_->didReceiveResponse(response);
}

void SchemeTaskAnswer::send(platform::SharedBytes data)
{
    if (!isStopped() && !data.empty())
        task_->didReceiveData(std::move(data));
}

void SchemeTaskAnswer::finish()
{
    if (!isStopped())
        task_->didFinish();
}

void SchemeTaskAnswer::fail(const platform::Error& error)
{
    if (!isStopped())
        task_->didFail(error);
}

} // namespace keelson
