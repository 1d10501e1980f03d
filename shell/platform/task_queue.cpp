/*
 * Queues closures under one mutex and runs them after it is released, so a task may itself push or
 * quit without deadlock. push() returns true only when it turns wake_due_ on; run_batch() and
 * wake_failed() turn it off again. begin_run() and end_run() bracket a loop, and quit() acts on
 * the running_ flag they set.
 */
#include "shell/platform/task_queue.h"

namespace shell::platform {

bool TaskQueue::push(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        wake = !wake_due_;
        wake_due_ = true;
    }
    ready_.notify_all();
    return wake;
}

void TaskQueue::wake_failed() {
    std::lock_guard lock(mutex_);
    wake_due_ = false;
}

void TaskQueue::run_batch() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
        wake_due_ = false;
    }
    for (auto& task : batch) task();
}

bool TaskQueue::run_one(std::chrono::milliseconds timeout) {
    std::function<void()> task;
    {
        std::unique_lock lock(mutex_);
        // A timeout of zero or less only polls. A quit ends the wait early, yet a task already
        // queued still runs.
        if (timeout.count() > 0) ready_.wait_for(lock, timeout, [&] { return !tasks_.empty() || stopping_; });
        if (tasks_.empty()) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
        wake_due_ = !tasks_.empty();
    }
    task();
    return true;
}

bool TaskQueue::begin_run() {
    std::lock_guard lock(mutex_);
    // The kept quit is used up here: it cancels one run, not the next.
    if (quit_before_run_) {
        quit_before_run_ = false;
        return false;
    }
    running_ = true;
    stopping_ = false;
    return true;
}

void TaskQueue::end_run() {
    std::lock_guard lock(mutex_);
    running_ = false;
    stopping_ = false;
}

bool TaskQueue::quit() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            quit_before_run_ = true;
            return false;
        }
        stopping_ = true;
    }
    ready_.notify_all();
    return true;
}

bool TaskQueue::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

}  // namespace shell::platform
