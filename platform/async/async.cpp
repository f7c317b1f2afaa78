/*
 * Suspended coroutines here park on a waker: the waiter registers it in some shared state under a
 * mutex, lets the mutex go and awaits it, and whoever changes that state collects the wakers under
 * the mutex and fires them after unlocking. The virtual clock, task joins and the read/write lock
 * follow this pattern, and the async mutex is the read/write lock taken exclusively. The real
 * clock relies on Asio timers instead. The thread pools sit beside this: tasks run on strands over
 * them, and blocking calls go to a pool and wake their awaiter when finished.
 */
#include "platform/async/async.h"

#include <pthread.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

namespace asio = boost::asio;

namespace qv::async {

namespace detail {
namespace {

// A concurrent channel is used because wake() may come from another thread than the waiter's, such
// as a blocking-pool thread or one that advances a virtual clock.
class ChannelWaker final : public Waker {
  public:
    // The buffer of one keeps a wake that comes before wait(). Callers register the waker, unlock
    // and then wait, so a wake landing in that gap must be stored or the waiter would sleep on.
    explicit ChannelWaker(const Executor& ex) : ch_(ex, 1) {}
    // A second wake finds the one-slot buffer full and is dropped: one wake is all a waiter needs.
    void wake() override { ch_.try_send(boost::system::error_code{}); }
    Task<void> wait() override { co_await ch_.async_receive(asio::use_awaitable); }

  private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> ch_;
};

}  // namespace

// Takes the executor of the coroutine that awaits it, so the waiter resumes there whichever thread
// calls wake().
Task<std::shared_ptr<Waker>> Waker::make() {
    auto ex = co_await asio::this_coro::executor;
    co_return std::make_shared<ChannelWaker>(ex);
}

Task<void> run_blocking_erased(Executor pool, std::function<void()> fn) {
    auto w = co_await Waker::make();
    // Held by shared pointer because a cancelled awaiter leaves this frame while the job may still
    // be running; the job then writes into memory it co-owns.
    auto failure = std::make_shared<std::exception_ptr>();
    asio::post(pool, [fn = std::move(fn), w, failure]() mutable {
        try {
            fn();
        } catch (...) {
            *failure = std::current_exception();
        }
        // Comes after the failure is stored, so the awaiter reads a finished value. An exception
        // from fn is carried over and rethrown in the awaiting coroutine instead of escaping on
        // the pool thread.
        w->wake();
    });
    co_await w->wait();
    if (*failure) std::rethrow_exception(*failure);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Clocks

Task<void> Clock::sleep_for(Duration d) { return sleep_until(now() + d); }

namespace {
class RealClock final : public Clock {
  public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    Task<void> sleep_until(SteadyTime deadline) override {
        // The timer lives in the coroutine frame and uses the awaiting task's executor. Cancelling
        // the task makes the wait throw, and unwinding destroys the timer.
        asio::steady_timer t(co_await asio::this_coro::executor, deadline);
        co_await t.async_wait(asio::use_awaitable);
    }
    std::shared_ptr<void> wake_at(const Executor& ex, SteadyTime deadline,
                                  std::shared_ptr<detail::Waker> w) override {
        if (now() >= deadline) return nullptr;
        // Releasing the alarm destroys the timer, which ends its wait as aborted: no wake.
        auto t = std::make_shared<asio::steady_timer>(ex, deadline);
        t->async_wait([w = std::move(w)](const boost::system::error_code& ec) {
            if (!ec) w->wake();
        });
        // The caller gets the timer as an opaque pointer and must hold it until the wake is no
        // longer wanted; dropping the last reference is what disarms it.
        return t;
    }
};
}  // namespace

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

// Shared by the clock, its sleeping coroutines and its alarms, so those can still remove their
// entries after the clock object is gone. The mutex guards every other field.
struct VirtualClock::State {
    mutable std::mutex mu;
    SteadyTime now;
    WallTime wall;
    std::uint64_t seq = 0;
    struct Sleeper {
        SteadyTime deadline;
        std::shared_ptr<detail::Waker> waker;
    };
    std::map<std::uint64_t, Sleeper> sleepers;

    // The caller holds mu and fires the returned wakers after releasing it. They come out in order
    // of registration, not of deadline: with sleeper 1 due at 10 s and sleeper 2 at 5 s, one
    // advance past both returns 1, then 2.
    std::vector<std::shared_ptr<detail::Waker>> take_due_locked() {
        std::vector<std::shared_ptr<detail::Waker>> due;
        for (auto it = sleepers.begin(); it != sleepers.end();) {
            if (it->second.deadline <= now) {
                due.push_back(std::move(it->second.waker));
                it = sleepers.erase(it);
            } else {
                ++it;
            }
        }
        return due;
    }
};

VirtualClock::VirtualClock(SteadyTime start, WallTime wall_start)
    : state_(std::make_shared<State>()) {
    state_->now = start;
    state_->wall = wall_start;
}
VirtualClock::~VirtualClock() = default;

SteadyTime VirtualClock::now() const {
    std::lock_guard lock(state_->mu);
    return state_->now;
}

WallTime VirtualClock::wall_now() const {
    std::lock_guard lock(state_->mu);
    return state_->wall;
}

Task<void> VirtualClock::sleep_until(SteadyTime deadline) {
    auto st = state_;
    auto w = co_await detail::Waker::make();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(st->mu);
        // Checked under the same lock that inserts the sleeper. Otherwise an advance() between the
        // check and the insertion would pass the deadline without seeing this sleeper.
        if (st->now >= deadline) co_return;
        id = ++st->seq;
        st->sleepers.emplace(id, State::Sleeper{deadline, w});
    }
    try {
        co_await w->wait();
    } catch (...) {
        std::lock_guard lock(st->mu);
        // Takes a cancelled sleeper out so that sleepers() and next_deadline() stop counting it.
        // If advance() has already removed it, erasing the missing id does nothing.
        st->sleepers.erase(id);
        throw;
    }
}

std::shared_ptr<void> VirtualClock::wake_at(const Executor&, SteadyTime deadline,
                                            std::shared_ptr<detail::Waker> w) {
    auto st = state_;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(st->mu);
        if (st->now >= deadline) return nullptr;
        id = ++st->seq;
        st->sleepers.emplace(id, State::Sleeper{deadline, std::move(w)});
    }
    // Releasing the alarm takes the sleeper out (it is gone already once woken).
    struct Alarm {
        std::shared_ptr<State> st;
        std::uint64_t id;
        ~Alarm() {
            std::lock_guard lock(st->mu);
            st->sleepers.erase(id);
        }
    };
    return std::shared_ptr<Alarm>(new Alarm{std::move(st), id});
}

void VirtualClock::advance(Duration d) {
    std::vector<std::shared_ptr<detail::Waker>> due;
    {
        std::lock_guard lock(state_->mu);
        state_->now += d;
        // The wall clock may tick in coarser units than the steady clock, so the step is
        // converted, and any fraction of a wall tick is cut off.
        state_->wall += std::chrono::duration_cast<WallTime::duration>(d);
        due = state_->take_due_locked();
    }
    for (auto& w : due) w->wake();
}

// Sleepers sharing the earliest deadline wake together. With now at 60 min and deadlines at 65, 65
// and 70, time moves by 5 min, two wake and the third stays.
bool VirtualClock::advance_to_next() {
    auto next = next_deadline();
    if (!next) return false;
    auto now = this->now();
    // The deadline and the time are read under separate locks, so another thread may have advanced
    // the clock between them; the zero step keeps time from going backwards.
    advance(*next > now ? *next - now : Duration::zero());
    return true;
}

std::size_t VirtualClock::sleepers() const {
    std::lock_guard lock(state_->mu);
    return state_->sleepers.size();
}

std::optional<SteadyTime> VirtualClock::next_deadline() const {
    std::lock_guard lock(state_->mu);
    std::optional<SteadyTime> best;
    // The map is ordered by id, not by deadline, so finding the earliest takes a full scan.
    for (auto& [id, s] : state_->sleepers) {
        if (!best || s.deadline < *best) best = s.deadline;
    }
    return best;
}

// ---------------------------------------------------------------------------------------------
// Tasks

struct TaskHandle::State {
    explicit State(Executor ex) : strand(asio::make_strand(ex)) {}
    asio::strand<Executor> strand;
    asio::cancellation_signal signal;  // touched only on the strand
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    bool done = false;
    std::vector<std::shared_ptr<detail::Waker>> joiners;
};

TaskHandle spawn(Executor ex, Task<void> body) {
    auto st = std::make_shared<TaskHandle::State>(std::move(ex));
    // The completion handler holds st, which keeps the strand and the cancellation signal alive
    // while the body runs, even when the handle has been released. It also receives the body's
    // exception and ignores it.
    asio::co_spawn(st->strand, std::move(body),
                   asio::bind_cancellation_slot(st->signal.slot(), [st](std::exception_ptr) {
                       std::vector<std::shared_ptr<detail::Waker>> joiners;
                       {
                           std::lock_guard lock(st->mu);
                           st->done = true;
                           // Setting done and taking the joiners happen under one lock: a joiner
                           // is either in this list and gets woken, or comes later and sees done.
                           joiners.swap(st->joiners);
                       }
                       st->cv.notify_all();
                       for (auto& w : joiners) w->wake();
                   }));
    return TaskHandle(st);
}

// Returns at once, before the request has been delivered. The posted function owns a reference to
// the state, so the handle may be dropped right after.
void TaskHandle::cancel() {
    if (!state_) return;
    auto st = state_;
    // The signal belongs to the task's strand; emitting from elsewhere would race its waits.
    asio::post(st->strand, [st] {
        {
            std::lock_guard lock(st->mu);
            if (st->done) return;
        }
        st->signal.emit(asio::cancellation_type::terminal);
    });
}

bool TaskHandle::done() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return state_->done;
}

// A handle without a task counts as ended. How the task ended is not reported: a body that threw
// or was cancelled lets join() return normally.
Task<void> TaskHandle::join() {
    if (!state_) co_return;
    auto st = state_;
    auto w = co_await detail::Waker::make();
    {
        std::lock_guard lock(st->mu);
        if (st->done) co_return;
        st->joiners.push_back(w);
    }
    co_await w->wait();
}

bool TaskHandle::wait_blocking(std::chrono::milliseconds timeout) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mu);
    // The predicate covers spurious wake-ups and a task that ended before the call. The result is
    // the state of done at the end, so a zero timeout is a plain check.
    return state_->cv.wait_for(lock, timeout, [&] { return state_->done; });
}

// ---------------------------------------------------------------------------------------------
// Runtime

struct Runtime::Impl {
    Impl(std::size_t workers, std::size_t blocking)
        : pool(workers), blocking_pool(blocking), loop_work(asio::make_work_guard(loop)) {
        // Started in the constructor body, once every member exists. The work guard keeps run()
        // from returning while the loop has nothing to do.
        loop_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "qv-loop");
            loop.run();
        });
    }
    asio::thread_pool pool;
    asio::thread_pool blocking_pool;
    // Single-threaded: the concurrency hint lets asio leave out locking it would never need.
    asio::io_context loop{1};
    asio::executor_work_guard<asio::io_context::executor_type> loop_work;
    std::thread loop_thread;
};

// A count of zero is raised to one, so each pool has a thread to run what is posted to it.
Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(workers, 1),
                                   std::max<std::size_t>(blocking, 1))) {}

// All three are stopped before the first join, since join() alone would wait for outstanding work
// and the work guard would hold the loop open. Jobs already running finish first; those not yet
// started are abandoned.
Runtime::~Runtime() {
    impl_->pool.stop();
    impl_->blocking_pool.stop();
    impl_->loop.stop();
    impl_->pool.join();
    impl_->blocking_pool.join();
    if (impl_->loop_thread.joinable()) impl_->loop_thread.join();
}

Runtime& Runtime::instance() {
    // hardware_concurrency() may return 0 when the count is unknown; the maximum then gives two
    // workers.
    static Runtime rt(std::max(2u, std::thread::hardware_concurrency()), 8);
    return rt;
}

Executor Runtime::executor() { return impl_->pool.get_executor(); }
Executor Runtime::blocking_executor() { return impl_->blocking_pool.get_executor(); }
Executor Runtime::loop_executor() { return impl_->loop.get_executor(); }

// ---------------------------------------------------------------------------------------------
// Growing pool

struct GrowingPool::State {
    std::string name;
    std::chrono::milliseconds idle;
    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t waiting = 0;  // threads with nothing to do
};

namespace {

// Each worker owns a reference to the state, so a dropped pool still has its queued jobs run, and
// the state goes with the last worker. The lock is held except while a job runs or the thread
// waits.
void growing_pool_worker(std::shared_ptr<GrowingPool::State> st) {
    // Linux allows 15 characters plus the terminator for a thread name and rejects longer ones
    // outright, so the name is cut.
    pthread_setname_np(pthread_self(), st->name.substr(0, 15).c_str());
    std::unique_lock lock(st->mu);
    for (;;) {
        if (!st->jobs.empty()) {
            auto job = std::move(st->jobs.front());
            st->jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
            }
            job = nullptr;  // whatever it holds goes before the next wait
            lock.lock();
            continue;
        }
        ++st->waiting;
        // On timeout the predicate is tested once more under the lock, so a job posted at the last
        // moment is still taken and the thread ends only with an empty queue.
        bool woke = st->cv.wait_for(lock, st->idle, [&] { return !st->jobs.empty(); });
        --st->waiting;
        if (!woke) {
            --st->threads;
            return;
        }
    }
}

}  // namespace

GrowingPool::GrowingPool(std::string name, std::chrono::milliseconds idle)
    : st_(std::make_shared<State>()) {
    st_->name = std::move(name);
    st_->idle = idle;
}

GrowingPool::~GrowingPool() = default;

void GrowingPool::post(std::function<void()> job) {
    std::unique_lock lock(st_->mu);
    st_->jobs.push_back(std::move(job));
    // A notified thread counts as waiting until it has the lock again, so unclaimed jobs are
    // compared with waiting threads. With one idle thread, a first job gives 1 <= 1 and notifies;
    // a second posted before the first is claimed gives 2 > 1 and starts a thread.
    if (st_->jobs.size() <= st_->waiting) {
        lock.unlock();
        st_->cv.notify_one();
        return;
    }
    try {
        // Started with the lock held: the new worker first blocks on mu, so it cannot change the
        // thread count before it has been added to it.
        std::thread(growing_pool_worker, st_).detach();
        ++st_->threads;
    } catch (const std::system_error&) {
        // No thread to be had: the job waits for one of the running threads, if any.
        if (st_->threads == 0) {
            // The lock has been held since the push, so the last job is the one just posted. With
            // no thread to take it, it runs on the caller, and post() returns when it is done.
            auto only = std::move(st_->jobs.back());
            st_->jobs.pop_back();
            lock.unlock();
            try {
                only();
            } catch (...) {
            }
        }
    }
}

std::size_t GrowingPool::threads() const {
    std::lock_guard lock(st_->mu);
    return st_->threads;
}

// ---------------------------------------------------------------------------------------------
// Locks

struct AsyncRwLock::State {
    struct Waiter {
        bool exclusive = false;
        bool granted = false;
        std::shared_ptr<detail::Waker> waker;
    };
    std::mutex mu;
    std::size_t readers = 0;
    bool writer = false;
    std::deque<std::shared_ptr<Waiter>> queue;

    bool can_grant(bool exclusive) const { return exclusive ? (!writer && readers == 0) : !writer; }
    void grant(bool exclusive) {
        if (exclusive) {
            writer = true;
        } else {
            ++readers;
        }
    }
    // Serves the queue from its head in arrival order; stops at the first waiter that must wait,
    // so a waiting writer is never overtaken by readers that came after it.
    std::vector<std::shared_ptr<detail::Waker>> grant_waiters_locked() {
        std::vector<std::shared_ptr<detail::Waker>> woken;
        while (!queue.empty() && can_grant(queue.front()->exclusive)) {
            auto w = queue.front();
            queue.pop_front();
            grant(w->exclusive);
            w->granted = true;
            woken.push_back(w->waker);
        }
        return woken;
    }
};

AsyncRwLock::AsyncRwLock() : st_(std::make_unique<State>()) {}
AsyncRwLock::~AsyncRwLock() = default;

// Shared by both lock modes. On return the lock is held and the caller owes one release() of the
// same mode, which the guards take over.
Task<void> AsyncRwLock::acquire(bool exclusive) {
    auto me = std::make_shared<State::Waiter>();
    me->exclusive = exclusive;
    me->waker = co_await detail::Waker::make();
    {
        std::lock_guard lock(st_->mu);
        // The empty-queue test is what makes newcomers line up. With a reader inside and a writer
        // queued, a new reader could be granted by the counters alone, yet it queues behind the
        // writer.
        if (st_->queue.empty() && st_->can_grant(exclusive)) {
            st_->grant(exclusive);
            co_return;
        }
        st_->queue.push_back(me);
    }
    try {
        co_await me->waker->wait();
    } catch (...) {
        bool granted = false;
        std::vector<std::shared_ptr<detail::Waker>> woken;
        {
            std::lock_guard lock(st_->mu);
            granted = me->granted;
            if (!granted) {
                std::erase(st_->queue, me);
                // Leaving the queue can unblock those behind. If readers hold the lock and the
                // cancelled waiter was a writer at the head, the readers queued after it can enter
                // now.
                woken = st_->grant_waiters_locked();
            }
        }
        for (auto& w : woken) w->wake();
        // The grant came before the cancellation was seen, so this waiter owns a lock it will not
        // use and must pass it on. release() locks mu itself, so it is called outside the block
        // above.
        if (granted) release(exclusive);
        throw;
    }
}

void AsyncRwLock::release(bool exclusive) {
    std::vector<std::shared_ptr<detail::Waker>> woken;
    {
        std::lock_guard lock(st_->mu);
        if (exclusive) {
            st_->writer = false;
        } else if (st_->readers > 0) {
            --st_->readers;
        }
        // Passes the lock on in the same critical section that frees it. After a writer leaves, a
        // queue of reader, reader, writer admits both readers and stops at the writer.
        woken = st_->grant_waiters_locked();
    }
    for (auto& w : woken) w->wake();
}

Task<AsyncRwLock::Guard> AsyncRwLock::lock_shared() {
    co_await acquire(false);
    co_return Guard(this, false);
}

Task<AsyncRwLock::Guard> AsyncRwLock::lock_exclusive() {
    co_await acquire(true);
    co_return Guard(this, true);
}

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_lock_shared() {
    std::lock_guard lock(st_->mu);
    // Fails while anyone is queued, even if the lock could be shared right now, so that trying
    // does not jump the line.
    if (!st_->queue.empty() || !st_->can_grant(false)) return std::nullopt;
    st_->grant(false);
    return Guard(this, false);
}

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_lock_exclusive() {
    std::lock_guard lock(st_->mu);
    if (!st_->queue.empty() || !st_->can_grant(true)) return std::nullopt;
    st_->grant(true);
    return Guard(this, true);
}

void AsyncRwLock::Guard::unlock() {
    // The pointer is cleared before the release, so a second unlock(), or the destructor after an
    // explicit one, does nothing.
    if (auto* l = std::exchange(l_, nullptr)) l->release(exclusive_);
}

AsyncMutex::AsyncMutex() : impl_(std::make_shared<AsyncRwLock>()) {}
AsyncMutex::~AsyncMutex() = default;

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    auto g = co_await impl_->lock_exclusive();
    g.l_ = nullptr;  // ownership moves to the mutex guard
    co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    auto g = impl_->try_lock_exclusive();
    if (!g) return std::nullopt;
    // Without this, the inner guard's destructor would release the lock as this method returns,
    // leaving the mutex guard with nothing held.
    g->l_ = nullptr;
    return Guard(this);
}

void AsyncMutex::Guard::unlock() {
    // Undoes the exclusive hold taken by lock() or try_lock(), whose inner guard was emptied, and
    // hands the lock to the next waiter.
    if (auto* m = std::exchange(m_, nullptr)) m->impl_->release(true);
}

}  // namespace qv::async
