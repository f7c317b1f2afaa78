/*
 * Runs queued jobs on a fixed set of threads that share one queue under one mutex. A job is queued
 * and one worker woken; the worker takes the oldest job and runs it with the lock released, so a
 * job may itself spawn more.
 */
#include "src/app/worker_pool.h"

#include <algorithm>

namespace qv::app {

WorkerPool::WorkerPool(unsigned threads) {
    threads = std::max(1u, threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::spawn(std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Stopping alone does not end a worker: it leaves only once the queue is empty.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

AsyncSpawner& ensure_async_runtime() {
    // Commands block on the network and on locks, so the pool is wider than the core count.
    static WorkerPool* pool = new WorkerPool(std::max(4u, std::thread::hardware_concurrency() * 2));
    return *pool;
}

}  // namespace qv::app
