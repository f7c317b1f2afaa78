// A plain pool of worker threads that runs the asynchronous commands and the destroyed-window
// clean-up until the process-wide task runtime takes that role.
#pragma once

#include "src/app/ports.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::app {

class WorkerPool : public AsyncSpawner {
public:
    explicit WorkerPool(unsigned threads);
    // Runs the jobs already queued, then joins the workers.
    ~WorkerPool() override;

    void spawn(std::function<void()> job) override;

private:
    void work();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The process-wide pool, created by its first user and kept to the end of the process.
AsyncSpawner& ensure_async_runtime();

}  // namespace qv::app
