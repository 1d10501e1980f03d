// A fixed pool of worker threads for page commands. submit() may be called from any thread.
// The threads start with the first task, so that start-up creates none.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task`; false once the pool is stopping (the task is dropped).
    bool submit(std::function<void()> task);
    // Lets queued tasks finish and joins the threads. Idempotent.
    void stop();
    bool on_worker_thread();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    unsigned size_;
    bool stopping_ = false;
};

}  // namespace shell
