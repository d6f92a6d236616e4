#pragma once

// Answering a scheme task on behalf of a handler that may stop it meanwhile: the
// handler marks stopped tasks, and an answer checks the mark before every call, so
// a stopped task hears nothing more, whichever thread or queue answers it.

#include "Platform/Web/WebView.h"

#include <map>
#include <memory>
#include <mutex>

namespace keelson {

class SchemeTaskStopMarks {
public:
    void mark(const std::shared_ptr<platform::SchemeTask>& task);
    bool isMarked(const platform::SchemeTask& task) const;

private:
    mutable std::mutex mutex_;
    // Weak, so a mark dies with its task; keyed by address, so a dead task's address
    // reused by a new one is told apart by the live owner.
    std::map<const platform::SchemeTask*, std::weak_ptr<platform::SchemeTask>> marks_;
};

class SchemeTaskAnswer {
public:
    SchemeTaskAnswer(std::shared_ptr<const SchemeTaskStopMarks> marks, std::shared_ptr<platform::SchemeTask> task)
        : marks_(std::move(marks)), task_(std::move(task))
    {
    }

    const platform::SchemeRequest& request() const { return task_->request(); }
    bool isStopped() const { return marks_->isMarked(*task_); }

    void respond(const platform::SchemeResponse& response);
    // Empty data sends nothing.
    void send(platform::SharedBytes data);
    void finish();
    void fail(const platform::Error& error);

private:
    std::shared_ptr<const SchemeTaskStopMarks> marks_;
    std::shared_ptr<platform::SchemeTask> task_;
};

} // namespace keelson
