/*
 * Checks slot claims and the carry-over of places across monitor renames by calling the functions
 * directly on a SlotsFixture. Claims depend on the windows added to its host and on a clock the
 * tests advance by hand, so hold times are tested to the millisecond without waiting. The
 * carry-over tests store places by hand, feed in display lists and read the rewritten data back.
 */
#include "src/window_slots/claim.h"

#include <gtest/gtest.h>

#include "src/window_slots/fixture.h"
#include "src/window_slots/placement.h"

namespace qv::window_slots {
namespace {

using testing::display;

using testing::market;
using testing::SlotsFixture;

// The default caller "main" stands for an opener reserving a slot for another window; passing the
// label itself as caller stands for a window claiming its own.
Json claim(SlotsFixture& f, const std::string& label,
           std::optional<std::string> inherit = std::nullopt, std::string caller = "main") {
    return claim_slot(*f.s, caller, label, std::move(inherit));
}

TEST(SlotClaim, HandsOutSlotsAndHoldsReservations) {
    SlotsFixture f;
    f.host.add_window("main");
    EXPECT_EQ(claim(f, market(1))["slot"], 1);
    EXPECT_EQ(claim(f, market(1))["slot"], 1);  // a second claim for the same new label
    EXPECT_EQ(claim(f, market(2))["slot"], 2);

    // The reservations of windows that never appeared: 20 s unconditionally, then up to 120 s
    // from the claim while their opener is open.
    f.advance_ms(19'999);
    // At 19,999 ms both earlier holds still run, so the lowest free number is 3.
    EXPECT_EQ(claim(f, market(3))["slot"], 3);
    EXPECT_EQ(f.data().open_slots.size(), 3u);
    f.advance_ms(100'000);  // 119,999 ms after the first claims
    // Stale entries are swept only during a claim, so this one is made for its side effect.
    claim(f, market(4));
    EXPECT_TRUE(f.data().open_slots.count(1));
    // Now exactly 120,000 ms after the first claims, where the limit counts as reached although
    // "main" is still open.
    f.advance_ms(1);
    claim(f, market(4));
    EXPECT_FALSE(f.data().open_slots.count(1));
    EXPECT_FALSE(f.data().open_slots.count(2));

    // Without its opener a reservation ends with the 20 s hold.
    SlotsFixture g;
    g.host.add_window("main");
    claim(g, market(1));
    // With the opener gone only the 20 s hold counts, and at exactly 20,000 ms it is over, so slot
    // 1 is handed out again.
    g.host.remove_window("main");
    g.advance_ms(20'000);
    EXPECT_EQ(claim(g, market(2))["slot"], 1);
}

TEST(SlotClaim, OpenWindowsKeepTheirSlotsAndInheritanceTakesThemOver) {
    SlotsFixture f;
    f.host.add_window("main");
    f.host.add_window(market(1));
    // Caller and label are the same and the window exists, so no opening is recorded.
    EXPECT_EQ(claim(f, market(1), std::nullopt, market(1))["slot"], 1);
    EXPECT_FALSE(f.data().open_slots.at(1).opening);  // it exists: no pending open

    // A new window taking over the slot of an open one.
    auto r = claim(f, market(2), market(1));
    EXPECT_EQ(r["slot"], 1);
    // The entry was overwritten, not copied, so market(1) is now without a slot although its
    // window is still open.
    EXPECT_EQ(f.data().open_slots.at(1).label, market(2));
    EXPECT_EQ(f.data().open_slots.at(1).opening->inherit_from, market(1));
    EXPECT_EQ(f.data().open_slots.at(1).opening->opener, "main");
    // Having lost slot 1, the old window is treated like a new one and gets the lowest free
    // number.
    EXPECT_EQ(claim(f, market(1), std::nullopt, market(1))["slot"], 2);

    // inheritFrom equal to the label, or naming a single-ladder window, counts as absent.
    EXPECT_EQ(claim(f, market(3), market(3))["slot"], 3);
    // This label contains "::::", so it is dropped as a source before any lookup and market(4)
    // takes the next free slot.
    f.host.add_window("0x9::::singleLadder:::marketView");
    EXPECT_EQ(claim(f, market(4), std::string("0x9::::singleLadder:::marketView"))["slot"], 4);
}

TEST(SlotClaim, TheHundredthSlotThenNone) {
    SlotsFixture f;
    for (int i = 1; i <= 99; ++i) {
        // The window has to exist, so that the sweep in later claims keeps its slot.
        f.host.add_window(market(i));
        claim(f, market(i), std::nullopt, market(i));
    }
    f.host.add_window(market(100));
    EXPECT_EQ(claim(f, market(100), std::nullopt, market(100))["slot"], 100);
    f.host.add_window(market(101));
    // Running out of slots is a normal answer with a null slot, not an error.
    EXPECT_EQ(claim(f, market(101), std::nullopt, market(101)),
              (Json{{"slot", nullptr}, {"places", Json::array()}, {"layouts", Json::array()}}));
}

TEST(SlotClaim, AnswersTheSlotsPlacesAndEveryKnownLayout) {
    SlotsFixture f;
    // Stored with layout B ahead of A to show that places come back in stored order while the
    // layouts are sorted.
    Place p{.layout = "B:1x1@1", .x = 1, .y = 2, .width = 300, .height = 200, .at = 9};
    Place q = p;
    q.layout = "A:1x1@1";
    f.data().places[1] = {p, q};
    // Z is listed before Y, yet the key comes out as "Y:10x10@1|Z:10x10@1" because its entries are
    // ordered by name.
    f.data().seen = {{Screen{.name = "Z", .width = 10, .height = 10},
                      Screen{.name = "Y", .x = 10, .width = 10, .height = 10}}};
    auto r = claim(f, market(1));
    EXPECT_EQ(r["slot"], 1);
    EXPECT_EQ(r["places"], slot_to_json({p, q}));
    EXPECT_EQ(r["layouts"], (Json{"A:1x1@1", "B:1x1@1", "Y:10x10@1|Z:10x10@1"}));
}

TEST(SlotCarryOver, MonitorsThatSwapNamesKeepTheirPlaces) {
    SlotsFixture f;
    std::vector<DisplayRecord> before = {display("L", 0, 0, 1920, 1080),
                                         display("R", 1920, 0, 1920, 1080)};
    std::vector<DisplayRecord> after = {display("R", 0, 0, 1920, 1080),
                                        display("L", 1920, 0, 1920, 1080)};
    std::string key = layout_key_of_displays(before);
    // The window stands 100 to the right of and 50 below the corner of R, hence x = 1920 + 100 =
    // 2020.
    Place on_right{.dx = 100,
                   .dy = 50,
                   .layout = key,
                   .arrangement = screens_of_displays(before),
                   .screen = screen_of_display(before[1]),
                   .x = 2020,
                   .y = 50,
                   .width = 800,
                   .height = 600,
                   .at = 1};
    f.data().places[1] = {on_right};
    // Same signatures, names swapped (seen at the first reconcile after a restart): the
    // remembered arrangement shows which physical monitor each name went to.
    EXPECT_EQ(reconcile_displays(f.data(), layout_key_of_displays(after), after, 0),
              LayoutChange::Stable);
    // Both layouts have the same key here, since only positions tell the two equal monitors apart;
    // the names still have to change inside the place.
    const Place& swapped = f.data().places.at(1)[0];
    EXPECT_EQ(swapped.screen->name, "L");
    EXPECT_EQ((*swapped.arrangement)[0].name, "R");
    auto landing = resolve_place(swapped, after, nullptr);
    ASSERT_TRUE(landing);
    // Same physical monitor, so the same spot as before, now found on the display called L at
    // index 1.
    EXPECT_EQ(landing->rect.x, 2020);
    EXPECT_EQ(landing->display, 1u);

    SlotsFixture h;
    // Different signatures this time, and a change seen while running, so the previous displays
    // provide the renames.
    before = {display("L", 0, 0, 1920, 1080), display("R", 1920, 0, 2560, 1440)};
    after = {display("R", 0, 0, 1920, 1080), display("L", 1920, 0, 2560, 1440)};
    key = layout_key_of_displays(before);
    on_right.layout = key;
    on_right.arrangement = screens_of_displays(before);
    on_right.screen = screen_of_display(before[1]);
    h.data().places[1] = {on_right};
    // The first call records the old displays, which the settled change below is compared with.
    reconcile_displays(h.data(), key, before, 0);
    std::string new_key = layout_key_of_displays(after);
    EXPECT_EQ(reconcile_displays(h.data(), new_key, after, 100), LayoutChange::Pending);
    // The new key was first seen at 100 and counts as settled 2,000 ms later; only then are the
    // places rewritten.
    EXPECT_EQ(reconcile_displays(h.data(), new_key, after, 2100), LayoutChange::Changed);
    const Place& moved = h.data().places.at(1)[0];
    // The place still names the physical monitor it was on: the 2560-wide one, now called L.
    EXPECT_EQ(moved.screen->name, "L");
    EXPECT_EQ(moved.layout, new_key);
    EXPECT_EQ((*moved.arrangement)[1].name, "L");
    EXPECT_FALSE(h.data().names_seen_together);
    // The current arrangement is added ahead of carried ones, so it stands first.
    EXPECT_EQ(h.data().seen.front(), *screens_of_displays(after));
}

TEST(SlotCarryOver, ConflictingArrangementRenamesCancel) {
    // Monitors now: OLD's signature is carried by N1 and by N2.
    std::vector<DisplayRecord> now = {
        display("N1", 0, 0, 1920, 1080), display("P", 1920, 0, 1280, 1024),
        display("N2", 5000, 0, 1920, 1080), display("Q", 6920, 0, 1600, 900)};
    // The key is derived from the screens, so layout and arrangement agree as they would in stored
    // data.
    auto place_on = [](std::vector<Screen> arr) {
        Place p{.layout = layout_key_of_screens(arr),
                .arrangement = arr,
                .width = 800,
                .height = 600,
                .at = 2};
        return p;
    };
    // One remembered arrangement sees OLD where N1 is now, the other where N2 is.
    Place a = place_on({Screen{.name = "OLD", .width = 1920, .height = 1080},
                        Screen{.name = "P", .x = 1920, .width = 1280, .height = 1024}});
    Place b = place_on({Screen{.name = "OLD", .width = 1920, .height = 1080},
                        Screen{.name = "Q", .x = 1920, .width = 1600, .height = 900}});
    // Without an arrangement this place can follow only the learnt rules, which makes it the probe
    // for whether OLD was renamed.
    Place plain{
        .layout = "OLD:1920x1080@1", .x = 10, .y = 10, .width = 800, .height = 600, .at = 1};
    for (bool conflict : {false, true}) {
        SCOPED_TRACE(conflict);
        SlotsFixture f;
        f.data().places[1] = {a};
        if (conflict) f.data().places[2] = {b};
        f.data().places[3] = {plain};
        // With no previous displays, the rules can come only from the arrangements of a and b.
        carry_places_to_layout(f.data(), nullptr, now);
        // Alone, a teaches OLD to N1. With b teaching OLD to N2 as well the rule is cancelled, and
        // the plain place keeps its name.
        EXPECT_EQ(f.data().places.at(3)[0].layout, conflict ? "OLD:1920x1080@1" : "N1:1920x1080@1");
        // Place a is renamed in both rounds, because its own arrangement is matched against the
        // displays even when the shared rule is cancelled.
        EXPECT_EQ(f.data().places.at(1)[0].layout, "N1:1920x1080@1|P:1280x1024@1");
    }
}

TEST(SlotCarryOver, AMoveThatKeepsNamesAndSignaturesOnlyRefreshesTheDisplays) {
    SlotsFixture f;
    std::vector<DisplayRecord> ds = {display("L", 0, 0, 1920, 1080),
                                     display("R", 1920, 0, 1920, 1080)};
    std::string key = layout_key_of_displays(ds);
    reconcile_displays(f.data(), key, ds, 0);
    // Read after the first reconcile, which already raises the generation by adding the two-screen
    // arrangement to seen.
    auto g = f.data().generation;
    // Position and work area are not part of the key, so the same key is passed again with changed
    // records.
    ds[1].x = 2000;
    ds[1].work_y = 30;
    EXPECT_EQ(reconcile_displays(f.data(), key, ds, 10), LayoutChange::Stable);
    EXPECT_EQ(*f.data().last_displays, ds);
    EXPECT_EQ(f.data().generation, g);
}

}  // namespace
}  // namespace qv::window_slots
