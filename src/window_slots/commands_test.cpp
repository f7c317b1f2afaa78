/*
 * Tests the window-slot commands against a fixture with a fake host, set frames and a clock the
 * test can advance. A table covers refusals and empty answers and checks that they leave the slot
 * data alone; the other tests follow hints, sorting pauses, import, release and failed openings
 * through several calls. They check both the answer, turned into text by outcome(), and the slot
 * data behind it, because a call may answer false and still have recorded or cleared something.
 */
#include <gtest/gtest.h>

#include "src/window_slots/claim.h"
#include "src/window_slots/fixture.h"
#include "src/window_slots/window_slots.h"

namespace qv::window_slots {
namespace {

using testing::market;
using testing::monitor;
using testing::SlotsFixture;

// One command call: what it answers, or the error text it fails with.
std::string outcome(const CommandResult& r) { return r ? r.value().dump() : "error: " + r.error(); }

// Each row must give its exact answer and change nothing: the generation stays the same and no
// hint or sorting pause is left behind.
TEST(SlotCommands, AnswersAndRefusals) {
    const std::string me = market(1), other = market(2),
                      ladder = "0x1::::singleLadder:::marketView";
    struct Case {
        const char* name;
        std::function<CommandResult(WindowSlots&)> call;
        std::string want;
    } cases[] = {
        {"claim refuses a ladder label",
         [&](WindowSlots& s) { return window_slot_claim(s, "main", ladder, std::nullopt); },
         "error: not a market window"},
        {"claim refuses an empty label",
         [&](WindowSlots& s) { return window_slot_claim(s, "main", "", std::nullopt); },
         "error: not a market window"},
        {"claim refuses 513 bytes",
         [&](WindowSlots& s) {
             // The suffix is 13 bytes long, so 500 + 13 = 513. It is a well-formed ending, which
             // leaves the length as the reason for the refusal.
             return window_slot_claim(s, "main", std::string(500, 'x') + ":::marketView",
                                      std::nullopt);
         },
         "error: not a market window"},
        {"record names another window",
         [&](WindowSlots& s) { return window_slot_record(s, me, other, true); },
         "error: a window records only itself"},
        {"record of a window without a slot",
         [&](WindowSlots& s) { return window_slot_record(s, other, std::nullopt, std::nullopt); },
         "false"},
        {"hint names another window",
         [&](WindowSlots& s) { return window_slot_hint(s, me, other, 10, false); },
         "error: a window describes only itself"},
        {"hint from a window that is not a market window",
         [&](WindowSlots& s) { return window_slot_hint(s, "main", std::nullopt, 10, false); },
         "error: a window describes only itself"},
        {"sorting names another window",
         [&](WindowSlots& s) { return window_slot_sorting(s, me, other, true); },
         "error: a window sorts only itself"},
        {"sorting from the main window",
         [&](WindowSlots& s) { return window_slot_sorting(s, "main", std::nullopt, true); },
         "false"},
        {"placing names another window",
         [&](WindowSlots& s) { return window_slot_placing(s, me, other); },
         "error: a window places only itself"},
        {"placing without an announcement",
         [&](WindowSlots& s) { return window_slot_placing(s, me, me); }, "false"},
        {"release of a ladder label",
         [&](WindowSlots& s) { return window_slot_release(s, ladder); }, "false"},
        {"release of a label without a slot",
         [&](WindowSlots& s) { return window_slot_release(s, other); }, "false"},
        {"unopened of a ladder label",
         [&](WindowSlots& s) { return window_slot_unopened(s, ladder); }, "false"},
        {"places of slot 0", [&](WindowSlots& s) { return window_slot_places(s, 0); }, "[]"},
        {"places of slot 101", [&](WindowSlots& s) { return window_slot_places(s, 101); }, "[]"},
        {"places of an empty slot", [&](WindowSlots& s) { return window_slot_places(s, 5); }, "[]"},
        {"opening of a ladder label",
         [&](WindowSlots& s) { return window_slot_opening(s, ladder); }, "false"},
        {"opener move too far",
         [&](WindowSlots& s) { return window_slot_opener_move(s, me, 1e8, 0); }, "false"},
        {"opener move of a window not announced",
         [&](WindowSlots& s) { return window_slot_opener_move(s, me, 10, 10); }, "false"},
        {"reveal of a window not announced",
         [&](WindowSlots& s) { return window_slot_reveal(s, me, std::nullopt); }, "false"},
        {"reveal of a missing window",
         [&](WindowSlots& s) { return window_slot_reveal(s, me, market(9)); }, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each row keeps one call's effects from reaching the next.
        SlotsFixture f;
        f.window("main");
        f.window(me);
        auto before = f.data().generation;
        EXPECT_EQ(outcome(c.call(*f.s)), c.want);
        EXPECT_EQ(f.data().generation, before);
        EXPECT_TRUE(f.data().hints.empty());
        EXPECT_TRUE(f.data().sorting_until.empty());
    }
}

// A market window of 800 x 600 at (100, 100) on the first of two monitors standing side by side.
// It has claimed slot 1 but has no remembered place yet, so the first recording is visible as a
// new entry.
struct Recording : SlotsFixture {
    Recording() {
        host.set_monitors({monitor("A", 0, 0, 1920, 1080), monitor("B", 1920, 0, 1920, 1080)});
        window("main");
        window(market(1), {.visible = true,
                           .outer_x = 100,
                           .outer_y = 100,
                           .inner_width = 800,
                           .inner_height = 600});
        claim_slot(*s, "main", market(1), std::nullopt);
    }
    // Reads slot 1, the one claimed above. operator[] adds an empty list when the slot has none,
    // which still counts as no place. The result is a copy, so fetch it again after a command.
    std::vector<Place> places() { return data().places[1]; }
};

// Covers the stored value first, then when a hint records. A panel of 25,000 is cut to 10,000 and
// -5 is raised to 0, but infinity becomes 0 and not the upper limit, because non-finite values are
// replaced before clamping.
TEST(SlotCommands, HintsClampAndRecordOnlyWhatChanged) {
    struct Case {
        double panel;
        double stored;
    } clamps[] = {{25'000, 10'000},
                  {-5, 0},
                  {std::nan(""), 0},
                  {std::numeric_limits<double>::infinity(), 0},
                  {120.5, 120.5}};
    for (const auto& c : clamps) {
        Recording f;
        // This checks that the command did not fail, not that its JSON answer is true.
        EXPECT_TRUE(window_slot_hint(*f.s, market(1), std::nullopt, c.panel, false));
        EXPECT_EQ(f.data().hints.at(market(1)).panel_logical, c.stored) << c.panel;
    }

    Recording f;
    // A first hint with a panel records the window, its width less the panel.
    EXPECT_EQ(outcome(window_slot_hint(*f.s, market(1), market(1), 200, false)), "true");
    ASSERT_EQ(f.places().size(), 1u);
    // The inner width of 800 less the panel of 200 leaves 600.
    EXPECT_EQ(f.places()[0].width, 600);
    // The same hint again: the slot has a place for this layout, so nothing is recorded.
    auto g = f.data().generation;
    // The window moves to x = 300 first, so a recording made by mistake would show up in both the
    // generation and the stored x.
    f.host.set_frame(
        market(1),
        {.visible = true, .outer_x = 300, .outer_y = 100, .inner_width = 800, .inner_height = 600});
    EXPECT_EQ(outcome(window_slot_hint(*f.s, market(1), std::nullopt, 200, false)), "true");
    EXPECT_EQ(f.data().generation, g);
    EXPECT_EQ(f.places()[0].x, 100);
}

TEST(SlotCommands, SortingPausesRecordingOnlyWhenThereIsAPlace) {
    Recording f;
    // No place yet for this layout: begin stores nothing, end records where the window ended.
    EXPECT_EQ(outcome(window_slot_sorting(*f.s, market(1), std::nullopt, true)), "false");
    EXPECT_TRUE(f.data().sorting_until.empty());
    // The answer is false although this call records; the place checked next is what proves it.
    EXPECT_EQ(outcome(window_slot_sorting(*f.s, market(1), std::nullopt, false)), "false");
    ASSERT_EQ(f.places().size(), 1u);
    EXPECT_EQ(f.places()[0].x, 100);

    // Now there is one: moves during the next 10 s are not remembered.
    EXPECT_EQ(outcome(window_slot_sorting(*f.s, market(1), market(1), true)), "true");
    // The exact comparison needs a clock that stands still between the command and this line.
    EXPECT_EQ(f.data().sorting_until.at(market(1)), f.s->now_ms() + 10'000);
    f.host.set_frame(
        market(1),
        {.visible = true, .outer_x = 500, .outer_y = 100, .inner_width = 800, .inner_height = 600});
    // The window is at x = 500 now, but the pause makes the recording answer false.
    EXPECT_EQ(outcome(window_slot_record(*f.s, market(1), std::nullopt, std::nullopt)), "false");
    // One millisecond more than the 10,000 ms pause, so it has run out without an explicit end.
    f.advance_ms(10'001);
    EXPECT_EQ(outcome(window_slot_record(*f.s, market(1), std::nullopt, std::nullopt)), "true");
    EXPECT_EQ(f.places()[0].x, 500);
    // The end of a sort with a pause keeps what was remembered.
    window_slot_sorting(*f.s, market(1), std::nullopt, true);
    f.host.set_frame(
        market(1),
        {.visible = true, .outer_x = 700, .outer_y = 100, .inner_width = 800, .inner_height = 600});
    // Here a pause was set, so ending it only removes it: x stays 500 although the window stands
    // at 700. Without a pause the same call would have recorded 700.
    EXPECT_EQ(outcome(window_slot_sorting(*f.s, market(1), std::nullopt, false)), "false");
    EXPECT_EQ(f.places()[0].x, 500);
}

// Slot 3 has a place before the import and must keep it, while the empty slot 4 takes the imported
// one.
TEST(SlotCommands, ImportHappensOnceAndKeepsExistingSlots) {
    SlotsFixture f;
    Place mine{.x = 1, .y = 1, .width = 500, .height = 500, .at = 1};
    f.data().places[3] = {mine};
    Json file_place = {{"x", 9}, {"y", 9}, {"width", 400}, {"height", 400}};
    Json legacy = {{"3", Json::array({file_place})}, {"4", Json::array({file_place})}};
    EXPECT_EQ(outcome(window_slot_import(*f.s, legacy)), "true");
    EXPECT_EQ(f.data().places.at(3), std::vector<Place>{mine});
    EXPECT_EQ(f.data().places.at(4)[0].x, 9);
    EXPECT_TRUE(f.data().imported);
    auto after_first = f.data().places;
    // Slot 5 is free, so only the one-time flag can explain why nothing is added.
    EXPECT_EQ(outcome(window_slot_import(*f.s, Json{{"5", Json::array({file_place})}})), "false");
    EXPECT_EQ(f.data().places, after_first);

    // An unreadable import still uses up the one-time import.
    SlotsFixture g;
    EXPECT_EQ(outcome(window_slot_import(*g.s, "junk")), "true");
    EXPECT_TRUE(g.data().imported);
    // The generation goes up even though no place was added, as the flag itself is a change.
    EXPECT_EQ(g.data().generation, 1u);
}

// The first release belongs to the old window and leaves the slot reserved for its successor; the
// second finds nothing left to protect and frees it.
TEST(SlotCommands, ReleaseKeepsAReopeningReservationOnce) {
    SlotsFixture f;
    f.window("main");
    f.window(market(1));
    // The window exists while a new one with its label is being opened.
    f.closing.insert(market(1));
    claim_slot(*f.s, "main", market(1), std::nullopt);
    ASSERT_TRUE(f.data().open_slots.at(1).opening->was_open);
    // A hint is planted to show that even the release that keeps the reservation clears the hints.
    f.data().hints[market(1)] = {};
    EXPECT_EQ(outcome(window_slot_release(*f.s, market(1))), "false");
    EXPECT_TRUE(f.data().open_slots.count(1));
    EXPECT_TRUE(f.data().hints.empty());
    EXPECT_EQ(outcome(window_slot_release(*f.s, market(1))), "true");
    EXPECT_TRUE(f.data().open_slots.empty());
}

// Window 2 takes slot 1 from window 1 and then does not open. If window 1 still has no slot, slot
// 1 goes back to it. If it has claimed slot 2 meanwhile, slot 1 stays free, so that one window
// never holds two slots.
TEST(SlotCommands, AnUnopenedWindowGivesATakenOverSlotBack) {
    for (bool moved_on : {false, true}) {
        SCOPED_TRACE(moved_on);
        SlotsFixture f;
        f.window("main");
        f.window(market(1));
        claim_slot(*f.s, market(1), market(1), std::nullopt);
        claim_slot(*f.s, "main", market(2), market(1));                      // takes slot 1 over
        if (moved_on) claim_slot(*f.s, market(1), market(1), std::nullopt);  // slot 2 now
        EXPECT_EQ(outcome(window_slot_unopened(*f.s, market(2))), "true");
        if (moved_on) {
            EXPECT_FALSE(f.data().open_slots.count(1));
            EXPECT_EQ(f.data().open_slots.at(2).label, market(1));
        } else {
            EXPECT_EQ(f.data().open_slots.at(1).label, market(1));
            // The returned slot belongs to a window that is already open, so it must not look like
            // a pending claim; a later clean-up could drop it otherwise.
            EXPECT_FALSE(f.data().open_slots.at(1).opening);
        }
        // No entry carries the label of window 2 any more, so repeating the call finds nothing to
        // remove.
        EXPECT_EQ(outcome(window_slot_unopened(*f.s, market(2))), "false");
    }
}

}  // namespace
}  // namespace qv::window_slots
