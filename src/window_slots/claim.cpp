/*
 * Hands numbered slots to market windows and keeps the places remembered for each slot usable when
 * monitors change names. A claim first sweeps out stale reservations, then keeps the label's own
 * slot, takes over an inherited one or picks the lowest free number. On the display side,
 * reconcile_displays tracks the layout and, at the first sighting or after a settled change, has
 * the old-to-new monitor names worked out and applied to the stored arrangements and places. Only
 * claim_slot takes the data mutex here; the functions working on SlotsData expect it to be held.
 */
#include "src/window_slots/claim.h"

#include <algorithm>
#include <limits>
#include <set>

#include "src/window_slots/file.h"
#include "src/window_slots/monitor_poll.h"

namespace qv::window_slots {

namespace {

// A reservation for a window that has not appeared is kept this long whatever happens to its
// opener.
constexpr std::uint64_t kHoldMs = 20'000;
// Upper limit counted from the claim itself, not added to kHoldMs, and granted only while the
// opener window exists.
constexpr std::uint64_t kOpenerHoldMs = 120'000;

// Stops at the largest value instead of wrapping, since a wrapped sum would be a small time and
// make a fresh hold look expired.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// One rule: screens with this name and signature get the new name. The signature is part of the
// key because after a swap L may become R on one monitor while R becomes L on another.
struct ScreenRename {
    std::string old_name;
    std::string signature;
    // A cancelled rule stays in the list, so a later arrangement finds it and cannot add it
    // afresh.
    std::optional<std::string> new_name;  // none: cancelled by a conflict
};

using Renames = std::vector<ScreenRename>;

// Finds cancelled rules too. The pointer lasts only until the next push_back on the list.
ScreenRename* find_rename(Renames& renames, std::string_view name, std::string_view sig) {
    for (auto& r : renames)
        if (r.old_name == name && r.signature == sig) return &r;
    return nullptr;
}

// No rule and a cancelled rule both give nullopt, and for the callers both mean that the name
// stays.
std::optional<std::string> renamed(const Renames& renames, std::string_view name,
                                   std::string_view sig) {
    for (const auto& r : renames)
        if (r.old_name == name && r.signature == sig) return r.new_name;
    return std::nullopt;
}

// One lookup by the old name and no second pass, so with the rules L to R and R to L a screen
// changes once and does not turn back.
void rename_screen(const Renames& renames, Screen& s) {
    if (!s.name) return;
    if (auto n = renamed(renames, *s.name, screen_signature(s.width, s.height, s.scale)))
        s.name = *n;
}

// Renames the entries one by one and joins them again: with OLD to N1 for 1920x1080@1,
// "OLD:1920x1080@1" becomes "N1:1920x1080@1". Entries without a name pass through, and an empty
// key stays empty.
std::string rename_layout(const Renames& renames, std::string_view key) {
    if (key.empty()) return std::string(key);
    std::vector<std::string> keys;
    for (auto& e : parse_layout_key(key)) {
        std::string name = e.name;
        if (!name.empty())
            if (auto n = renamed(renames, name, e.signature)) name = *n;
        keys.push_back(name + ":" + e.signature);
    }
    return join_layout_key(std::move(keys));
}

// The layout key, the screen and the arrangement go through the same rules, so that they keep
// naming the same monitors.
Place apply_renames(const Renames& renames, Place p) {
    if (renames.empty()) return p;
    p.layout = rename_layout(renames, p.layout);
    if (p.screen) rename_screen(renames, *p.screen);
    if (p.arrangement)
        for (auto& s : *p.arrangement) rename_screen(renames, s);
    return p;
}

// Screen of the arrangement that the place's screen is: by name, signature and position, else by
// name and signature.
std::optional<std::size_t> screen_in_arrangement(const Screen& screen,
                                                 const std::vector<Screen>& arr) {
    std::string sig = screen_signature(screen.width, screen.height, screen.scale);
    auto same = [&](const Screen& s) {
        return name_or_empty(s.name) == name_or_empty(screen.name) &&
               screen_signature(s.width, s.height, s.scale) == sig;
    };
    // Position comes first because two equal monitors may share name and signature and differ only
    // in where they stand.
    for (std::size_t i = 0; i < arr.size(); ++i)
        if (same(arr[i]) && arr[i].x == screen.x && arr[i].y == screen.y) return i;
    for (std::size_t i = 0; i < arr.size(); ++i)
        if (same(arr[i])) return i;
    return std::nullopt;
}

// Renames learnt from a remembered arrangement matched against the displays now.
void learn_from_arrangement(Renames& renames, std::size_t from_change, std::string_view key,
                            const std::vector<Screen>& arr,
                            std::span<const DisplayRecord> displays) {
    // per_screen holds, for each screen of the arrangement, the index of the display it now is, or
    // nothing.
    auto m = match_arrangement(key, displays, arr);
    if (!m) return;
    for (std::size_t s = 0; s < arr.size(); ++s) {
        if (!m->per_screen[s]) continue;
        const auto& d = displays[*m->per_screen[s]];
        if (!arr[s].name || arr[s].name->empty() || !d.name || d.name->empty() ||
            *arr[s].name == *d.name)
            continue;
        std::string sig = screen_signature(arr[s].width, arr[s].height, arr[s].scale);
        // Rules below from_change came from the display change itself; they take precedence and
        // are neither altered nor cancelled here.
        bool changed_before = false;
        for (std::size_t i = 0; i < from_change; ++i)
            if (renames[i].old_name == *arr[s].name && renames[i].signature == sig)
                changed_before = true;
        if (changed_before) continue;
        // If another screen of the arrangement has the same name and signature, a rule could not
        // tell the two apart, so none is learnt.
        bool twin = false;
        for (std::size_t o = 0; o < arr.size(); ++o)
            if (o != s && name_or_empty(arr[o].name) == *arr[s].name &&
                screen_signature(arr[o].width, arr[o].height, arr[o].scale) == sig)
                twin = true;
        if (twin) continue;
        // The first sighting adds the rule and an equal one changes nothing. A different one
        // cancels it: OLD seen as N1 and then as N2 leaves no new name, and as nullopt differs
        // from any real name, it stays cancelled.
        ScreenRename* r = find_rename(renames, *arr[s].name, sig);
        if (!r)
            renames.push_back({*arr[s].name, sig, *d.name});
        else if (r->new_name != d.name)
            r->new_name.reset();
    }
}

// Wraps bare screens in a Place to reuse the matching below. The arrangement is set here and
// rename_by_arrangement never clears it, so the dereference holds.
std::vector<Screen> rename_screens_by_arrangement(std::vector<Screen> screens,
                                                  std::span<const DisplayRecord> displays) {
    Place p;
    p.layout = layout_key_of_screens(screens);
    p.arrangement = std::move(screens);
    return *rename_by_arrangement(std::move(p), displays).arrangement;
}

}  // namespace

// Accepts "0x1:::marketView" and refuses "0x9::::singleLadder:::marketView", which has the
// required part but also four colons in a row. The size is counted in bytes.
bool is_market_window_label(std::string_view label) {
    return !label.empty() && label.size() <= 512 && label.find(":::marketView") != label.npos &&
           label.find("::::") == label.npos;
}

std::optional<std::uint32_t> slot_lookup(const SlotsData& data, std::string_view label) {
    for (const auto& [n, e] : data.open_slots)
        if (e.label == label) return n;
    return std::nullopt;
}

// Gathers the keys of stored places and seen arrangements, each once. The order is that of UTF-16
// units, as JavaScript compares strings, and unique relies on the sort because it removes only
// neighbours.
std::vector<std::string> known_layout_keys(const SlotsData& data) {
    std::vector<std::string> keys;
    for (const auto& [n, list] : data.places)
        for (const auto& p : list)
            if (!p.layout.empty()) keys.push_back(p.layout);
    for (const auto& screens : data.seen) keys.push_back(layout_key_of_screens(screens));
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return utf16_less(a, b); });
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Gives each matched screen the name its display has now. A place without an arrangement, without
// a match or with names already right comes back unchanged.
Place rename_by_arrangement(Place place, std::span<const DisplayRecord> displays) {
    if (!place.arrangement) return place;
    const auto& arr = *place.arrangement;
    auto m = match_arrangement(place.layout, displays, arr);
    if (!m) return place;
    bool any = false;
    for (std::size_t s = 0; s < arr.size(); ++s) {
        if (!m->per_screen[s]) continue;
        const auto& d = displays[*m->per_screen[s]];
        if (d.name && !d.name->empty() && name_or_empty(arr[s].name) != *d.name) any = true;
    }
    if (!any) return place;
    // Names change in a copy, because place.screen still has its old name and must be looked up
    // among the old screens; the index found there then picks the new name.
    std::vector<Screen> next = arr;
    for (std::size_t s = 0; s < arr.size(); ++s) {
        if (!m->per_screen[s]) continue;
        const auto& d = displays[*m->per_screen[s]];
        if (d.name && !d.name->empty()) next[s].name = d.name;
    }
    if (place.screen) {
        if (auto i = screen_in_arrangement(*place.screen, arr)) place.screen->name = next[*i].name;
    }
    place.layout = layout_key_of_screens(next);
    // Last, since arr refers to the arrangement that this replaces.
    place.arrangement = std::move(next);
    return place;
}

// Collects all rename rules first, from the change and then from remembered arrangements, and only
// then rewrites seen and places. A null previous, as at the first sighting, leaves the
// arrangements as the only source.
void carry_places_to_layout(SlotsData& data, const std::vector<DisplayRecord>* previous,
                            const std::vector<DisplayRecord>& displays) {
    Renames renames;
    // From the change itself.
    if (previous && !displays.empty()) {
        std::string prev_key = layout_key_of_displays(*previous);
        auto prev_entries = parse_layout_key(prev_key);
        auto prev_screens = screens_of_displays(*previous);
        // For each entry of the previous key, the index of the display it is now, or nothing if it
        // is gone.
        auto mapping = map_layout_to_displays(prev_key, displays, nullptr, nullptr,
                                              prev_screens ? &*prev_screens : nullptr);
        for (std::size_t e = 0; e < prev_entries.size(); ++e) {
            if (!mapping[e]) continue;
            const auto& d = displays[*mapping[e]];
            const auto& entry = prev_entries[e];
            if (entry.name.empty() || !d.name || d.name->empty() || entry.name == *d.name) continue;
            // A name that several previous monitors shared does not say which of them a stored
            // place meant, so it gives no rule.
            auto count = std::count_if(prev_entries.begin(), prev_entries.end(),
                                       [&](const LayoutEntry& x) { return x.name == entry.name; });
            if (count == 1) renames.push_back({entry.name, entry.signature, *d.name});
        }
        // Swaps: the monitor that took the old name now.
        std::size_t direct = renames.size();
        // Stops at the direct rules, as the loop itself appends. Example: L became M, M was not
        // connected before, and one unmatched display is now called L; what was stored as M with
        // that display's signature then moves to L.
        for (std::size_t i = 0; i < direct; ++i) {
            std::string new_name = *renames[i].new_name;
            bool in_prev = std::any_of(prev_entries.begin(), prev_entries.end(),
                                       [&](const LayoutEntry& x) { return x.name == new_name; });
            // A new name already in use before belongs to a monitor that the mapping above has
            // dealt with.
            if (in_prev) continue;
            std::optional<std::size_t> only;
            int n = 0;
            for (std::size_t d = 0; d < displays.size(); ++d) {
                bool matched = std::find(mapping.begin(), mapping.end(),
                                         std::optional<std::size_t>(d)) != mapping.end();
                if (!matched && name_or_empty(displays[d].name) == renames[i].old_name) {
                    only = d;
                    ++n;
                }
            }
            // With two candidates it is unclear which took the old name, so no rule is made.
            if (n == 1) {
                const auto& d = displays[*only];
                renames.push_back(
                    {new_name, screen_signature(d.width, d.height, d.scale), renames[i].old_name});
            }
        }
    }
    // From remembered arrangements.
    std::size_t from_change = renames.size();
    // Every arrangement is read before anything is rewritten, so a conflict found in the last one
    // still cancels a rule from the first.
    for (const auto& [n, list] : data.places)
        for (const auto& p : list)
            if (p.arrangement)
                learn_from_arrangement(renames, from_change, p.layout, *p.arrangement, displays);
    for (const auto& screens : data.seen)
        learn_from_arrangement(renames, from_change, layout_key_of_screens(screens), screens,
                               displays);

    bool changed = false;

    // The rules go first; matching against the displays then corrects names the rules left alone.
    auto carry_screens = [&](std::vector<Screen> screens) {
        for (auto& s : screens) rename_screen(renames, s);
        return rename_screens_by_arrangement(std::move(screens), displays);
    };
    std::vector<std::vector<Screen>> seen;
    std::vector<std::string> seen_keys;
    auto add_seen = [&](std::vector<Screen> screens) {
        // A single screen has no neighbours to be recognised by, so only arrangements of two or
        // more are kept.
        if (screens.size() < 2) return;
        std::string key = layout_key_of_screens(screens);
        // The first one with a key wins. Additions run from the current displays to the previous
        // ones to the older list, so duplicates and the cut at kSeenKept cost the oldest.
        if (std::find(seen_keys.begin(), seen_keys.end(), key) != seen_keys.end()) return;
        seen_keys.push_back(std::move(key));
        seen.push_back(std::move(screens));
    };
    if (auto now = screens_of_displays(displays)) add_seen(*now);
    if (previous)
        if (auto prev = screens_of_displays(*previous)) add_seen(carry_screens(*prev));
    for (const auto& old : data.seen) add_seen(carry_screens(old));
    if (seen.size() > kSeenKept) seen.resize(kSeenKept);
    if (seen != data.seen) {
        data.seen = std::move(seen);
        changed = true;
    }

    for (auto& [n, list] : data.places) {
        std::vector<Place> next;
        for (const auto& p : list)
            if (place_is_valid(p)) next.push_back(p);
        // Newest first; places with equal times keep their order.
        std::stable_sort(next.begin(), next.end(),
                         [](const Place& a, const Place& b) { return a.at > b.at; });
        for (auto& p : next)
            p = rename_by_arrangement(apply_renames(renames, std::move(p)), displays);
        if (next != list) {
            list = std::move(next);
            changed = true;
        }
    }
    std::erase_if(data.places, [](const auto& kv) { return kv.second.empty(); });

    // Without a real difference the generation stays as it is, so repeating the call with the same
    // displays does not count as a change.
    if (changed) {
        ++data.generation;
        data.names_seen_together.reset();
    }
}

LayoutChange reconcile_displays(SlotsData& data, const std::string& key,
                                const std::vector<DisplayRecord>& displays, std::uint64_t now_ms) {
    LayoutTracker& t = data.layout_tracker;
    // Looked at before observe_layout touches the tracker. With nothing observed yet there is no
    // earlier layout to wait out, so places are carried over at once.
    if (!t.current && !t.pending) {
        observe_layout(t, key, now_ms);
        carry_places_to_layout(data, nullptr, displays);
        data.last_displays = displays;
        return LayoutChange::Stable;
    }
    LayoutChange r = observe_layout(t, key, now_ms);
    // While a change is pending last_displays is left alone, so that once it settles, previous is
    // still the set from before the change.
    if (r == LayoutChange::Changed) {
        auto previous = std::move(data.last_displays);
        // Moving from an optional leaves it engaged with a moved-from value, so it is emptied
        // explicitly.
        data.last_displays.reset();
        carry_places_to_layout(data, previous ? &*previous : nullptr, displays);
        data.last_displays = displays;
    } else if (r == LayoutChange::Stable) {
        // The same key can come with new positions or work areas; those are taken over without
        // touching the places.
        if (!data.last_displays || *data.last_displays != displays) data.last_displays = displays;
    }
    return r;
}

Json claim_slot(WindowSlots& state, std::string_view caller, const std::string& label,
                std::optional<std::string> inherit_from) {
    start_monitor_poll(state);
    if (inherit_from && (!is_market_window_label(*inherit_from) || *inherit_from == label))
        inherit_from.reset();

    // The host is asked for its windows before data_mu is taken, so no call to it is made under
    // the lock.
    std::vector<std::string> labels;
    if (state.platform.host) labels = state.platform.host->window_labels();
    std::set<std::string, std::less<>> existing(labels.begin(), labels.end());
    std::set<std::string, std::less<>> closing;
    for (const auto& l : labels)
        if (state.platform.is_closing(l)) closing.insert(l);
    const std::uint64_t now = state.now_ms();
    const bool label_exists = existing.count(label) > 0;
    const bool label_open = label_exists && !closing.count(label);

    std::optional<std::uint32_t> slot;
    std::vector<Place> places;
    std::vector<std::string> layouts;
    {
        std::lock_guard lock(state.data_mu);
        auto& slots = state.data.open_slots;
        for (auto it = slots.begin(); it != slots.end();) {
            SlotEntry& e = it->second;
            bool drop = false;
            if (existing.count(e.label)) {
                // The window exists and is not closing, so its opening is complete and the
                // reservation ends.
                if (!closing.count(e.label)) e.opening.reset();
            } else if (e.label != label && !(inherit_from && e.label == *inherit_from)) {
                if (!e.opening) {
                    drop = true;
                } else if (e.opening->hold_until_ms <= now) {
                    // Claimed at 0 with its opener still there, a reservation is kept at 119,999
                    // ms and dropped at 120,000; with no opener it goes at 20,000. The claimed
                    // label and the slot to inherit are exempt, as both are needed below.
                    drop = !e.opening->opener ||
                           saturating_add(e.opening->since_ms, kOpenerHoldMs) <= now ||
                           !existing.count(*e.opening->opener);
                }
            }
            it = drop ? slots.erase(it) : std::next(it);
        }

        std::optional<Opening> opening;
        // A window that is already open claims for itself and needs no hold; one that is missing
        // or closing gets a new reservation.
        if (!label_open) {
            Opening o;
            if (!caller.empty() && caller != label) o.opener = std::string(caller);
            o.since_ms = now;
            o.hold_until_ms = saturating_add(now, kHoldMs);
            o.was_open = label_exists;
            opening = std::move(o);
        }

        std::optional<std::uint32_t> own;
        // Keeps the first entry of the label and erases others, so a label holds at most one slot.
        for (auto it = slots.begin(); it != slots.end();) {
            if (it->second.label == label) {
                if (!own) {
                    own = it->first;
                    ++it;
                } else {
                    it = slots.erase(it);
                }
            } else {
                ++it;
            }
        }
        if (own) {
            // Replaces the entry whole, so a repeated claim for an unopened window starts its hold
            // again.
            slots[*own] = SlotEntry{label, opening};
            slot = own;
        } else if (auto inherited =
                       inherit_from ? slot_lookup(state.data, *inherit_from) : std::nullopt) {
            // Overwriting the entry leaves the old window without a slot; its label is noted here
            // as the source of the takeover.
            if (opening) opening->inherit_from = inherit_from;
            slots[*inherited] = SlotEntry{label, opening};
            slot = inherited;
        } else {
            // The lowest free number wins, so freed slots are used again first. If all are taken,
            // slot stays empty and the answer is a null slot with empty lists.
            for (std::uint32_t n = 1; n <= kSlotCount; ++n) {
                if (!slots.count(n)) {
                    slots[n] = SlotEntry{label, opening};
                    slot = n;
                    break;
                }
            }
        }
        if (slot) {
            // Copied under the same lock as the claim, so the answer can be built after it is
            // released.
            if (auto it = state.data.places.find(*slot); it != state.data.places.end())
                places = it->second;
            layouts = known_layout_keys(state.data);
        }
    }
    if (!slot)
        return Json{{"slot", nullptr}, {"places", Json::array()}, {"layouts", Json::array()}};
    return Json{{"slot", *slot}, {"places", slot_to_json(places)}, {"layouts", layouts}};
}

}  // namespace qv::window_slots
