/*
 * Runs real watchdog threads against a virtual clock and compares the host's log of window
 * operations with what should have happened. Each watchdog test announces a window, waits until
 * the thread is asleep on the clock, then lets run_watchdog jump from one sleep to the next. That
 * first wait matters, because it ensures the watchdog has made its first pass before time moves.
 * The await_shown test uses no watchdog and drives a coroutine by hand with its own clock and
 * io_context.
 */
#include "src/window_slots/reveal.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "src/window_slots/fixture.h"
#include "src/window_slots/window_slots.h"

namespace qv::window_slots {
namespace {

using namespace std::chrono_literals;
using testing::market;
using testing::SlotsFixture;

// Runs the watchdog on virtual time until it shows something or stops sleeping; the virtual
// milliseconds since `from` at which the first window operation appeared.
std::optional<std::int64_t> run_watchdog(SlotsFixture& f, SteadyTime from,
                                         std::int64_t limit_ms = 130'000) {
    for (;;) {
        // This bound is in real time. It gives the thread up to 500 ms to either log an operation
        // or go back to sleep, since virtual time must not advance while it is still running.
        auto end = std::chrono::steady_clock::now() + 500ms;
        while (f.host.window_ops().empty() && f.clock->sleepers() == 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100us);
        auto at =
            std::chrono::duration_cast<std::chrono::milliseconds>(f.clock->now() - from).count();
        if (!f.host.window_ops().empty()) {
            // A reveal shows the window and then hands the focus on, both from the watchdog's
            // thread: wait for the second before the caller reads the operations.
            auto focused = [&] {
                for (const auto& op : f.host.window_ops())
                    if (op.rfind("focus:", 0) == 0) return true;
                return false;
            };
            const auto until = std::chrono::steady_clock::now() + 2s;
            while (!focused() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(100us);
            return at;
        }
        // With nothing logged and nobody asleep, the watchdog is taken to have ended without
        // showing the window. The limit stops a watchdog that would otherwise sleep on for ever.
        if (f.clock->sleepers() == 0 || at > limit_ms) return std::nullopt;
        // Jumps exactly to the next wake-up, which is why the tests can demand precise times such
        // as 5000.
        f.clock->advance_to_next();
    }
}

TEST(RevealWatchdog, ShowsAWindowThatNeverRevealsItself) {
    struct Case {
        const char* name;
        bool placing;
        std::int64_t shown_at;
    } cases[] = {{"plain", false, 5000}, {"placing itself", true, 10000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlotsFixture f;
        f.window("main", {.visible = true, .focused = true});
        f.window(market(1), {.visible = false});
        auto t0 = f.clock->now();
        ASSERT_EQ(window_slot_opening(*f.s, market(1)).value(), true);
        ASSERT_TRUE(f.clock->await_sleepers(1));
        // Comes after the first pass at t0, so the window is already seen and only the limit
        // changes, from 5000 to 10000 ms after t0.
        if (c.placing) EXPECT_EQ(window_slot_placing(*f.s, market(1), std::nullopt).value(), true);
        EXPECT_EQ(run_watchdog(f, t0), c.shown_at);
        // The focus goes back to the window the user was in.
        EXPECT_EQ(f.host.window_ops(),
                  (std::vector<std::string>{"show:" + market(1), "focus:main"}));
    }
}

// "main" is visible but not focused here, so the search for a window to hand the focus back to
// finds none.
TEST(RevealWatchdog, FocusesTheNewWindowWhenNoneHadFocus) {
    SlotsFixture f;
    f.window("main", {.visible = true});
    f.window(market(1), {.visible = false});
    auto t0 = f.clock->now();
    window_slot_opening(*f.s, market(1));
    ASSERT_TRUE(f.clock->await_sleepers(1));
    EXPECT_EQ(run_watchdog(f, t0), 5000);
    EXPECT_EQ(f.host.window_ops(),
              (std::vector<std::string>{"show:" + market(1), "focus:" + market(1)}));
}

TEST(RevealWatchdog, NeverShowsAClosingWindowOrShowsTwice) {
    SlotsFixture f;
    f.window(market(1), {.visible = false});
    auto t0 = f.clock->now();
    window_slot_opening(*f.s, market(1));
    ASSERT_TRUE(f.clock->await_sleepers(1));
    // Marked only after the announcement, so the watchdog runs its full 5 s and gives up at the
    // last check before showing.
    f.closing.insert(market(1));
    EXPECT_EQ(run_watchdog(f, t0), std::nullopt);
    EXPECT_TRUE(f.host.window_ops().empty());

    SlotsFixture g;
    g.window(market(1), {.visible = false});
    t0 = g.clock->now();
    window_slot_opening(*g.s, market(1));
    ASSERT_TRUE(g.clock->await_sleepers(1));
    g.advance_ms(1000);
    EXPECT_EQ(window_slot_reveal(*g.s, market(1), std::nullopt).value(), true);
    // The second reveal is refused because the flag is already set, and the log below therefore
    // holds a single show and focus.
    EXPECT_EQ(window_slot_reveal(*g.s, market(1), market(1)).value(), false);
    EXPECT_EQ(g.host.window_ops(),
              (std::vector<std::string>{"show:" + market(1), "focus:" + market(1)}));
    // Without clearing, run_watchdog would take the operations of the explicit reveal for the
    // watchdog's and return at once.
    g.host.clear_window_ops();
    EXPECT_EQ(run_watchdog(g, t0), std::nullopt);
    // A second announcement hides it again: the new watchdog shows it 5 s after it is seen.
    t0 = g.clock->now();
    window_slot_opening(*g.s, market(1));
    ASSERT_TRUE(g.clock->await_sleepers(1));
    EXPECT_EQ(run_watchdog(g, t0), 5000);
}

TEST(RevealWatchdog, GivesUpOnAWindowThatIsNeverCreated) {
    SlotsFixture f;
    auto t0 = f.clock->now();
    window_slot_opening(*f.s, market(1));
    ASSERT_TRUE(f.clock->await_sleepers(1));
    EXPECT_EQ(run_watchdog(f, t0), std::nullopt);
    // No window exists, so the thread polls every 100 ms and gives up at 120 s. The upper bound
    // also tells this apart from run_watchdog stopping at its own limit, which lies beyond 130 s.
    EXPECT_GE(f.clock->now() - t0, 120s);
    EXPECT_LT(f.clock->now() - t0, 121s);
}

TEST(RevealWatchdog, TheOpenerMovesOnlyAWindowThatDoesNotPlaceItself) {
    SlotsFixture f;
    f.window(market(1), {.visible = false});
    window_slot_opening(*f.s, market(1));
    // Both halves round away from zero, giving 11 and -21 in the log. The next call is over the
    // limit of 10,000,000, and the last is refused because the window has begun placing itself.
    // Virtual time stands still, so no watchdog operation can get into the log.
    EXPECT_EQ(window_slot_opener_move(*f.s, market(1), 10.5, -20.5).value(), true);
    EXPECT_EQ(window_slot_opener_move(*f.s, market(1), 1e8, 0).value(), false);
    EXPECT_EQ(window_slot_placing(*f.s, market(1), std::nullopt).value(), true);
    EXPECT_EQ(window_slot_opener_move(*f.s, market(1), 50, 50).value(), false);
    EXPECT_EQ(f.host.window_ops(), (std::vector<std::string>{"move:" + market(1) + ":11,-21"}));
}

TEST(AwaitShown, WaitsForTheRevealAtMostThirtySeconds) {
    SlotsFixture f;
    f.window(market(1), {.visible = false});
    {
        std::lock_guard lock(f.s->reveal_mu);
        // Entered directly instead of through an announcement, so that no watchdog thread can
        // reveal the window during the wait.
        f.s->reveal_states[market(1)] = RevealState{};
    }
    boost::asio::io_context io;
    auto pump = [&] {
        // An io_context that ran out of work stays stopped, and poll would then do nothing until
        // it is restarted.
        io.restart();
        io.poll();
    };
    async::VirtualClock clock;
    std::optional<bool> answer;
    // The requested 120 s is cut to 30 s. At 29,999 ms the coroutine wakes, finds the window
    // hidden and sleeps another 40 ms, so the extra 60 ms carry it past both that sleep and the
    // deadline.
    window_slot_await_shown(f.s, market(1), 120'000, clock, io.get_executor(),
                            [&](bool v) { answer = v; });
    pump();
    clock.advance(29'999ms);
    pump();
    EXPECT_FALSE(answer);
    clock.advance(60ms);
    pump();
    EXPECT_EQ(answer, false);

    // Revealed meanwhile: answers whether the window exists.
    answer.reset();
    window_slot_await_shown(f.s, market(1), 1000, clock, io.get_executor(),
                            [&](bool v) { answer = v; });
    pump();
    EXPECT_EQ(window_slot_reveal(*f.s, market(1), std::nullopt).value(), true);
    clock.advance(40ms);
    pump();
    EXPECT_EQ(answer, true);
    // Never announced: answers at once.
    answer.reset();
    // A label without an entry does not count as hidden, so the first pump already answers, with
    // false because no such window exists.
    window_slot_await_shown(f.s, market(7), 1000, clock, io.get_executor(),
                            [&](bool v) { answer = v; });
    pump();
    EXPECT_EQ(answer, false);
}

}  // namespace
}  // namespace qv::window_slots
