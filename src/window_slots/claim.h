// Slot claims, the carry-over of remembered places when the monitors change names, and the
// reconcile step that applies a settled change of the screen configuration.
#pragma once

#include "src/window_slots/layouts.h"

namespace qv::window_slots {

// 1 to 512 bytes, contains ":::marketView", does not contain "::::".
bool is_market_window_label(std::string_view label);

// Under the data mutex.
std::optional<std::uint32_t> slot_lookup(const SlotsData& data, std::string_view label);
std::vector<std::string> known_layout_keys(const SlotsData& data);
void carry_places_to_layout(SlotsData& data, const std::vector<DisplayRecord>* previous,
                            const std::vector<DisplayRecord>& displays);
Place rename_by_arrangement(Place place, std::span<const DisplayRecord> displays);
LayoutChange reconcile_displays(SlotsData& data, const std::string& key,
                                const std::vector<DisplayRecord>& displays, std::uint64_t now_ms);

// Frees the label's slot (a reservation of a window being reopened stays) and drops its hint and
// sorting pause; true when an entry was removed.
bool release_slot_for_label(WindowSlots& state, std::string_view label);
// Drops the label's pending claims and gives a taken-over slot back to its still-open window.
bool drop_unopened_claim(WindowSlots& state, const std::string& label);

// The claim's answer: {"slot", "places", "layouts"}. The caller checked the caller and label.
Json claim_slot(WindowSlots& state, std::string_view caller, const std::string& label,
                std::optional<std::string> inherit_from);

}  // namespace qv::window_slots
