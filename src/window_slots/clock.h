// Time for the window-slot threads: read the clock, wait on a condition variable with a
// deadline, sleep. The virtual clock moves only when a test moves it, so the debounce, the
// retry back-off and the reveal deadlines are tested at their real values without sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qv::window_slots {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class ThreadClock {
  public:
    virtual ~ThreadClock() = default;
    virtual SteadyTime now() const = 0;
    virtual WallTime wall_now() const = 0;
    // Waits on `cv` (held with `lock`) until notified or `deadline` passes; spurious returns are
    // allowed, callers re-check. Without a deadline it waits for a notification only.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            std::optional<SteadyTime> deadline) = 0;
    // Sleeps the whole duration.
    virtual void sleep_for(Duration d) = 0;
};

std::shared_ptr<ThreadClock> real_thread_clock();

class VirtualThreadClock final : public ThreadClock {
  public:
    VirtualThreadClock();
    ~VirtualThreadClock() override;

    SteadyTime now() const override;
    WallTime wall_now() const override;
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    std::optional<SteadyTime> deadline) override;
    void sleep_for(Duration d) override;

    void advance(Duration d);
    // Moves time to the earliest waiter's deadline (when later than now); false when none waits.
    bool advance_to_next();
    // Threads waiting with a deadline, and the earliest of their deadlines.
    std::size_t sleepers() const;
    std::optional<SteadyTime> next_deadline() const;
    // Waits (real time, bounded) until `n` threads wait with a deadline; false on time-out.
    bool await_sleepers(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // One thread among several: the threads waiting with a deadline, when one of them waits
    // again (false on time-out), and the deadline it waits for.
    std::vector<std::thread::id> sleeping_threads() const;
    bool await_asleep(std::thread::id thread, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::optional<SteadyTime> deadline_of(std::thread::id thread) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace qv::window_slots
