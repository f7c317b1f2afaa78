#include "src/window_slots/monitor_poll.h"

#include <gtest/gtest.h>

#include "src/window_slots/claim.h"
#include "src/window_slots/fixture.h"
#include "src/window_slots/placement.h"
#include "src/window_slots/test_util.h"

namespace qv::window_slots {
namespace {

using namespace std::chrono_literals;
using testing::market;
using testing::monitor;

TEST(MonitorPoll, SpeedsUpWhileANewConfigurationSettlesThenCarriesOver) {
    testing::TempDir dir;
    testing::SlotsFixture f(dir.path());
    f.host.set_monitors({monitor("A", 0, 0, 1920, 1080)});
    f.window("main");
    f.window(
        market(1),
        {.visible = true, .outer_x = 100, .outer_y = 100, .inner_width = 800, .inner_height = 600});
    claim_slot(*f.s, "main", market(1), std::nullopt);

    f.s->screens_thread_started = false;
    start_monitor_poll(*f.s);
    start_monitor_poll(*f.s);  // once per process
    // Once the save is asked for, the saver sleeps on the same clock: follow the poll's thread.
    ASSERT_TRUE(f.clock->await_sleepers(1));
    const auto poll = f.clock->sleeping_threads().at(0);
    std::vector<std::int64_t> intervals;
    for (int cycle = 0; cycle < 7; ++cycle) {
        ASSERT_TRUE(f.clock->await_asleep(poll));
        const auto wait = *f.clock->deadline_of(poll) - f.clock->now();
        intervals.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
        f.clock->advance(wait);
        ASSERT_TRUE(f.clock->await_asleep(poll));  // posted, then asleep again
        ASSERT_EQ(f.host.run_pending(), 1u);
        if (cycle == 1)
            f.host.set_monitors(
                {monitor("A", 0, 0, 1920, 1080), monitor("B", 1920, 0, 1920, 1080)});
    }
    // The step that saw the new key runs after the thread chose its next sleep, so the faster
    // cadence starts one poll later; 2 s after the key first appeared it is taken.
    EXPECT_EQ(intervals, (std::vector<std::int64_t>{1500, 1500, 1500, 1500, 250, 250, 250}));
    std::lock_guard lock(f.s->data_mu);
    EXPECT_EQ(f.data().layout_tracker.current, "A:1920x1080@1|B:1920x1080@1");
    EXPECT_FALSE(f.data().layout_tracker.pending);
    // The open window was recorded under the new key and a save was asked for.
    EXPECT_EQ(f.data().places.at(1)[0].layout, "A:1920x1080@1|B:1920x1080@1");
    std::lock_guard saver(f.s->saver_mu);
    EXPECT_TRUE(f.s->saver.thread_started);
}

TEST(MonitorPoll, KeepsItsRhythmWithoutAStateAndEndsWithTheLoop) {
    shell::testing::HeadlessHost host;
    auto clock = std::make_shared<VirtualThreadClock>();
    auto s = open_window_slots(std::nullopt, Platform{.host = &host, .clock = clock});
    std::weak_ptr<WindowSlots> weak = s;
    start_monitor_poll(*s);
    ASSERT_TRUE(clock->await_sleepers(1));
    s.reset();  // the state is gone: the poll goes on every 1.5 s and its steps do nothing
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(*clock->next_deadline() - clock->now(), std::chrono::milliseconds(1500));
        clock->advance_to_next();
        ASSERT_TRUE(clock->await_sleepers(1));
        EXPECT_EQ(host.run_pending(), 1u);
    }
    host.end_loop();
    clock->advance_to_next();
    EXPECT_FALSE(clock->await_sleepers(1, std::chrono::milliseconds(200)));
    EXPECT_EQ(host.run_pending(), 0u);
}

TEST(MonitorPoll, AStepWithoutMonitorsChangesNothing) {
    testing::SlotsFixture f;
    f.host.set_monitors_unavailable();
    reconcile_monitors_on_main(*f.s);
    EXPECT_FALSE(f.data().layout_tracker.current);
    EXPECT_FALSE(f.data().last_displays);
}

}  // namespace
}  // namespace qv::window_slots
