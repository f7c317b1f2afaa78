/*
 * Exercises the coroutine toolkit of async.h: channels, clocks, wait_any, task handles, the
 * runtime, the growing thread pool and the async locks. The deterministic cases spawn tasks on a
 * Loop, poll it until they are all parked, change one thing from outside (a send, a clock advance,
 * a cancel, an unlock) and poll again before checking. VirtualClock stands in for real waiting
 * there, while the runtime and pool cases use real threads and bounded waits. Task bodies are
 * lambdas called on the spot, so they take their state as parameters, which live in the coroutine
 * frame; captures would die with the closure.
 */
#include "platform/async/async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::async {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Runs tasks on one io_context in the test thread, so orderings are deterministic.
struct Loop {
    asio::io_context ctx;
    TaskHandle go(Task<void> t) { return spawn(ctx.get_executor(), std::move(t)); }
    // An io_context that has run out of work stays stopped, so restart() must come first or a
    // second call would return without running anything. Blocks until no work is left.
    void run() {
        ctx.restart();
        ctx.run();
    }
    // Runs only what is ready now and returns even if tasks are still suspended, which lets a test
    // look at the state between two steps.
    void poll() {
        ctx.restart();
        ctx.poll();
    }
};

TEST(Channel, KeepsOrderAndEndsWhenEverySenderIsGone) {
    Loop loop;
    auto [tx, rx] = make_channel<int>();
    std::vector<int> got;
    bool ended = false;
    auto tx2 = tx;
    // Even numbers go through tx and odd ones through tx2, so the expected 0 to 4 shows that both
    // senders feed one queue in send order.
    for (int i = 0; i < 5; ++i) (i % 2 ? tx2 : tx).send(i);
    loop.go([](Receiver<int> rx, std::vector<int>& got, bool& ended) -> Task<void> {
        while (auto v = co_await rx.recv()) got.push_back(*v);
        ended = true;
    }(std::move(rx), got, ended));
    loop.poll();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
    // The five items are taken and the task is parked in recv() again, since senders still exist.
    EXPECT_FALSE(ended);
    tx.send(5);
    // The item 5 is sent before this sender goes and must still be delivered, as the last check
    // shows.
    tx.reset();
    loop.poll();
    EXPECT_FALSE(ended);  // tx2 still holds the queue open
    tx2.reset();
    loop.poll();
    EXPECT_TRUE(ended);
    EXPECT_EQ(got.back(), 5);
}

TEST(Channel, SenderSeesReleasedReceiver) {
    auto [tx, rx] = make_channel<std::string>();
    EXPECT_TRUE(tx.is_open());
    EXPECT_TRUE(tx.send("a"));
    rx.close();
    EXPECT_FALSE(tx.is_open());
    EXPECT_FALSE(tx.send("b"));
    // A default-made sender belongs to no channel; it must answer false just as one with a closed
    // receiver does.
    Sender<std::string> empty;
    EXPECT_FALSE(empty.is_open());
    EXPECT_FALSE(empty.send("c"));
}

TEST(Channel, CancelledReceiveLosesNothingAndCrossThreadSendWakes) {
    Loop loop;
    auto [tx, rx] = make_channel<int>();
    // Two tasks use the receiver one after the other, so it is shared, and each coroutine frame
    // holds its own reference.
    auto shared_rx = std::make_shared<Receiver<int>>(std::move(rx));
    bool cancelled = false;
    auto h = loop.go([](std::shared_ptr<Receiver<int>> rx, bool& cancelled) -> Task<void> {
        try {
            co_await rx->recv();
        } catch (...) {
            // The cancel arrives as an exception out of co_await. It is swallowed here and the
            // body then ends normally, so the handle still reports done.
            cancelled = true;
        }
    }(shared_rx, cancelled));
    loop.poll();
    h.cancel();
    loop.poll();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(h.done());

    int got = -1;
    loop.go([](std::shared_ptr<Receiver<int>> rx, int& got) -> Task<void> {
        got = *co_await rx->recv();
    }(shared_rx, got));
    loop.poll();
    // The thread sends on its own copy of the sender and is joined before the loop runs again, so
    // the wake-up has to be waiting for the loop by then. The 7 must reach the second task, not
    // the cancelled first one.
    std::thread t([tx = tx]() mutable { tx.send(7); });
    t.join();
    loop.run();
    EXPECT_EQ(got, 7);
}

TEST(VirtualClockTest, SleepersWakeAtTheirDeadlinesOnly) {
    Loop loop;
    VirtualClock clock;
    auto t0 = clock.now();
    std::vector<std::pair<int, Duration>> woke;
    // Started out of order, so the wake order can only come from the deadlines.
    for (int i : {3, 1, 2}) {
        loop.go([](VirtualClock& c, int i, SteadyTime t0, auto& woke) -> Task<void> {
            co_await c.sleep_for(std::chrono::seconds(i));
            woke.emplace_back(i, c.now() - t0);
        }(clock, i, t0, woke));
    }
    loop.poll();
    EXPECT_EQ(clock.sleepers(), 3u);
    clock.advance(999ms);
    loop.poll();
    EXPECT_TRUE(woke.empty());
    clock.advance(1ms);
    loop.poll();
    // 999 ms woke nobody and 1 ms more reaches the 1 s deadline. The loop below polls after each
    // clock step, so a sleeper reads now() at its own deadline, before the clock moves on.
    ASSERT_EQ(woke.size(), 1u);
    while (clock.advance_to_next()) loop.poll();
    ASSERT_EQ(woke.size(), 3u);
    EXPECT_EQ(woke[1], (std::pair<int, Duration>{2, 2s}));
    EXPECT_EQ(woke[2], (std::pair<int, Duration>{3, 3s}));
    // The virtual wall clock starts 24 * 365 * 50 hours after WallTime{}; with that taken off, the
    // 3 s moved by the steady clock remain.
    EXPECT_EQ(clock.wall_now() - WallTime{} - std::chrono::hours(24 * 365 * 50), 3s);
}

TEST(VirtualClockTest, CancelledSleeperLeaves) {
    Loop loop;
    VirtualClock clock;
    auto h = loop.go([](VirtualClock& c) -> Task<void> { co_await c.sleep_for(10s); }(clock));
    loop.poll();
    EXPECT_EQ(clock.sleepers(), 1u);
    h.cancel();
    loop.poll();
    EXPECT_TRUE(h.done());
    EXPECT_EQ(clock.sleepers(), 0u);
}

// The stream loop's wait: the first source to fire ends it, the others are left as they were
// (no sleeper stays behind on the clock, a later item is still there to take) and a cancelled
// wait ends the task.
TEST(WaitAny, EndsOnTheFirstSourceAndLeavesTheOthersArmedNowhere) {
    Loop loop;
    VirtualClock clock;
    auto [atx, arx] = make_channel<int>();
    auto [btx, brx] = make_channel<int>();
    int woke = 0;
    // Each call starts a fresh task over the same two receivers, and woke counts the waits that
    // have ended.
    auto wait = [&](SteadyTime deadline) {
        return loop.go([](VirtualClock& c, SteadyTime d, Receiver<int>& a, Receiver<int>& b,
                          int& woke) -> Task<void> {
            co_await wait_any(c, d, a, b);
            ++woke;
        }(clock, deadline, arx, brx, woke));
    };

    // An item on the second source.
    wait(clock.now() + 10s);
    loop.poll();
    EXPECT_EQ(woke, 0);
    EXPECT_EQ(clock.sleepers(), 1u);
    btx.send(1);
    loop.poll();
    EXPECT_EQ(woke, 1);
    EXPECT_EQ(clock.sleepers(), 0u);
    // wait_any takes nothing off the queue, so the item is fetched here on its own. The result has
    // two optional layers, hence the nested type.
    EXPECT_EQ(brx.poll(), std::optional<std::optional<int>>(1));

    // The deadline; an item sent afterwards is still queued and wakes nothing stale.
    wait(clock.now() + 10s);
    loop.poll();
    // 9 s of the 10 s pass without a wake; the next second reaches the deadline exactly.
    clock.advance(9s);
    loop.poll();
    EXPECT_EQ(woke, 1);
    clock.advance(1s);
    loop.poll();
    EXPECT_EQ(woke, 2);
    atx.send(2);
    loop.poll();
    EXPECT_EQ(woke, 2);

    // A source already ready, or a deadline already past, ends it at once.
    wait(clock.now() + 10s);
    loop.poll();
    // The clock has not moved: the 2 sent above was still queued and ended this wait.
    EXPECT_EQ(woke, 3);
    EXPECT_EQ(arx.poll(), std::optional<std::optional<int>>(2));
    // A deadline equal to now already counts as past.
    wait(clock.now());
    loop.poll();
    EXPECT_EQ(woke, 4);

    // The end of a queue counts as ready.
    btx.reset();
    wait(clock.now() + 10s);
    loop.poll();
    // Both queues were emptied by the polls above and the clock stands still, so only the end of
    // btx's queue can have ended this wait.
    EXPECT_EQ(woke, 5);
}

TEST(WaitAny, CancelledWaitEndsTheTaskAndLeavesNoSleeper) {
    Loop loop;
    VirtualClock clock;
    auto [tx, rx] = make_channel<int>();
    bool after = false;
    auto h = loop.go([](VirtualClock& c, Receiver<int>& rx, bool& after) -> Task<void> {
        co_await wait_any(c, c.now() + 10s, rx);
        // Must not be reached: a cancelled wait leaves the body by unwinding and does not return
        // as if a source had fired.
        after = true;
    }(clock, rx, after));
    loop.poll();
    EXPECT_EQ(clock.sleepers(), 1u);
    h.cancel();
    loop.poll();
    EXPECT_TRUE(h.done());
    EXPECT_FALSE(after);
    EXPECT_EQ(clock.sleepers(), 0u);
    tx.send(1);  // nobody is woken, the item stays
    EXPECT_EQ(rx.poll(), std::optional<std::optional<int>>(1));
}

TEST(WaitAny, RealClockDeadlineWakes) {
    Loop loop;
    // tx stays alive and silent to the end of the test; if it went away, the end of the queue
    // would end the wait and the deadline would go untested.
    auto [tx, rx] = make_channel<int>();
    bool woke = false;
    loop.go([](Receiver<int>& rx, bool& woke) -> Task<void> {
        co_await wait_any(real_clock(), real_clock().now() + 20ms, rx);
        woke = true;
    }(rx, woke));
    // run() and not poll(), because the loop has to block until the real 20 ms timer fires.
    loop.run();
    EXPECT_TRUE(woke);
}

TEST(TaskHandleTest, CancelJoinAndReleaseWithoutStopping) {
    Loop loop;
    VirtualClock clock;
    bool finished = false;
    auto h = loop.go([](VirtualClock& c, bool& f) -> Task<void> {
        co_await c.sleep_for(5s);
        f = true;
    }(clock, finished));
    bool joined = false;
    loop.go([](TaskHandle& h, bool& j) -> Task<void> {
        co_await h.join();
        j = true;
    }(h, joined));
    loop.poll();
    EXPECT_FALSE(h.done());
    // The joiner is already suspended in h.join() when h is moved from, and it must still be
    // woken, so a join cannot depend on the handle object it began with.
    TaskHandle copy_state = std::move(h);
    copy_state.release();  // releasing does not stop it
    clock.advance(5s);
    loop.run();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(joined);

    // A body that throws still ends the task quietly.
    auto bad = loop.go([]() -> Task<void> {
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the plain call before spawn had a task.
        co_return;
    }());
    loop.run();
    EXPECT_TRUE(bad.done());
}

TEST(RuntimeTest, RunsOnPoolAndBlockingPool) {
    auto [tx, rx] = make_channel<int>();
    auto h = Runtime::instance().spawn([](Sender<int> tx) -> Task<void> {
        // Covers a blocking job with a result and, on the next line, one without. The channel
        // carries 41 + 1 back to the test thread.
        int v = co_await run_blocking([] { return 41; });
        co_await run_blocking([] {});
        tx.send(v + 1);
    }(tx));
    EXPECT_TRUE(h.wait_blocking(5s));
    auto v = rx.poll();
    ASSERT_TRUE(v && *v);
    EXPECT_EQ(**v, 42);
    // Sleeps for an hour, so the 10 ms wait has to time out and only the cancel can end it within
    // 5 s.
    auto stuck =
        Runtime::instance().spawn([]() -> Task<void> { co_await real_clock().sleep_for(1h); }());
    EXPECT_FALSE(stuck.wait_blocking(10ms));
    stuck.cancel();
    EXPECT_TRUE(stuck.wait_blocking(5s));
}

// Every task on the loop executor runs every step on the one loop thread, across timers and
// blocking calls, and two such tasks interleave there rather than spreading over the pool.
TEST(RuntimeTest, LoopTasksKeepToTheOneLoopThread) {
    std::mutex mu;
    std::vector<std::thread::id> seen;
    // Locked because the steps would come from several threads if the rule under test were broken.
    // The checks below read without the lock, once both tasks are done.
    auto note = [&] {
        std::lock_guard lock(mu);
        seen.push_back(std::this_thread::get_id());
    };
    auto body = [](std::function<void()> note) -> Task<void> {
        for (int i = 0; i < 5; ++i) {
            note();
            co_await real_clock().sleep_for(1ms);
            co_await run_blocking([] {});
        }
        note();
    };
    auto a = spawn(Runtime::instance().loop_executor(), body(note));
    auto b = spawn(Runtime::instance().loop_executor(), body(note));
    ASSERT_TRUE(a.wait_blocking(5s));
    ASSERT_TRUE(b.wait_blocking(5s));
    // Each task notes five times in its loop and once after it: 2 * 6 = 12.
    ASSERT_EQ(seen.size(), 12u);
    for (auto id : seen) EXPECT_EQ(id, seen.front());
    EXPECT_NE(seen.front(), std::this_thread::get_id());
}

// A blocking job that owns a text and returns one: the job is destroyed exactly once (g++ 12
// destroys a temporary built inside a co_await operand twice; the sanitizer build shows it).
TEST(RuntimeTest, BlockingJobsOwningTextsAreDestroyedOnce) {
    for (int i = 0; i < 20; ++i) {
        auto h = Runtime::instance().spawn([](std::string text) -> Task<void> {
            // Held in a local and moved into the await, so no temporary owning the text is built
            // inside the awaited expression. The text is 100 characters, and the added mark makes
            // 101.
            auto job = run_blocking([text] { return text + "!"; });
            std::string r = co_await std::move(job);
            EXPECT_EQ(r.size(), 101u);
        }(std::string(100, 'x')));
        ASSERT_TRUE(h.wait_blocking(5s));
    }
}

TEST(GrowingPoolTest, AJobNeverWaitsForBlockedOnesAndIdleThreadsEnd) {
    GrowingPool pool("test-pool", std::chrono::milliseconds(20));
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    int blocked = 0, quick = 0;
    constexpr int kBlocked = 20;
    for (int i = 0; i < kBlocked; ++i) {
        pool.post([&] {
            std::unique_lock lock(mu);
            // Counted before waiting, and the wait gives mu up, so blocked can reach 20 only if
            // every one of these jobs has a thread of its own.
            ++blocked;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
    }
    // Posted ahead of the quick job, which must still run after this one throws.
    pool.post([] { throw std::runtime_error("ends only its own job"); });
    pool.post([&] {
        std::lock_guard lock(mu);
        ++quick;
        cv.notify_all();
    });
    {
        std::unique_lock lock(mu);
        // Every job runs while all the blocked ones still hold their threads.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10),
                                [&] { return blocked == kBlocked && quick == 1; }));
        // Set under mu so that no job can check the flag, miss the change and then sleep through
        // the notification.
        release = true;
    }
    cv.notify_all();
    // Gives the threads up to 500 * 10 ms = 5 s to go away.
    for (int i = 0; i < 500 && pool.threads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pool.threads(), 0u);
    // Work after the threads went starts a new one.
    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    for (int i = 0; i < 500 && !ran; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ran);
}

TEST(AsyncMutexTest, ExcludesAndServesInArrivalOrder) {
    Loop loop;
    AsyncMutex m;
    std::vector<int> order;
    auto first = m.try_lock();
    ASSERT_TRUE(first);
    EXPECT_FALSE(m.try_lock());
    // The mutex is held by first, so the four tasks queue up in the order they were started.
    for (int i = 0; i < 4; ++i) {
        loop.go([](AsyncMutex& m, std::vector<int>& order, int i) -> Task<void> {
            auto g = co_await m.lock();
            order.push_back(i);
        }(m, order, i));
    }
    loop.poll();
    EXPECT_TRUE(order.empty());
    // One unlock is enough for all four: each guard frees the mutex when its task body ends, and
    // that lets the next waiter in.
    first->unlock();
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutexTest, ManyThreadsNeverOverlap) {
    AsyncMutex m;
    std::atomic<int> inside{0}, max_inside{0}, total{0};
    std::vector<TaskHandle> hs;
    for (int i = 0; i < 64; ++i) {
        hs.push_back(Runtime::instance().spawn(
            [](AsyncMutex& m, auto& inside, auto& max_inside, auto& total) -> Task<void> {
                for (int k = 0; k < 20; ++k) {
                    auto g = co_await m.lock();
                    int n = ++inside;
                    int prev = max_inside.load();
                    // Raises max_inside to n if it is higher. A failed exchange reloads prev, so
                    // the loop ends once n is stored or another thread has stored at least as
                    // much.
                    while (n > prev && !max_inside.compare_exchange_weak(prev, n)) {
                    }
                    --inside;
                    ++total;
                }
            }(m, inside, max_inside, total)));
    }
    // The tasks refer to the locals of this test, so all of them must finish before it returns.
    for (auto& h : hs) ASSERT_TRUE(h.wait_blocking(10s));
    EXPECT_EQ(max_inside.load(), 1);
    EXPECT_EQ(total.load(), 64 * 20);
}

TEST(AsyncRwLockTest, ReadersShareWriterWaitsAndLaterReadersQueueBehindIt) {
    Loop loop;
    AsyncRwLock l;
    std::vector<std::string> log;
    auto r1 = l.try_lock_shared();
    auto r2 = l.try_lock_shared();
    ASSERT_TRUE(r1 && r2);
    EXPECT_FALSE(l.try_lock_exclusive());
    auto reader = [](AsyncRwLock& l, std::vector<std::string>& log, std::string n) -> Task<void> {
        auto g = co_await l.lock_shared();
        log.push_back(n);
    };
    // With a clock given, the writer parks for 1 s while holding the lock. Its "+" and "-" entries
    // mark that span, and no reader may log between them.
    auto writer = [](AsyncRwLock& l, std::vector<std::string>& log, std::string n,
                     VirtualClock* hold) -> Task<void> {
        auto g = co_await l.lock_exclusive();
        log.push_back(n + "+");
        if (hold) co_await hold->sleep_for(1s);
        log.push_back(n + "-");
    };
    VirtualClock clock;
    loop.go(writer(l, log, "w1", &clock));
    loop.go(reader(l, log, "r3"));  // arrives after the waiting writer: must wait for it
    loop.poll();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(l.try_lock_shared());  // FIFO: no overtaking a queued writer
    // One of two readers leaves; the writer must go on waiting for the other.
    r1->unlock();
    loop.poll();
    EXPECT_TRUE(log.empty());
    r2->unlock();
    loop.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"w1+"}));
    clock.advance(1s);
    loop.run();
    EXPECT_EQ(log, (std::vector<std::string>{"w1+", "w1-", "r3"}));
}

TEST(AsyncRwLockTest, CancelledWriterLetsQueuedReadersIn) {
    Loop loop;
    AsyncRwLock l;
    auto r1 = l.try_lock_shared();
    bool read = false;
    auto w = loop.go([](AsyncRwLock& l) -> Task<void> { auto g = co_await l.lock_exclusive(); }(l));
    loop.go([](AsyncRwLock& l, bool& read) -> Task<void> {
        auto g = co_await l.lock_shared();
        read = true;
    }(l, read));
    loop.poll();
    EXPECT_FALSE(read);
    w.cancel();
    loop.poll();
    // r1 is still held, so the reader got in by sharing with it: removing the cancelled writer has
    // to let in those queued behind it.
    EXPECT_TRUE(read);
    EXPECT_TRUE(w.done());
    r1->unlock();
    // The reader's guard went with its task and r1 is now released, so nothing may be left holding
    // the lock.
    EXPECT_TRUE(l.try_lock_exclusive());
}

}  // namespace
}  // namespace qv::async
