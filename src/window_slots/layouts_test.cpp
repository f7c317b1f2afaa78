/*
 * Checks the text forms, the settle-time tracker and the display matching with hand-built records,
 * calling the functions directly without a host or clock. Mappings are compared as lists of
 * display indexes, so the order in which a test lists its displays is part of what it expects.
 * Where a key and an arrangement are used together, the key is derived from the arrangement, since
 * matching refuses a pair that disagrees.
 */
#include "src/window_slots/layouts.h"

#include <gtest/gtest.h>

#include "src/window_slots/fixture.h"

namespace qv::window_slots {
namespace {

using testing::display;

// Null gives an unset name, while an empty string stays a set but empty one, unlike in display().
// Keys treat both alike through name_or_empty.
Screen screen(const char* name, double x, double y, double w, double h, double scale = 1) {
    return Screen{.name = name ? std::optional<std::string>(name) : std::nullopt,
                  .x = x,
                  .y = y,
                  .width = w,
                  .height = h,
                  .scale = scale};
}

// Halves go upwards, so 2.5 becomes 3 and -1.5 becomes -1. -0.4 passes through -0 and prints as 0,
// NaN becomes 0, 1e300 stops at the int64 maximum, and a scale of -0 prints without its sign.
TEST(ScreenLayouts, SignaturesRoundLikeAPage) {
    struct Case {
        double w, h, scale;
        const char* sig;
    } cases[] = {
        {1279.5, 720, 1, "1280x720@1"}, {-0.4, 0.49, 1.25, "0x0@1.25"},
        {-1.5, -0.6, 2, "-1x-1@2"},     {1920, 1080, -0.0, "1920x1080@0"},
        {2.5, 3.5, 1.5, "3x4@1.5"},     {std::nan(""), 1e300, 1, "0x9223372036854775807@1"}};
    for (const auto& c : cases) EXPECT_EQ(screen_signature(c.w, c.h, c.scale), c.sig);
}

TEST(ScreenLayouts, KeysSortByUtf16CodeUnits) {
    std::vector<DisplayRecord> ds = {display("B", 0, 0, 1920, 1080),
                                     display("A", 1920, 0, 2560, 1440, 2)};
    EXPECT_EQ(layout_key_of_displays(ds), "A:2560x1440@2|B:1920x1080@1");
    // Outside the basic plane a name sorts by its high surrogate: after U+D7FF, before U+FFFD.
    EXPECT_TRUE(utf16_less("\xF0\x9F\x98\x80", "\xEF\xBF\xBD"));  // U+1F600 before U+FFFD
    EXPECT_TRUE(utf16_less("\xED\x9F\xBF", "\xF0\x9F\x98\x80"));  // U+D7FF before U+1F600
    EXPECT_TRUE(utf16_less("ab", "abc"));
    EXPECT_TRUE(utf16_string_cmp("abc", "abc") == 0);
    // The colon sorts before letters, which puts the screen without a name first.
    EXPECT_EQ(join_layout_key({"b:1x1@1", ":1x1@1", "a:1x1@1"}), ":1x1@1|a:1x1@1|b:1x1@1");
    auto entries = parse_layout_key("A:1x1@1|nocolon|:2x2@1");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, "");
    EXPECT_EQ(entries[1].signature, "ocolon");
    EXPECT_TRUE(parse_layout_key("").empty());
}

// Three monitors give two records: Z has no width and is skipped, so R ends up at index 1.
TEST(ScreenLayouts, DisplayRecordsFromMonitors) {
    std::vector<shell::MonitorInfo> ms = {
        {.name = "",
         .x = 0,
         .y = 0,
         .width = 1920,
         .height = 1080,
         .work_x = 0,
         .work_y = 30,
         .work_width = 1920,
         .work_height = 1050,
         .scale = 0},
        {.name = "Z", .x = 1920, .y = 0, .width = 0, .height = 1080, .scale = 1},
        {.name = "R",
         .x = 1920,
         .y = 0,
         .width = 1280,
         .height = 1024,
         .work_width = 0,
         .work_height = 5,
         .scale = 2}};
    auto ds = display_records_from_monitors(ms);
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_FALSE(ds[0].name);
    EXPECT_EQ(ds[0].scale, 1.0);
    EXPECT_EQ(ds[0].work_y, 30);
    EXPECT_EQ(ds[1].work_width, 1280);  // a work area without width falls back to the bounds
    // The origin comes from the bounds as well, not just the missing size.
    EXPECT_EQ(ds[1].work_x, 1920);
    EXPECT_FALSE(screens_of_displays(std::span(ds).first(1)));
    EXPECT_EQ(screens_of_displays(ds)->size(), 2u);
}

// Each timeline runs on one fresh tracker, so its steps depend on those before them. Together they
// fix the boundary: 1999 ms is still Pending and exactly 2000 ms, from 5000 to 7000, is Changed.
TEST(ScreenLayouts, ANewConfigurationSettlesAfterTwoSeconds) {
    struct Step {
        const char* key;
        std::uint64_t at;
        LayoutChange want;
    };
    std::vector<std::vector<Step>> timelines = {
        {{"old", 0, LayoutChange::Stable},
         {"new", 0, LayoutChange::Pending},
         {"new", 1500, LayoutChange::Pending},
         {"new", 1999, LayoutChange::Pending},
         {"new", 3000, LayoutChange::Changed},
         {"new", 3100, LayoutChange::Stable}},
        // A flicker back to the old key starts a new wait for it.
        {{"old", 0, LayoutChange::Stable},
         {"new", 0, LayoutChange::Pending},
         {"old", 1000, LayoutChange::Pending},
         {"old", 2999, LayoutChange::Pending},
         {"old", 3001, LayoutChange::Changed}},
        {{"a", 5000, LayoutChange::Stable},
         {"b", 5000, LayoutChange::Pending},
         {"b", 7000, LayoutChange::Changed}},
    };
    for (const auto& steps : timelines) {
        LayoutTracker t;
        for (const auto& s : steps)
            EXPECT_EQ(observe_layout(t, s.key, s.at), s.want) << s.key << "@" << s.at;
    }
}

TEST(ScreenLayouts, ArrangementMatchingFindsTheMovedDesktop) {
    std::vector<Screen> arr = {screen("L", 0, 0, 1920, 1080), screen("R", 1920, 0, 2560, 1440)};
    std::string key = layout_key_of_screens(arr);
    // The primary monitor changed: every origin moved by the same offset.
    std::vector<DisplayRecord> shifted = {display("L", -1920, 0, 1920, 1080),
                                          display("R", 0, 0, 2560, 1440)};
    // Different monitors are at the origin before and after, so no anchor applies, and both pairs
    // vote for (-1920, 0).
    auto m = match_arrangement(key, shifted, arr);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->per_screen, (EntryMapping{0, 1}));
    EXPECT_EQ(m->per_entry, (EntryMapping{0, 1}));
    // Renamed monitors at the same places are still found.
    std::vector<DisplayRecord> renamed = {display("X", 0, 0, 1920, 1080),
                                          display("Y", 1920, 0, 2560, 1440)};
    // The names at the origin differ, which again rules out the anchor, but both signatures vote
    // for the zero offset.
    EXPECT_EQ(match_arrangement(key, renamed, arr)->per_screen, (EntryMapping{0, 1}));
    // Two signatures whose relative position changed: one vote each, refused.
    std::vector<DisplayRecord> moved = {display("L", 0, 0, 1920, 1080),
                                        display("R", 0, 1080, 2560, 1440)};
    // L is at the origin in both lists, so just the zero offset counts, and it gets L's vote alone
    // where two are needed.
    EXPECT_FALSE(match_arrangement(key, moved, arr));
    EXPECT_FALSE(match_arrangement("other", shifted, arr));
    EXPECT_FALSE(match_arrangement(key, shifted, std::span(arr).first(1)));
    // With an arrangement the mapping follows it; without, names and signatures decide.
    EXPECT_EQ(map_layout_to_displays(key, renamed, nullptr, nullptr, &arr), (EntryMapping{0, 1}));
    // The arrangement is refused here, and the exact name and signature pass finds both displays
    // instead.
    EXPECT_EQ(map_layout_to_displays(key, moved, nullptr, nullptr, &arr), (EntryMapping{0, 1}));
    // Both screens moved by (-1920, 0), so x becomes 100 - 1920 = -1820 and y stays 50.
    EXPECT_EQ(shift_by_arrangement(parse_layout_key(key), EntryMapping{0, 1}, shifted, 100, 50, key,
                                   &arr),
              (Point{-1820, 50}));
    // L did not move, but R moved by (-1920, 1080); two offsets leave no single answer.
    EXPECT_FALSE(
        shift_by_arrangement(parse_layout_key(key), EntryMapping{0, 1}, moved, 100, 50, key, &arr));
}

TEST(ScreenLayouts, ASingleRenamedMonitorMapsOnlyWithItsHint) {
    std::string key = "OLD:1920x1080@1";
    std::vector<DisplayRecord> now = {display("NEW", 0, 0, 1920, 1080)};
    Screen hint = screen("OLD", 0, 0, 1920, 1080);
    // The signature fits, but NEW is unknown to the key and no display is still called OLD, so the
    // passes before the hint leave the entry open.
    EXPECT_EQ(map_layout_to_displays(key, now, nullptr, nullptr, nullptr),
              (EntryMapping{std::nullopt}));
    // One entry and one display are left over, and without an arrangement the hint's origin is
    // used unshifted, matching the display at (0, 0).
    EXPECT_EQ(map_layout_to_displays(key, now, nullptr, &hint, nullptr), (EntryMapping{0}));
    NamePairs together = {{"OLD", "NEW"}};
    // The recorded pair of names stops the match although the hint still fits.
    EXPECT_EQ(map_layout_to_displays(key, now, &together, &hint, nullptr),
              (EntryMapping{std::nullopt}));
    // Exact matches win over everything else.
    std::vector<DisplayRecord> both = {display("NEW", 0, 0, 1920, 1080),
                                       display("OLD", 1920, 0, 1920, 1080)};
    // OLD is found exactly at index 1. No entry is left open, so the hint is not consulted.
    EXPECT_EQ(map_layout_to_displays(key, both, nullptr, &hint, nullptr), (EntryMapping{1}));
}

TEST(ScreenLayouts, NamesThatMovedBetweenMonitorsOfOneSignature) {
    // A's signature is now carried by the display named B, and the key knows B with another size.
    std::string key = "A:1920x1080@1|B:2560x1440@1";
    std::vector<DisplayRecord> now = {display("B", 0, 0, 1920, 1080),
                                      display("C", 1920, 0, 1280, 1024)};
    EXPECT_EQ(map_layout_to_displays(key, now, nullptr, nullptr, nullptr),
              (EntryMapping{0, std::nullopt}));
}

}  // namespace
}  // namespace qv::window_slots
