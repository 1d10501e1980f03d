// A fixed pool of worker threads for page commands. submit() may be called from any thread.
// The threads start with the first task, so that start-up creates none.
//
// Tasks are queued by lane (for page calls, the calling document) and the lanes take turns: a
// free thread runs the oldest task of the next lane that has one, so a lane with a long queue
// delays another lane's task by at most one task per thread, never by its whole queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace shell {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task` in `lane`; false once the pool is stopping (the task is dropped).
    bool submit(std::function<void()> task) { return submit({}, std::move(task)); }
    bool submit(const std::string& lane, std::function<void()> task);
    // Lets queued tasks finish and joins the threads. Idempotent.
    void stop();
    bool on_worker_thread();
    unsigned size() const { return size_; }

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_map<std::string, std::deque<std::function<void()>>> lanes_;  // only lanes with tasks
    std::deque<std::string> turns_;  // the lanes with tasks, the next to run first
    std::vector<std::thread> threads_;
    unsigned size_;
    bool stopping_ = false;
};

}  // namespace shell
