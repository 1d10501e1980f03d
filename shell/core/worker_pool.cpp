/*
 * Workers sleep on wake_ until turns_ names a lane, take one task from it and run it unlocked.
 * mutex_ guards the lanes, the turns, the thread list and the stop flag.
 */
#include "shell/core/worker_pool.h"

#include <algorithm>

namespace shell {

// At least one thread, since with none queued tasks would never run.
WorkerPool::WorkerPool(unsigned threads) : size_(std::max(1u, threads)) {}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::submit(const std::string& lane, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (threads_.empty()) {
            threads_.reserve(size_);
            for (unsigned i = 0; i < size_; ++i) threads_.emplace_back([this] { work(); });
        }
        auto& queue = lanes_[lane];
        // A lane enters turns_ only when it gains its first task, so it is listed once however
        // many tasks wait.
        if (queue.empty()) turns_.push_back(lane);
        queue.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void WorkerPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joining happens without mutex_, which workers need to drain the queue.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        // A task may itself call stop(); a thread joining itself would deadlock.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
}

bool WorkerPool::on_worker_thread() {
    std::lock_guard lock(mutex_);
    auto self = std::this_thread::get_id();
    return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == self; });
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !turns_.empty(); });
            // Stopping alone does not end a worker; the remaining tasks run first.
            if (turns_.empty()) return;
            std::string lane = std::move(turns_.front());
            turns_.pop_front();
            auto queue = lanes_.find(lane);
            task = std::move(queue->second.front());
            queue->second.pop_front();
            // With a1, a2 in lane A and b1 in B, tasks are taken as a1, b1, a2.
            if (queue->second.empty())
                lanes_.erase(queue);
            else
                turns_.push_back(std::move(lane));  // its next task waits for the other lanes' turns
        }
        // Runs unlocked, so a task may call submit().
        task();
    }
}

}  // namespace shell
