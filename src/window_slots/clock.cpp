/*
 * Implements the thread clock twice: one version forwards to the standard clocks and waits, the
 * other keeps its own time, which moves when advance() is called. The virtual version keeps its
 * times and a list of waiters in one State behind a mutex. A thread in wait_until() joins the list
 * and blocks; advance() moves the time, wakes the waiters that are due and waits for them to
 * leave. The query and await methods read the same list, and `changed` is signalled as it grows or
 * shrinks. A test should await the sleepers before it advances, or the thread may compute its
 * deadline from the later time.
 */
#include "src/window_slots/clock.h"

#include <algorithm>
#include <list>
#include <thread>
#include <vector>

namespace qv::window_slots {

namespace {

class RealThreadClock final : public ThreadClock {
  public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    std::optional<SteadyTime> deadline) override {
        if (deadline)
            cv.wait_until(lock, *deadline);
        else
            cv.wait(lock);
    }
    void sleep_for(Duration d) override {
        // std::this_thread::sleep_for resumes after signals until the whole time has passed.
        std::this_thread::sleep_for(d);
    }
};

}  // namespace

std::shared_ptr<ThreadClock> real_thread_clock() {
    static auto clock = std::make_shared<RealThreadClock>();
    return clock;
}

// Lock order: a waiter's own mutex first, then `mu`. wait_until() takes `mu` while it holds the
// caller's mutex, so code holding `mu` must not lock a waiter's mutex.
struct VirtualThreadClock::State {
    struct Waiter {
        std::mutex* mu;
        std::condition_variable* cv;
        SteadyTime deadline;
        std::thread::id thread = std::this_thread::get_id();
        int notifying = 0;  // advance() is using mu and cv: the waiter stays until it is done
    };
    mutable std::mutex mu;
    std::condition_variable changed;
    SteadyTime now = SteadyTime{} + std::chrono::hours(1);
    WallTime wall = WallTime{} + std::chrono::hours(24 * 365 * 50);
    std::list<std::shared_ptr<Waiter>> waiters;
};

VirtualThreadClock::VirtualThreadClock() : state_(std::make_shared<State>()) {}
VirtualThreadClock::~VirtualThreadClock() = default;

SteadyTime VirtualThreadClock::now() const {
    std::lock_guard lock(state_->mu);
    return state_->now;
}

WallTime VirtualThreadClock::wall_now() const {
    std::lock_guard lock(state_->mu);
    return state_->wall;
}

void VirtualThreadClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                    std::optional<SteadyTime> deadline) {
    // A wait without a deadline never joins the list, so advance() does not wake it and sleepers()
    // does not count it.
    if (!deadline) {
        cv.wait(lock);
        return;
    }
    auto me = std::make_shared<State::Waiter>(State::Waiter{lock.mutex(), &cv, *deadline});
    {
        std::lock_guard s(state_->mu);
        // The time check and the insertion share one lock. An advance() therefore either came
        // before and is seen here, or comes later and finds this waiter.
        if (state_->now >= *deadline) return;
        state_->waiters.push_back(me);
        state_->changed.notify_all();
    }
    // advance() takes the caller's mutex before notifying, so the wake-up cannot fall between
    // the check above and this wait.
    cv.wait(lock);
    // The caller's mutex must be free while waiting for `notifying` to reach 0: advance() needs it
    // to finish the notification, and holding it here would deadlock.
    lock.unlock();
    {
        std::unique_lock s(state_->mu);
        state_->waiters.remove(me);
        // `mu` and `cv` are raw pointers to the caller's objects, which in sleep_for() are locals.
        // Returning before advance() has finished with them would leave it using destroyed
        // objects.
        state_->changed.wait(s, [&] { return me->notifying == 0; });
        state_->changed.notify_all();
    }
    lock.lock();
}

void VirtualThreadClock::sleep_for(Duration d) {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    // The loop absorbs spurious returns from wait_until(). A zero or negative duration returns at
    // once.
    SteadyTime deadline = now() + d;
    while (now() < deadline) wait_until(lock, cv, deadline);
}

// The calling thread must not hold the mutex of a due waiter, since it is locked below.
void VirtualThreadClock::advance(Duration d) {
    std::vector<std::shared_ptr<State::Waiter>> due;
    {
        std::lock_guard s(state_->mu);
        state_->now += d;
        state_->wall += std::chrono::duration_cast<WallTime::duration>(d);
        for (const auto& w : state_->waiters) {
            if (w->deadline <= state_->now) {
                // Counted under the same lock that finds the waiter, so one woken by another
                // notification cannot leave before its turn below.
                ++w->notifying;
                due.push_back(w);
            }
        }
    }
    for (const auto& w : due) {
        {
            std::lock_guard l(*w->mu);
            w->cv->notify_all();
        }
        std::lock_guard s(state_->mu);
        --w->notifying;
        state_->changed.notify_all();
    }
    // Let the woken threads leave the list before the test looks at it again.
    std::unique_lock s(state_->mu);
    // The limit is real time. If a woken thread cannot get its mutex back within 5 s, advance()
    // returns anyway and that waiter is still listed.
    state_->changed.wait_for(s, std::chrono::seconds(5), [&] {
        return std::none_of(state_->waiters.begin(), state_->waiters.end(),
                            [&](const auto& w) { return w->deadline <= state_->now; });
    });
}

bool VirtualThreadClock::advance_to_next() {
    auto next = next_deadline();
    if (!next) return false;
    auto n = now();
    // With now at 1 h and the next deadline at 1 h + 300 ms this advances 300 ms. A deadline
    // already reached gives a zero advance, which still notifies its waiter.
    advance(*next > n ? *next - n : Duration::zero());
    return true;
}

std::size_t VirtualThreadClock::sleepers() const {
    std::lock_guard s(state_->mu);
    return state_->waiters.size();
}

std::optional<SteadyTime> VirtualThreadClock::next_deadline() const {
    std::lock_guard s(state_->mu);
    std::optional<SteadyTime> out;
    // The list is in order of arrival, not of deadline, so the whole of it is scanned.
    for (const auto& w : state_->waiters)
        if (!out || w->deadline < *out) out = w->deadline;
    return out;
}

bool VirtualThreadClock::await_sleepers(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock s(state_->mu);
    return state_->changed.wait_for(s, limit, [&] { return state_->waiters.size() >= n; });
}

std::vector<std::thread::id> VirtualThreadClock::sleeping_threads() const {
    std::lock_guard s(state_->mu);
    std::vector<std::thread::id> out;
    for (const auto& w : state_->waiters) out.push_back(w->thread);
    return out;
}

bool VirtualThreadClock::await_asleep(std::thread::id thread, std::chrono::milliseconds limit) {
    std::unique_lock s(state_->mu);
    return state_->changed.wait_for(s, limit, [&] {
        return std::any_of(state_->waiters.begin(), state_->waiters.end(),
                           [&](const auto& w) { return w->thread == thread; });
    });
}

std::optional<SteadyTime> VirtualThreadClock::deadline_of(std::thread::id thread) const {
    std::lock_guard s(state_->mu);
    // A thread blocks in one wait at a time, so the first match is its current one.
    for (const auto& w : state_->waiters)
        if (w->thread == thread) return w->deadline;
    return std::nullopt;
}

}  // namespace qv::window_slots
