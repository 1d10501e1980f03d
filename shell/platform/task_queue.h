// The posted-task queue that every backend's loop runs, and the loop's start and quit.
//
// post() may come from any thread; the tasks run on the main thread in the order they were made.
// A backend with a loop of the system's own (GTK, Win32) wakes that loop when push() says so and
// runs run_batch() from the wake-up; a backend without one (the in-memory backend) runs run_one().
// A quit asked before the loop runs is kept: that run returns at once, without its start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace shell::platform {

class TaskQueue {
public:
    // Any thread: queues `task`. True when the loop must be woken for it: no wake-up is due yet
    // (one that is due runs this task too).
    bool push(std::function<void()> task);
    // Any thread: the wake-up that push() asked for could not be made; the next push asks again.
    void wake_failed();
    // Main thread, from the wake-up: runs the tasks queued so far, in order. Tasks they queue wait
    // for the next wake-up, so that a task that posts itself never starves the loop.
    void run_batch();
    // Main thread, for a loop of the backend's own: waits up to `timeout` for a task or a quit,
    // and runs one task; whether it ran one.
    bool run_one(std::chrono::milliseconds timeout);

    // Main thread: the loop is about to run. False when a quit came first: the run returns at once.
    bool begin_run();
    void end_run();
    // Main thread: true when the loop runs and the caller must stop it; a quit before the loop
    // runs is kept for its start (begin_run).
    bool quit();
    // Whether the running loop was asked to stop.
    bool stopping() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool wake_due_ = false;
    bool running_ = false;
    bool stopping_ = false;
    bool quit_before_run_ = false;
};

}  // namespace shell::platform
