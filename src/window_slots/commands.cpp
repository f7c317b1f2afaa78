/*
 * Answers the window-slot commands and adapts the shared slot state to the port that the window
 * code calls. Commands return JSON or an error text; several first check that the label is a
 * market window's or that the caller acts on itself, then change the slot data or pass the call
 * on. Slot data is read and written under data_mu in short blocks, which end before
 * place_window(), a save request or a host query runs. A claim made for a window not yet open
 * carries an `opening` part, and that part decides whether a release, a failed opening or a
 * finished one keeps, drops or settles the slot.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "src/window_slots/claim.h"
#include "src/window_slots/file.h"
#include "src/window_slots/placement.h"
#include "src/window_slots/reveal.h"
#include "src/window_slots/saver.h"
#include "src/window_slots/window_slots.h"

namespace qv::window_slots {

namespace {

// The label a window acts on: its own, or an explicit one that must be the same.
bool acts_on_itself(std::string_view caller, const std::optional<std::string>& label) {
    return !label || *label == caller;
}

// Call with data_mu held, as it walks the slot data. A window without a slot, or displays that
// give an empty layout key, count as having no place.
bool slot_has_place_for_layout(const SlotsData& data, std::string_view label,
                               const std::vector<DisplayRecord>& displays) {
    auto slot = slot_lookup(data, label);
    std::string key = layout_key_of_displays(displays);
    if (!slot || key.empty()) return false;
    auto it = data.places.find(*slot);
    if (it == data.places.end()) return false;
    for (const auto& p : it->second)
        if (p.layout == key) return true;
    return false;
}

class SlotsPort final : public WindowSlotsPort {
  public:
    explicit SlotsPort(std::shared_ptr<WindowSlots> s) : s_(std::move(s)) {}

    void place_window(std::string_view label) override {
        window_slots::place_window(*s_, label, false);
    }
    void release_destroyed_window(std::string_view label) override {
        release_slot_for_label(*s_, label);
        forget_reveal_state(*s_, label);
    }
    // Once `opening` is cleared the entry is an ordinary slot: a later release erases it, and
    // drop_unopened_claim() no longer touches it. The first-seen time is set once, so a repeated
    // call does not move it. The two locks are taken one after the other, never nested.
    void note_window_opened(std::string_view label) override {
        {
            std::lock_guard lock(s_->data_mu);
            for (auto& [n, e] : s_->data.open_slots)
                if (e.label == label) e.opening.reset();
        }
        std::lock_guard lock(s_->reveal_mu);
        if (auto it = s_->reveal_states.find(label);
            it != s_->reveal_states.end() && !it->second.first_seen_ms)
            it->second.first_seen_ms = s_->now_ms();
    }
    void window_open_failed(std::string_view label) override {
        drop_unopened_claim(*s_, std::string(label));
        // Another window may already exist under this label, and its reveal state must survive the
        // failed opening.
        if (!s_->platform.host || !s_->platform.host->has_window(label))
            forget_reveal_state(*s_, label);
    }
    void save_now() override { save_window_slots_now(s_.get()); }

  private:
    std::shared_ptr<WindowSlots> s_;
};

}  // namespace

// Hints and a sorting pause go in any case, even when the slot itself is kept. The result is true
// only when a slot entry was erased, so a kept reservation answers false.
bool release_slot_for_label(WindowSlots& s, std::string_view label) {
    bool removed = false;
    std::lock_guard lock(s.data_mu);
    if (auto it = s.data.hints.find(label); it != s.data.hints.end()) s.data.hints.erase(it);
    if (auto it = s.data.sorting_until.find(label); it != s.data.sorting_until.end())
        s.data.sorting_until.erase(it);
    for (auto it = s.data.open_slots.begin(); it != s.data.open_slots.end();) {
        SlotEntry& e = it->second;
        if (e.label != label) {
            ++it;
        } else if (e.opening && e.opening->was_open) {
            // A window with this label is being reopened: it keeps the reservation.
            e.opening->was_open = false;
            ++it;
        } else {
            it = s.data.open_slots.erase(it);
            removed = true;
        }
    }
    return removed;
}

// Erases the claims of a window that did not open and hands a taken-over slot back. If window B
// took slot 1 from window A and then failed to open, A gets slot 1 again, provided A is still open
// and has no other slot by now.
bool drop_unopened_claim(WindowSlots& s, const std::string& label) {
    std::vector<std::string> labels =
        s.platform.host ? s.platform.host->window_labels() : std::vector<std::string>{};
    std::vector<std::pair<std::uint32_t, std::string>> give_back;
    bool removed = false;
    std::set<std::string> open;
    // A closing window counts as gone: a slot given back to it would be held by a window about to
    // disappear.
    for (const auto& l : labels)
        if (!s.platform.is_closing(l)) open.insert(l);
    std::lock_guard lock(s.data_mu);
    for (auto it = s.data.open_slots.begin(); it != s.data.open_slots.end();) {
        // Entries without `opening` belong to windows that did open, and they stay even when the
        // label matches.
        if (it->second.label == label && it->second.opening) {
            if (auto& from = it->second.opening->inherit_from; from && open.count(*from))
                give_back.push_back({it->first, *from});
            it = s.data.open_slots.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    // This runs after the erase loop, because the slot must be free and the map must not change
    // under the iterator. The restored entry has no `opening`, since its window is already open.
    for (auto& [n, from] : give_back) {
        if (!slot_lookup(s.data, from) && !s.data.open_slots.count(n))
            s.data.open_slots[n] = SlotEntry{std::move(from), std::nullopt};
    }
    return removed;
}

std::shared_ptr<WindowSlots> open_window_slots_state(
    const std::optional<std::filesystem::path>& app_data_dir, OpenOptions o) {
    Platform p;
    p.host = o.host;
    // An empty callback or clock is not copied, so the defaults in Platform stay in force.
    if (o.is_closing) p.is_closing = std::move(o.is_closing);
    if (o.clock) p.clock = std::move(o.clock);
    p.started = o.started;
    return open_window_slots(app_data_dir, std::move(p));
}

std::unique_ptr<WindowSlotsPort> make_window_slots_port(std::shared_ptr<WindowSlots> state) {
    return std::make_unique<SlotsPort>(std::move(state));
}

CommandResult window_slot_claim(WindowSlots& s, std::string_view caller, const std::string& label,
                                const std::optional<std::string>& inherit_from) {
    if (!is_market_window_label(label)) return make_error("not a market window");
    return claim_slot(s, caller, label, inherit_from);
}

CommandResult window_slot_release(WindowSlots& s, const std::string& label) {
    if (!is_market_window_label(label)) return Json(false);
    return Json(release_slot_for_label(s, label));
}

CommandResult window_slot_places(WindowSlots& s, std::uint32_t slot) {
    std::vector<Place> places;
    {
        std::lock_guard lock(s.data_mu);
        // find() rather than operator[], so asking for an unknown slot adds no entry; the answer
        // is then an empty list.
        if (auto it = s.data.places.find(slot); it != s.data.places.end()) places = it->second;
    }
    return slot_to_json(places);
}

// Works once per state: the flag is set even when nothing could be parsed, and later calls answer
// false. A slot that already has places keeps them; one that is missing or has an empty list takes
// the imported ones.
CommandResult window_slot_import(WindowSlots& s, const Json& places) {
    PlacesMap parsed = import_places(places);
    {
        std::lock_guard lock(s.data_mu);
        if (s.data.imported) return Json(false);
        s.data.imported = true;
        ++s.data.generation;
        s.data.names_seen_together.reset();
        for (auto& [n, list] : parsed) {
            auto it = s.data.places.find(n);
            if (it == s.data.places.end() || it->second.empty()) s.data.places[n] = std::move(list);
        }
    }
    request_slots_save(s);
    return Json(true);
}

CommandResult window_slot_record(WindowSlots& s, std::string_view caller,
                                 const std::optional<std::string>& label,
                                 std::optional<bool> placed) {
    if (!acts_on_itself(caller, label)) return make_error("a window records only itself");
    return Json(place_window(s, caller, placed.value_or(false)));
}

// Stores the panel width and collapsed state, then decides whether to record the window. A changed
// hint records at once. An unchanged one records only if the slot has no place for the current
// layout, so repeating a hint does not overwrite a remembered position.
CommandResult window_slot_hint(WindowSlots& s, std::string_view caller,
                               const std::optional<std::string>& label, double panel_logical,
                               bool collapsed) {
    if (!acts_on_itself(caller, label) || !is_market_window_label(caller))
        return make_error("a window describes only itself");
    // NaN and infinities become 0 before the clamp; NaN would otherwise pass through it and
    // compare unequal to itself on every later call.
    double panel = std::isfinite(panel_logical) ? std::clamp(panel_logical, 0.0, 10'000.0) : 0.0;
    bool changed;
    {
        std::lock_guard lock(s.data_mu);
        auto it = s.data.hints.find(caller);
        if (it == s.data.hints.end()) {
            // A first hint of panel 0, not collapsed, is stored but counts as no change; a first
            // hint of 200 counts as one.
            changed = panel != 0 || collapsed;
            s.data.hints.emplace(std::string(caller), WindowHint{panel, collapsed});
        } else {
            changed = !(it->second.panel_logical == panel) || it->second.collapsed != collapsed;
            it->second = WindowHint{panel, collapsed};
        }
    }
    if (changed) return Json(place_window(s, caller, false));
    auto displays = window_display_records(s);
    bool has_place;
    {
        std::lock_guard lock(s.data_mu);
        has_place = slot_has_place_for_layout(s.data, caller, displays);
    }
    if (has_place) return Json(true);
    return Json(place_window(s, caller, false));
}

// Beginning a sort sets a pause that ends by itself after 10 s, and is refused when there is no
// place to protect. Ending it removes the pause and answers false whether or not a position was
// recorded.
CommandResult window_slot_sorting(WindowSlots& s, std::string_view caller,
                                  const std::optional<std::string>& label, bool begin) {
    if (!acts_on_itself(caller, label)) return make_error("a window sorts only itself");
    if (!is_market_window_label(caller)) return Json(false);
    if (begin) {
        auto displays = window_display_records(s);
        std::uint64_t now = s.now_ms();
        std::lock_guard lock(s.data_mu);
        if (!slot_has_place_for_layout(s.data, caller, displays)) return Json(false);
        // The sum is capped instead of wrapping round: now = 5,000 gives 15,000, while a value
        // within 10,000 of the maximum gives the maximum.
        std::uint64_t until = now > UINT64_MAX - 10'000 ? UINT64_MAX : now + 10'000;
        s.data.sorting_until.insert_or_assign(std::string(caller), until);
        return Json(true);
    }
    bool had;
    {
        std::lock_guard lock(s.data_mu);
        auto it = s.data.sorting_until.find(caller);
        had = it != s.data.sorting_until.end();
        if (had) s.data.sorting_until.erase(it);
    }
    // Without a pause the slot had no place for this layout: the arranged position becomes it.
    if (!had) (void)place_window(s, caller, false);
    return Json(false);
}

// Does the same clean-up as the port's window_open_failed(), but reports whether a claim was
// dropped.
CommandResult window_slot_unopened(WindowSlots& s, const std::string& label) {
    if (!is_market_window_label(label)) return Json(false);
    bool removed = drop_unopened_claim(s, label);
    if (!s.platform.host || !s.platform.host->has_window(label)) forget_reveal_state(s, label);
    return Json(removed);
}

CommandResult window_slot_opening(WindowSlots& s, const std::string& label) {
    return Json(slot_opening(s, label));
}

CommandResult window_slot_opener_move(WindowSlots& s, const std::string& label, double x,
                                      double y) {
    return Json(slot_opener_move(s, label, x, y));
}

CommandResult window_slot_placing(WindowSlots& s, std::string_view caller,
                                  const std::optional<std::string>& label) {
    if (!acts_on_itself(caller, label)) return make_error("a window places only itself");
    return Json(slot_placing(s, caller));
}

CommandResult window_slot_reveal(WindowSlots& s, std::string_view caller,
                                 const std::optional<std::string>& label) {
    // An explicit label picks the window to reveal; without one it is the caller.
    return Json(slot_reveal(s, label ? *label : std::string(caller)));
}

void window_slot_await_shown(std::shared_ptr<WindowSlots> s, std::string label,
                             std::uint64_t timeout_ms, async::Clock& clock,
                             async::Executor executor, std::function<void(bool)> done) {
    // The lambda captures nothing and takes its values as parameters, which the coroutine frame
    // keeps; captures would die with the temporary lambda. The weak pointer means a pending wait
    // does not keep the state alive. `clock` stays a reference, so it must outlive the task.
    async::spawn(executor,
                 [](std::weak_ptr<WindowSlots> w, std::string label, std::uint64_t timeout,
                    async::Clock& clock, std::function<void(bool)> done) -> async::Task<void> {
                     bool shown =
                         co_await await_shown(std::move(w), std::move(label), timeout, clock);
                     done(shown);
                 }(s, std::move(label), timeout_ms, clock, std::move(done)));
}

}  // namespace qv::window_slots
