// The asynchronous task runtime: a process-wide thread pool running C++20 coroutines over
// Boost.Asio, a blocking pool for calls that would stall a worker, cancellable task handles,
// an injectable clock with timers, an unbounded channel, an async mutex and a FIFO-fair async
// read/write lock.
//
// Only the awaitable type leaks Asio into this header; the heavy machinery stays in async.cpp.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace qv::async {

template <class T = void>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

namespace detail {
class Waker;
}

// ---------------------------------------------------------------------------------------------
// Clock

// Every timing rule reads time and sleeps through one of these, so tests can run the rules at
// their real values on virtual time.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual SteadyTime now() const = 0;
    virtual WallTime wall_now() const = 0;
    // Completes once now() >= deadline. Cancellable through the awaiting task.
    virtual Task<void> sleep_until(SteadyTime deadline) = 0;
    Task<void> sleep_for(Duration d);
    // Wakes `w` once now() >= deadline, on `ex`, unless the returned alarm has been released
    // first. Returns no alarm when the deadline has already passed (nothing will wake `w`).
    virtual std::shared_ptr<void> wake_at(const Executor& ex, SteadyTime deadline,
                                          std::shared_ptr<detail::Waker> w) = 0;
};

// The process's real clock (steady and system clocks, Asio timers).
Clock& real_clock();

// Time that moves only when a test moves it. Sleepers wake on the executor they slept on.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(SteadyTime start = SteadyTime{} + std::chrono::hours(1),
                          WallTime wall_start = WallTime{} + std::chrono::hours(24 * 365 * 50));
    ~VirtualClock() override;

    SteadyTime now() const override;
    WallTime wall_now() const override;
    Task<void> sleep_until(SteadyTime deadline) override;
    std::shared_ptr<void> wake_at(const Executor& ex, SteadyTime deadline,
                                  std::shared_ptr<detail::Waker> w) override;

    // Moves time forward and wakes every sleeper whose deadline has been reached.
    void advance(Duration d);
    // Moves time to the earliest sleeper's deadline (if later than now) and wakes it; false when
    // nobody sleeps.
    bool advance_to_next();
    std::size_t sleepers() const;
    std::optional<SteadyTime> next_deadline() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------------------------
// Runtime and tasks

class TaskHandle {
  public:
    TaskHandle() = default;
    // Releasing a handle lets the task run on; it is never cancelled by that.
    ~TaskHandle() = default;
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&&) noexcept = default;

    bool valid() const { return state_ != nullptr; }
    // Asks the task to stop: its current (and every later) wait ends with cancellation.
    void cancel();
    // True once the task's body has returned, thrown or been cancelled.
    bool done() const;
    // Waits without blocking a thread until the task has ended.
    Task<void> join();
    // Blocks the calling thread (never a runtime worker) until the task ends or `timeout` passes.
    bool wait_blocking(std::chrono::milliseconds timeout) const;
    // Lets the task go on without this handle.
    void release() { state_.reset(); }

    struct State;
    explicit TaskHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}

  private:
    std::shared_ptr<State> state_;
};

// Starts `body` on its own strand of `ex`. Exceptions that escape the body end the task quietly.
TaskHandle spawn(Executor ex, Task<void> body);

// The process-wide runtime: worker threads for tasks, a separate pool for blocking calls. Made on
// first use; lives until process exit.
class Runtime {
  public:
    static Runtime& instance();

    Executor executor();
    Executor blocking_executor();
    // One thread of its own for long-lived tasks made of many short steps (a socket that delivers
    // a message every few milliseconds). On the worker pool every step of such a task can wake a
    // different idle thread; here the steps follow one another on one thread. Nothing run here may
    // block.
    Executor loop_executor();
    TaskHandle spawn(Task<void> body) { return async::spawn(executor(), std::move(body)); }

    Runtime(std::size_t workers, std::size_t blocking);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A pool for jobs that may block for long (network requests, name lookups), so that no number of
// slow jobs delays the next one: whenever every thread is busy a job gets a new thread, and a
// thread idle for `idle` ends. Jobs run in the order posted; an exception ends only its job.
class GrowingPool {
  public:
    explicit GrowingPool(std::string name,
                         std::chrono::milliseconds idle = std::chrono::seconds(30));
    // The pool lives as long as its threads; dropping this handle lets them finish and end.
    ~GrowingPool();
    GrowingPool(const GrowingPool&) = delete;
    GrowingPool& operator=(const GrowingPool&) = delete;

    void post(std::function<void()> job);
    std::size_t threads() const;

    struct State;

  private:
    std::shared_ptr<State> st_;
};

namespace detail {
// A one-shot wake-up for one waiting coroutine, made on the waiter's executor.
class Waker {
  public:
    static Task<std::shared_ptr<Waker>> make();
    virtual ~Waker() = default;
    virtual void wake() = 0;
    // Ends when wake() was called (before or after the wait began). Cancellation ends it with an
    // exception; the wake may still have happened, callers check their own state.
    virtual Task<void> wait() = 0;
};
Task<void> run_blocking_erased(Executor pool, std::function<void()> fn);
}  // namespace detail

// Runs `fn` on the blocking pool and resumes with its result. If the awaiting task is cancelled
// the call still finishes in the pool; its result is dropped. Under g++ 12 a lambda that owns
// something must not be built inside the co_await expression (it is destroyed twice): make the
// task first, `auto job = run_blocking([s] {...}); co_await std::move(job);`.
template <class F>
auto run_blocking(F fn) -> Task<decltype(fn())> {
    using R = decltype(fn());
    // The inner task is made in its own statement: g++ 12 destroys an argument temporary of a
    // coroutine called inside a co_await expression twice.
    if constexpr (std::is_void_v<R>) {
        auto inner = detail::run_blocking_erased(Runtime::instance().blocking_executor(),
                                                 std::function<void()>(std::move(fn)));
        co_await std::move(inner);
    } else {
        auto out = std::make_shared<std::optional<R>>();
        auto inner = detail::run_blocking_erased(
            Runtime::instance().blocking_executor(),
            std::function<void()>([out, fn = std::move(fn)]() mutable { out->emplace(fn()); }));
        co_await std::move(inner);
        co_return std::move(**out);
    }
}

// ---------------------------------------------------------------------------------------------
// Unbounded channel: many senders, one receiver, order kept.

template <class T>
class Receiver;
template <class T>
class Sender;

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mu;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::shared_ptr<Waker> waiter;  // the receiver, while it waits

    void notify_locked(std::unique_lock<std::mutex>& lock) {
        auto w = std::move(waiter);
        waiter.reset();
        lock.unlock();
        if (w) w->wake();
    }
};
}  // namespace detail

template <class T>
class Sender {
  public:
    Sender() = default;
    Sender(const Sender& o) : st_(o.st_) { add(); }
    Sender(Sender&& o) noexcept : st_(std::move(o.st_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(st_, o.st_);
        return *this;
    }
    ~Sender() { reset(); }

    // Never waits. False when the receiver has been released (the item is dropped).
    bool send(T item) {
        if (!st_) return false;
        std::unique_lock lock(st_->mu);
        if (!st_->receiver_alive) return false;
        st_->items.push_back(std::move(item));
        st_->notify_locked(lock);
        return true;
    }
    // Whether the receiving end still exists, without sending.
    bool is_open() const {
        if (!st_) return false;
        std::lock_guard lock(st_->mu);
        return st_->receiver_alive;
    }
    void reset() {
        if (!st_) return;
        std::unique_lock lock(st_->mu);
        if (--st_->senders == 0) {
            st_->notify_locked(lock);
        } else {
            lock.unlock();
        }
        st_.reset();
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) { add(); }
    void add() {
        if (!st_) return;
        std::lock_guard lock(st_->mu);
        ++st_->senders;
    }
    std::shared_ptr<detail::ChannelState<T>> st_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        st_ = std::move(o.st_);
        return *this;
    }
    ~Receiver() { close(); }

    // The next item, or nullopt at the end of the queue (every sender released, nothing left).
    // Cancelling the wait loses no item.
    Task<std::optional<T>> recv() {
        for (;;) {
            if (auto r = poll()) co_return std::move(*r);
            auto w = co_await detail::Waker::make();
            {
                std::lock_guard lock(st_->mu);
                if (!st_->items.empty() || st_->senders == 0) continue;
                st_->waiter = w;
            }
            co_await w->wait();
        }
    }
    // Ends when recv() would not wait; takes nothing.
    Task<void> ready() {
        for (;;) {
            auto w = co_await detail::Waker::make();
            {
                std::lock_guard lock(st_->mu);
                if (!st_->items.empty() || st_->senders == 0) co_return;
                st_->waiter = w;
            }
            co_await w->wait();
        }
    }
    // Makes `w` the waiter woken by the next item or the end of the queue; false (and nothing
    // armed) when recv() would not wait now.
    bool arm(const std::shared_ptr<detail::Waker>& w) {
        std::lock_guard lock(st_->mu);
        if (!st_->items.empty() || st_->senders == 0) return false;
        st_->waiter = w;
        return true;
    }
    // Forgets `w` if it is still the waiter.
    void disarm(const std::shared_ptr<detail::Waker>& w) {
        std::lock_guard lock(st_->mu);
        if (st_->waiter == w) st_->waiter.reset();
    }
    // Non-waiting take: an item, the end of the queue (outer nullopt inside), or nothing yet.
    std::optional<std::optional<T>> poll() {
        std::lock_guard lock(st_->mu);
        if (!st_->items.empty()) {
            std::optional<T> v(std::move(st_->items.front()));
            st_->items.pop_front();
            return v;
        }
        if (st_->senders == 0) return std::optional<T>{};
        return std::nullopt;
    }
    void close() {
        if (!st_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(st_->mu);
            st_->receiver_alive = false;
            dropped.swap(st_->items);
            st_->waiter.reset();
        }
        st_.reset();
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}
    std::shared_ptr<detail::ChannelState<T>> st_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto st = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(st), Receiver<T>(st)};
}

// Waits until one of `rs` has an item or has ended, or `clock` reaches `deadline`; takes nothing.
// One waker is armed on every source and disarmed afterwards, so the sources that did not fire
// are not cancelled: racing their waits with `||` would end each losing wait with an exception,
// which a loop waking on every message pays each time. Cancelling the awaiting task ends the wait.
template <class... T>
Task<void> wait_any(Clock& clock, SteadyTime deadline, Receiver<T>&... rs) {
    if (clock.now() >= deadline) co_return;
    auto w = co_await detail::Waker::make();
    struct Disarm {
        std::shared_ptr<detail::Waker>& w;
        std::tuple<Receiver<T>&...> rs;
        ~Disarm() {
            std::apply([this](auto&... r) { (r.disarm(w), ...); }, rs);
        }
    } disarm{w, {rs...}};
    if (!(rs.arm(w) && ...)) co_return;
    auto alarm = clock.wake_at(co_await boost::asio::this_coro::executor, deadline, w);
    if (!alarm) co_return;
    co_await w->wait();
}

// ---------------------------------------------------------------------------------------------
// Async mutex and FIFO-fair read/write lock. Waiters are served strictly in arrival order; a
// cancelled waiter leaves the queue (or hands on a lock it was granted meanwhile).

class AsyncRwLock;

class AsyncMutex {
  public:
    class Guard {
      public:
        Guard() = default;
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            unlock();
            m_ = std::exchange(o.m_, nullptr);
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock();
        bool owns() const { return m_ != nullptr; }

      private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex();
    ~AsyncMutex();
    Task<Guard> lock();
    std::optional<Guard> try_lock();

  private:
    friend class AsyncRwLock;
    std::shared_ptr<AsyncRwLock> impl_;
};

class AsyncRwLock {
  public:
    class Guard {
      public:
        Guard() = default;
        Guard(Guard&& o) noexcept : l_(std::exchange(o.l_, nullptr)), exclusive_(o.exclusive_) {}
        Guard& operator=(Guard&& o) noexcept {
            unlock();
            l_ = std::exchange(o.l_, nullptr);
            exclusive_ = o.exclusive_;
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock();
        bool owns() const { return l_ != nullptr; }

      private:
        friend class AsyncRwLock;
        friend class AsyncMutex;
        Guard(AsyncRwLock* l, bool exclusive) : l_(l), exclusive_(exclusive) {}
        AsyncRwLock* l_ = nullptr;
        bool exclusive_ = false;
    };

    AsyncRwLock();
    ~AsyncRwLock();
    Task<Guard> lock_shared();
    Task<Guard> lock_exclusive();
    std::optional<Guard> try_lock_shared();
    std::optional<Guard> try_lock_exclusive();

    struct State;

  private:
    friend class AsyncMutex;
    Task<void> acquire(bool exclusive);
    void release(bool exclusive);
    std::unique_ptr<State> st_;
};

}  // namespace qv::async
