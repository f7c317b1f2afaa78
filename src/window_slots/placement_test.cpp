/*
 * Checks what gets recorded about a slotted window and where a remembered place resolves to, using
 * a fake host whose monitors and window frames the tests set directly. A test opens a window,
 * which also claims its slot, may then change its frame, hints or monitors, and calls
 * place_window. It then reads the place list of that slot, where the place for the current monitor
 * layout comes first. The resolving and display-choice tests skip the host and pass display
 * records straight to the functions.
 */
#include "src/window_slots/placement.h"

#include <gtest/gtest.h>

#include "src/window_slots/claim.h"
#include "src/window_slots/fixture.h"

namespace qv::window_slots {
namespace {

using testing::market;
using testing::monitor;
using testing::SlotsFixture;

// Starts with two 1920x1080 monitors side by side, so x = 1920 is where B begins. The monitors are
// set before any window is added, and "main" exists because every later claim is made in its name.
struct Desk : SlotsFixture {
    explicit Desk(std::vector<shell::MonitorInfo> ms = {monitor("A", 0, 0, 1920, 1080),
                                                        monitor("B", 1920, 0, 1920, 1080)}) {
        host.set_monitors(std::move(ms));
        window("main");
    }
    // The window has to exist in the host before it claims. The tests open market windows in
    // ascending order and rely on window n getting slot n.
    void open(int n, shell::WindowFrame frame) {
        window(market(n), frame);
        claim_slot(*s, "main", market(n), std::nullopt);
    }
    void move(int n, shell::WindowFrame frame) { host.set_frame(market(n), frame); }
    std::vector<Place>& places(std::uint32_t slot) { return data().places[slot]; }
};

// The position is that of the outer frame while the size is that of the inner area, both in
// physical pixels.
shell::WindowFrame at(int x, int y, unsigned w = 800, unsigned h = 600, double scale = 1) {
    return {.visible = true,
            .outer_x = x,
            .outer_y = y,
            .inner_width = w,
            .inner_height = h,
            .scale = scale};
}

// Pins the limits from both sides. A coordinate of -30000 counts as parked, while -29999 is still
// a real position. The panel hint is in logical units and is scaled before it is subtracted: at
// scale 2 a panel of 120 takes 240, so a width of 330 leaves 90 and is refused, while 340 leaves
// 100 and is kept. Passing placed overrides only the hidden state, not a minimized window or one
// that is closing.
TEST(Placement, WhichWindowStatesAreRecorded) {
    struct Case {
        const char* name;
        shell::WindowFrame frame;
        double panel = 0;
        bool placed = false;
        bool recorded;
    } cases[] = {
        {"an ordinary window", at(100, 100), 0, false, true},
        {"x at -30000 is parked", at(-30000, 100), 0, false, false},
        {"x at -29999 is recorded", at(-29999, 100), 0, false, true},
        {"y at -30000 is parked", at(100, -30000), 0, false, false},
        {"90 pixels high is too small", at(100, 100, 300, 90), 0, false, false},
        {"a panel leaving 90 pixels", at(100, 100, 330, 600, 2), 120, false, false},
        {"a panel leaving 100 pixels", at(100, 100, 340, 600, 2), 120, false, true},
        {"hidden", {.visible = false, .inner_width = 800, .inner_height = 600}, 0, false, false},
        {"hidden but placed",
         {.visible = false, .inner_width = 800, .inner_height = 600},
         0,
         true,
         true},
        {"minimized",
         {.minimized = true, .visible = true, .inner_width = 800, .inner_height = 600},
         0,
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk f;
        f.open(1, c.frame);
        if (c.panel) f.data().hints[market(1)] = WindowHint{c.panel, false};
        EXPECT_EQ(place_window(*f.s, market(1), c.placed), c.recorded);
        // The return value and the stored data must agree: a refused window may not leave even an
        // empty entry for its slot.
        EXPECT_EQ(f.data().places.count(1) > 0, c.recorded);
    }
    Desk closing;
    closing.open(1, at(100, 100));
    closing.closing.insert(market(1));
    EXPECT_FALSE(place_window(*closing.s, market(1), true));
}

TEST(Placement, ARecordedPlaceDescribesTheWindowAndItsMonitor) {
    Desk f;
    // The window lies wholly on B, so dx is 2000 - 1920 = 80. The hint of 100 at scale 1 is taken
    // off the width only, giving 900, and the height stays 700.
    f.open(1, at(2000, 150, 1000, 700));
    f.data().hints[market(1)] = WindowHint{100, false};
    ASSERT_TRUE(place_window(*f.s, market(1), false));
    const Place& p = f.places(1)[0];
    EXPECT_EQ(p.x, 2000);
    EXPECT_EQ(p.width, 900);
    EXPECT_EQ(p.height, 700);
    EXPECT_EQ(p.screen->name, "B");
    EXPECT_EQ(p.dx, 80);
    EXPECT_EQ(p.dy, 150);
    EXPECT_EQ(p.layout, "A:1920x1080@1|B:1920x1080@1");
    EXPECT_EQ(p.arrangement->size(), 2u);
    EXPECT_GT(p.at, 0);
    EXPECT_FALSE(p.maximized);
    // The same place again changes nothing and asks for no save.
    auto g = f.data().generation;
    // Time moves on first, which shows that a newer timestamp alone does not make an unchanged
    // place count as a change.
    f.advance_ms(1000);
    EXPECT_FALSE(place_window(*f.s, market(1), false));
    EXPECT_EQ(f.data().generation, g);
}

TEST(Placement, MovingWithinAConfigurationReplacesOnlyItsPlace) {
    Desk f;
    // This layout matches no attached monitor, so its place must survive both recordings. The
    // first one puts a new place in front of it, and the second overwrites that front place
    // instead of adding a third.
    Place elsewhere{.layout = "X:1280x1024@1|Y:1280x1024@1",
                    .x = 5,
                    .y = 5,
                    .width = 400,
                    .height = 400,
                    .at = 1};
    f.places(1) = {elsewhere};
    f.open(1, at(100, 100));
    ASSERT_TRUE(place_window(*f.s, market(1), false));
    f.move(1, at(300, 200));
    ASSERT_TRUE(place_window(*f.s, market(1), false));
    ASSERT_EQ(f.places(1).size(), 2u);
    EXPECT_EQ(f.places(1)[0].x, 300);
    EXPECT_EQ(f.places(1)[1], elsewhere);
}

TEST(Placement, AMaximizedWindowKeepsItsRememberedSizePushedIntoTheWorkArea) {
    Desk f({monitor("A", 0, 0, 1920, 1080), monitor("B", 1920, 0, 3840, 2160, 2)});
    // Remembered on A at its own layout; the window is now maximized on B.
    Place on_a{.dx = 1500,
               .dy = 100,
               .layout = "A:1920x1080@1",
               .screen = Screen{.name = "A", .width = 1920, .height = 1080},
               .x = 1500,
               .y = 100,
               .width = 1000,
               .height = 600,
               .at = 1};
    f.places(1) = {on_a};
    // The maximized frame fills B and says nothing about a normal size, so the size has to come
    // from the remembered place. That was taken at scale 1 and B has scale 2, which doubles
    // 1000x600 to 2000x1200 and the offset 1500,100 to 3000,200. Since 3000 + 2000 exceeds B's
    // width of 3840, the x offset is cut back to 1840.
    shell::WindowFrame max = at(1920, 0, 3840, 2160, 2);
    max.maximized = true;
    f.open(1, max);
    ASSERT_TRUE(place_window(*f.s, market(1), false));
    const Place& p = f.places(1)[0];
    EXPECT_TRUE(p.maximized);
    EXPECT_EQ(p.screen->name, "B");
    EXPECT_EQ(p.width, 2000);  // scaled to B's factor
    EXPECT_EQ(p.height, 1200);
    // Its offset on A, scaled, would end past B's right edge: pushed back inside the work area.
    EXPECT_EQ(p.x, 1920 + 3840 - 2000);
    EXPECT_EQ(p.y, 200);
    EXPECT_EQ(p.scale, 2);
}

// The work area starts at y = 40, below a panel. A place with its top at 10 is refused although
// most of the window would be visible, and a top at exactly 40 is accepted.
TEST(Placement, ResolvingPlacesWithoutAScreenNeedsAReachableTitleStrip) {
    std::vector<DisplayRecord> ds =
        display_records_from_monitors(std::vector<shell::MonitorInfo>{{.name = "A",
                                                                       .x = 0,
                                                                       .y = 0,
                                                                       .width = 1920,
                                                                       .height = 1080,
                                                                       .work_x = 0,
                                                                       .work_y = 40,
                                                                       .work_width = 1920,
                                                                       .work_height = 1040}});
    Place strip_hidden{.x = 100, .y = 10, .width = 800, .height = 600};  // row 25 lies in the panel
    EXPECT_FALSE(resolve_place(strip_hidden, ds, nullptr));
    Place fine{.x = 100, .y = 40, .width = 800, .height = 600};
    auto l = resolve_place(fine, ds, nullptr);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->rect.x, 100);
    EXPECT_EQ(l->display, 0u);
}

TEST(Placement, TiesGoToTheScreenKeyThatSortsFirst) {
    std::vector<DisplayRecord> ds = display_records_from_monitors(std::vector<shell::MonitorInfo>{
        monitor("b", 0, 0, 1000, 1000), monitor("a", 1000, 0, 1000, 1000)});
    // Spans x from 900 to 1100, so each monitor holds 100x200 of it. "a" wins the tie by name
    // although it is second in the list, unless the preferred display is part of the tie.
    Rect across{900, 0, 200, 200};
    EXPECT_EQ(best_display_for_rect(across, ds, false, 0, 1)->index, 1u);
    EXPECT_EQ(best_display_for_rect(across, ds, true, 0, 1)->index, 0u);
    // Off every monitor: the nearest, with no area.
    auto far = best_display_for_rect({-500, 0, 100, 100}, ds, false, 0, 1);
    EXPECT_EQ(far->index, 0u);
    EXPECT_EQ(far->area, 0);
}

TEST(Placement, NothingIsRecordedWhileANewConfigurationSettles) {
    Desk f;
    f.open(1, at(100, 100));
    f.open(2, at(2000, 100));
    ASSERT_TRUE(place_window(*f.s, market(1), false));
    ASSERT_TRUE(place_window(*f.s, market(2), false));
    // Removing B makes a new layout. The first call after that is refused, and the same call 2000
    // ms later succeeds. It also records window 2, whose frame never moved and which now lies off
    // the remaining monitor. That window ends with two places, the new one ahead of the one from
    // the two-monitor layout.
    f.host.set_monitors({monitor("A", 0, 0, 1920, 1080)});
    f.move(1, at(150, 100));
    EXPECT_FALSE(place_window(*f.s, market(1), false));  // pending
    f.advance_ms(2000);
    EXPECT_TRUE(place_window(*f.s, market(1), false));  // changed: recorded, and the others too
    EXPECT_EQ(f.places(1)[0].layout, "A:1920x1080@1");
    EXPECT_EQ(f.places(2)[0].layout, "A:1920x1080@1");
    EXPECT_EQ(f.places(2).size(), 2u);
}

}  // namespace
}  // namespace qv::window_slots
