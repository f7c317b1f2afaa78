// Recording where a slotted window stands, and working out where a remembered place lands on
// the monitors attached now.
#pragma once

#include "src/window_slots/layouts.h"

namespace qv::window_slots {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

struct Landing {
    Rect rect;
    std::size_t display = 0;
};

struct DisplayChoice {
    std::size_t index = 0;
    double area = 0;
};

std::optional<DisplayChoice> best_display_for_rect(const Rect& r,
                                                   std::span<const DisplayRecord> displays,
                                                   bool prefer, std::size_t preferred,
                                                   double scale);
std::optional<Landing> resolve_place(const Place& place, std::span<const DisplayRecord> displays,
                                     const NamePairs* seen_together);
Place place_from_rect(const Rect& r, std::span<const DisplayRecord> displays, bool prefer,
                      std::size_t preferred, double scale);
Place maximized_place_from_rect(const Rect& r, const DisplayRecord& display, double scale);
NamePairs build_names_seen_together(const SlotsData& data);

// Records the window into its slot; true when a new place list was stored.
bool place_window(WindowSlots& state, std::string_view label, bool placed);
// Records every other window that holds a slot.
void record_all_windows(WindowSlots& state, std::optional<std::string_view> except);
// The display records of the monitors attached now; empty when the query fails.
std::vector<DisplayRecord> window_display_records(WindowSlots& state);

}  // namespace qv::window_slots
