// Screen configurations: display records, their text forms (signatures, screen keys, layout
// keys), the settle-time tracker, and the matching of remembered arrangements onto the displays
// attached now. Pure functions of their inputs.
#pragma once

#include <compare>
#include <span>

#include "src/window_slots/state.h"

namespace qv::window_slots {

// A web page's Math.round: floor(v + 0.5), -0 for values in [-0.5, 0); not-finite unchanged.
double round_half_up(double v);
// Saturating conversion; not a number gives 0.
std::int64_t saturating_i64(double v);

// String order by UTF-16 code units, the order a page's default sort gives.
std::strong_ordering utf16_string_cmp(std::string_view a, std::string_view b);
bool utf16_less(std::string_view a, std::string_view b);

std::vector<DisplayRecord> display_records_from_monitors(
    std::span<const shell::MonitorInfo> monitors);
std::optional<std::vector<Screen>> screens_of_displays(std::span<const DisplayRecord> displays);
Screen screen_of_display(const DisplayRecord& d);

std::string screen_signature(double width, double height, double scale);
std::string display_screen_key(const DisplayRecord& d);
std::string screen_key(const Screen& s);
std::string layout_key_of_displays(std::span<const DisplayRecord> displays);
std::string layout_key_of_screens(std::span<const Screen> screens);
std::vector<std::string> display_signature_keys(std::span<const DisplayRecord> displays);
// Sorts keys by UTF-16 code units and joins them with "|".
std::string join_layout_key(std::vector<std::string> keys);

struct LayoutEntry {
    std::string name;
    std::string signature;
};
std::vector<LayoutEntry> parse_layout_key(std::string_view key);
std::vector<std::string> layout_key_names(std::string_view key);

enum class LayoutChange { Stable, Pending, Changed };
LayoutChange observe_layout(LayoutTracker& tracker, const std::string& key, std::uint64_t now_ms);

// For each entry (or screen): the index of the display it landed on, or nothing.
using EntryMapping = std::vector<std::optional<std::size_t>>;

struct ArrangementMatch {
    EntryMapping per_screen;
    EntryMapping per_entry;
};
std::optional<ArrangementMatch> match_arrangement(std::string_view key,
                                                  std::span<const DisplayRecord> displays,
                                                  std::span<const Screen> arrangement);

EntryMapping map_layout_to_displays(std::string_view key, std::span<const DisplayRecord> displays,
                                    const NamePairs* seen_together, const Screen* hint,
                                    const std::vector<Screen>* arrangement);

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
std::optional<Point> shift_by_arrangement(const std::vector<LayoutEntry>& entries,
                                          const EntryMapping& mapping,
                                          std::span<const DisplayRecord> displays, double x,
                                          double y, std::string_view key,
                                          const std::vector<Screen>* arrangement);

inline std::string_view name_or_empty(const std::optional<std::string>& n) {
    return n ? std::string_view(*n) : std::string_view();
}

}  // namespace qv::window_slots
