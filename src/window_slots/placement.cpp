/*
 * Translates between live window rectangles and the places remembered per slot. In one direction
 * resolve_place finds where a remembered place lands on the displays present now; in the other,
 * place_window reads a window's frame from the host, builds a place and puts it at the head of the
 * slot's list. place_window relies on resolve_place to pick earlier places to borrow from and to
 * decide which old ones the new one replaces. Slot data is touched under data_mu, while host
 * queries, the save request and the recording of other windows happen outside it.
 */
#include "src/window_slots/placement.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "src/window_slots/claim.h"
#include "src/window_slots/file.h"
#include "src/window_slots/saver.h"

namespace qv::window_slots {

namespace {

Rect rounded(const Rect& r) {
    return {round_half_up(r.x), round_half_up(r.y), round_half_up(r.width),
            round_half_up(r.height)};
}

// Shared area of the two rectangles, 0 when they merely touch. A 100x100 window at x 1900 on a
// 1920 wide display shares 20 x 100 = 2000.
double overlap(const Rect& r, const DisplayRecord& d) {
    double w = std::min(r.x + r.width, d.x + d.width) - std::max(r.x, d.x);
    double h = std::min(r.y + r.height, d.y + d.height) - std::max(r.y, d.y);
    return (w > 0 && h > 0) ? w * h : 0;
}

// Distance from c to the span starting at lo, 0 inside it and on both ends: c 2000 against 0 to
// 1920 gives 80.
double gap(double c, double lo, double len) {
    if (c < lo) return lo - c;
    if (c > lo + len) return c - (lo + len);
    return 0;
}

std::set<std::string> layout_set(const std::vector<Place>& places) {
    std::set<std::string> out;
    for (const auto& p : places) out.insert(p.layout);
    return out;
}

// The time of the first entry is left out of the comparison. place_window stamps a fresh time on
// that entry at each recording, so comparing it would make an unmoved window look changed and
// cause a save every time.
bool same_list(const std::vector<Place>& a, const std::vector<Place>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i == 0) {
            Place x = a[0], y = b[0];
            x.at = y.at = 0;
            if (!(x == y)) return false;
        } else if (!(a[i] == b[i])) {
            return false;
        }
    }
    return true;
}

// Whether the place's layout maps fully onto the displays now.
struct MappingScore {
    bool full = false;
    std::size_t matched = 0, unmatched = 0;
};
// Full needs each entry of the key matched and as many entries as displays. Two matched entries
// against three displays give matched 2, unmatched 0, but not full; an empty mapping is never full
// either.
MappingScore score_mapping(const Place& p, std::span<const DisplayRecord> displays,
                           const NamePairs* nst) {
    auto m = map_layout_to_displays(p.layout, displays, nst, p.screen ? &*p.screen : nullptr,
                                    p.arrangement ? &*p.arrangement : nullptr);
    MappingScore s;
    for (const auto& e : m) (e ? s.matched : s.unmatched)++;
    s.full = !m.empty() && s.unmatched == 0 && m.size() == displays.size();
    return s;
}

// The offset is added as stored, while the size follows the scale. With dx 100, width 800 and
// scale 1, a display at x 1920 with scale 2 gives x 2020 and width 1600.
Landing land_on(const Place& p, std::span<const DisplayRecord> displays, std::size_t d) {
    const auto& D = displays[d];
    double ratio = p.scale == 0 ? 1 : D.scale / p.scale;
    return {{D.x + round_half_up(p.dx.value_or(0)), D.y + round_half_up(p.dy.value_or(0)),
             round_half_up(p.width * ratio), round_half_up(p.height * ratio)},
            d};
}

// Zero, negative, infinite and NaN scales become 1, so the products and ratios built from the
// result stay usable.
double sane_scale(double s) { return (std::isfinite(s) && s > 0) ? s : 1.0; }

}  // namespace

// Tries three rules in turn: largest overlap among displays of the given scale, largest overlap on
// any display, then the display nearest to the rectangle's centre. A small overlap at the right
// scale therefore beats a larger one at another scale, and scale 0 skips the first rule. The last
// rule reports area 0, which tells the caller that nothing overlapped.
std::optional<DisplayChoice> best_display_for_rect(const Rect& r,
                                                   std::span<const DisplayRecord> displays,
                                                   bool prefer, std::size_t preferred,
                                                   double scale) {
    if (displays.empty()) return std::nullopt;
    auto better_tie = [&](std::size_t a, std::size_t b) {  // is a better than b at a tie?
        // The preferred display wins just when areas or distances are equal. Otherwise the screen
        // key and then the index decide, so the same input gives the same choice.
        if (prefer && (a == preferred || b == preferred)) return a == preferred;
        auto c = utf16_string_cmp(display_screen_key(displays[a]), display_screen_key(displays[b]));
        return c < 0 || (c == 0 && a < b);
    };
    auto largest = [&](bool same_scale) -> std::optional<DisplayChoice> {
        std::optional<DisplayChoice> best;
        for (std::size_t i = 0; i < displays.size(); ++i) {
            if (same_scale && displays[i].scale != scale) continue;
            double a = overlap(r, displays[i]);
            if (!(a > 0)) continue;
            if (!best || a > best->area || (a == best->area && better_tie(i, best->index)))
                best = DisplayChoice{i, a};
        }
        return best;
    };
    if (scale != 0)
        if (auto b = largest(true)) return b;
    if (auto b = largest(false)) return b;
    double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    std::optional<std::size_t> best;
    double best_dist = 0;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const auto& d = displays[i];
        double dist = std::hypot(gap(cx, d.x, d.width), gap(cy, d.y, d.height));
        if (!best || dist < best_dist || (dist == best_dist && better_tie(i, *best))) {
            best = i;
            best_dist = dist;
        }
    }
    // The list is not empty here and the first display is always taken as a candidate, so best is
    // set.
    return DisplayChoice{*best, 0};
}

// Tries the most specific evidence first: absolute coordinates if no screen was stored, then the
// stored arrangement, then the layout key's mapping for the screen's name, and last a score for
// each display. Nothing is returned when no display is a credible match, which place_window uses
// to tell places that still apply from those that don't.
std::optional<Landing> resolve_place(const Place& p, std::span<const DisplayRecord> displays,
                                     const NamePairs* nst) {
    if (!place_is_valid(p) || displays.empty()) return std::nullopt;
    if (!p.screen) {
        Rect r = rounded({p.x, p.y, p.width, p.height});
        auto D = best_display_for_rect(r, displays, false, 0, p.scale);
        if (!D || !(D->area > 0)) return std::nullopt;
        double S = displays[D->index].scale;
        // Reach is measured along one row, 15 times the scale below the top edge: y 100 at scale 2
        // gives row 130.
        double row = r.y + round_half_up(15 * S);
        double reach = 0;
        for (const auto& d : displays) {
            // Widths add up across displays of the same scale whose work area contains the row, so
            // a window straddling two of them gets credit for both parts.
            if (d.scale != S || !(d.work_y <= row && row < d.work_y + d.work_height)) continue;
            reach += std::max(
                0.0, std::min(r.x + r.width, d.work_x + d.work_width) - std::max(r.x, d.work_x));
        }
        // An 800 wide window needs 100 of its width reachable, an 80 wide one all 80.
        if (reach < std::min(r.width, 100.0)) return std::nullopt;
        return Landing{r, D->index};
    }
    const Screen& screen = *p.screen;
    const std::vector<Screen>* arr = p.arrangement ? &*p.arrangement : nullptr;
    if (arr) {
        if (auto m = match_arrangement(p.layout, displays, *arr)) {
            std::string sig = screen_signature(screen.width, screen.height, screen.scale);
            std::optional<std::size_t> at;
            // Position is part of the first search so that two screens with equal name and
            // signature stay apart. The second search drops it and takes the first screen that
            // agrees on the rest.
            for (std::size_t i = 0; i < arr->size() && !at; ++i) {
                const auto& s = (*arr)[i];
                if (name_or_empty(s.name) == name_or_empty(screen.name) &&
                    screen_signature(s.width, s.height, s.scale) == sig && s.x == screen.x &&
                    s.y == screen.y)
                    at = i;
            }
            for (std::size_t i = 0; i < arr->size() && !at; ++i) {
                const auto& s = (*arr)[i];
                if (name_or_empty(s.name) == name_or_empty(screen.name) &&
                    screen_signature(s.width, s.height, s.scale) == sig)
                    at = i;
            }
            if (at) {
                // The arrangement matched but this screen has no counterpart in it, so the looser
                // rules below are not tried.
                if (!m->per_screen[*at]) return std::nullopt;
                return land_on(p, displays, *m->per_screen[*at]);
            }
        }
    }
    auto entries = parse_layout_key(p.layout);
    std::string ssig = screen_signature(screen.width, screen.height, screen.scale);
    std::string_view sname = name_or_empty(screen.name);
    if (!sname.empty()) {
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (entries[e].name != sname || entries[e].signature != ssig) continue;
            auto m = map_layout_to_displays(p.layout, displays, nst, &screen, arr);
            // Only a mapping to a display with a different name is settled here. One that keeps
            // the name goes on to the scoring, which also weighs size, scale and position.
            if (m[e] && name_or_empty(displays[*m[e]].name) != sname)
                return land_on(p, displays, *m[e]);
            break;
        }
    }
    std::size_t in_key = static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(), [&](const LayoutEntry& e) { return e.name == sname; }));
    std::size_t present = sname.empty()
                              ? 0
                              : static_cast<std::size_t>(std::count_if(
                                    displays.begin(), displays.end(), [&](const DisplayRecord& d) {
                                        return name_or_empty(d.name) == sname;
                                    }));
    // If the key holds a name twice and just one such display is present, the name can't say which
    // one is left. The loop below then accepts it only at the stored position.
    bool name_ok = in_key <= 1 || present >= in_key;
    auto plain = map_layout_to_displays(p.layout, displays, nst, nullptr, arr);
    auto shifted =
        shift_by_arrangement(entries, plain, displays, screen.x, screen.y, p.layout, arr);
    double sw = round_half_up(screen.width), sh = round_half_up(screen.height);
    std::optional<std::size_t> best;
    int best_score = 0;
    double best_dist = 0;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const auto& d = displays[i];
        bool same_pos = d.x == screen.x && d.y == screen.y;
        bool same_size = round_half_up(d.width) == sw && round_half_up(d.height) == sh;
        int score;
        // A shared name scores 3 to 8, with size weighing most: the same size at another scale and
        // position makes 6, while the same scale and position at another size makes 5.
        if (screen.name && d.name && *screen.name == *d.name) {
            if (!name_ok && !same_pos) continue;
            score =
                3 + (same_size ? 3 : 0) + (d.scale == screen.scale ? 1 : 0) + (same_pos ? 1 : 0);
        } else {
            // A display without the stored name has to agree in size and scale and sit exactly
            // where the arrangement puts the screen now. It is not considered while a display with
            // the stored name is present.
            if (!same_size || d.scale != screen.scale || !shifted || d.x != shifted->x ||
                d.y != shifted->y || present != 0)
                continue;
            if (d.name) {
                bool in_layout =
                    std::any_of(entries.begin(), entries.end(),
                                [&](const LayoutEntry& e) { return e.name == *d.name; });
                // A name that was in the same layout, or was seen together with the stored one,
                // belongs to a different monitor and can't be this screen under a new name.
                if (in_layout || (nst && nst->count({std::string(sname), *d.name}))) continue;
            }
            score = 4 + (same_pos ? 1 : 0);
        }
        double dist = std::hypot(d.x - screen.x, d.y - screen.y);
        // Equal scores go to the display closest to the stored position, and after that to the
        // lower index.
        if (!best || score > best_score || (score == best_score && dist < best_dist)) {
            best = i, best_score = score, best_dist = dist;
        }
    }
    if (!best) return std::nullopt;
    return land_on(p, displays, *best);
}

namespace {

// A place for the rounded rectangle, on display `d` when there is one.
Place place_on(const Rect& r0, const DisplayRecord* d, double scale) {
    Rect r = rounded(r0);
    Place p{.x = r.x,
            .y = r.y,
            .width = r.width,
            .height = r.height,
            .scale = scale == 0 ? 1.0 : scale};
    if (d) {
        p.screen = screen_of_display(*d);
        p.dx = r.x - d->x;
        p.dy = r.y - d->y;
    }
    return p;
}

}  // namespace

// The nearest display is stored even when the rectangle overlaps none, so only an empty display
// list yields a place without a screen.
Place place_from_rect(const Rect& r, std::span<const DisplayRecord> displays, bool prefer,
                      std::size_t preferred, double scale) {
    auto D =
        best_display_for_rect(rounded(r), displays, prefer, preferred, scale == 0 ? 1.0 : scale);
    return place_on(r, D ? &displays[D->index] : nullptr, scale);
}

// The given display is used without an overlap search, so dx and dy are relative to it wherever
// the rectangle lies.
Place maximized_place_from_rect(const Rect& r, const DisplayRecord& d, double scale) {
    Place p = place_on(r, &d, scale);
    p.maximized = true;
    return p;
}

// Two names in one layout key stand for two separate monitors. Each pair is stored in both orders
// so a lookup works either way; a key with A, B and A gives just A-B and B-A.
NamePairs build_names_seen_together(const SlotsData& data) {
    NamePairs out;
    for (const auto& key : known_layout_keys(data)) {
        std::vector<std::string> names;
        for (auto& n : layout_key_names(key))
            if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end())
                names.push_back(n);
        for (const auto& a : names)
            for (const auto& b : names)
                if (a != b) out.insert({a, b});
    }
    return out;
}

// A missing host and an unavailable monitor list both come back as an empty list, on which
// place_window records nothing.
std::vector<DisplayRecord> window_display_records(WindowSlots& state) {
    if (!state.platform.host) return {};
    auto monitors = state.platform.host->monitors();
    if (!monitors) return {};
    return display_records_from_monitors(*monitors);
}

// Returns true only if the slot's list was changed. A false result can still come with a save or
// with other windows being recorded, when reconciling the displays had an effect. The placed flag
// lets a window that isn't visible be recorded; it does not override the minimized or closing
// checks.
bool place_window(WindowSlots& state, std::string_view label, bool placed) {
    {
        std::lock_guard lock(state.data_mu);
        if (!slot_lookup(state.data, label)) return false;
    }
    if (!state.platform.host) return false;
    auto frame = state.platform.host->window_frame(label);
    if (!frame) return false;
    const bool closing = state.platform.is_closing(label);
    WindowHint hint;
    {
        std::lock_guard lock(state.data_mu);
        if (auto it = state.data.hints.find(label); it != state.data.hints.end()) hint = it->second;
    }
    if (frame->minimized || closing || (!frame->visible && !placed)) return false;
    if (frame->inner_width == 0 || frame->inner_height == 0) return false;
    const double scale = sane_scale(frame->scale);
    // The panel width is kept in logical units and turned into pixels here: 300 at scale 1.5 is
    // 450. It is later taken off the frame's width.
    const double panel_px = round_half_up(hint.panel_logical * scale);
    const auto displays = window_display_records(state);
    if (displays.empty()) return false;
    const double at = state.wall_ms();
    const std::uint64_t now = state.now_ms();
    const double x = frame->outer_x, y = frame->outer_y;
    const double width = frame->inner_width, height = frame->inner_height;

    bool stored = false, record_others = false, save = false;
    {
        std::lock_guard lock(state.data_mu);
        SlotsData& data = state.data;
        const std::uint64_t generation = data.generation;
        // The slot is looked up again because the lock was released during the host queries and
        // the data may have changed since.
        auto slot = slot_lookup(data, label);
        std::string key = layout_key_of_displays(displays);
        if (!slot || key.empty()) return false;
        // The recording sits in a lambda so that its early returns still reach the generation
        // check below, which also catches changes made by reconcile_displays.
        [&] {
            LayoutChange change = reconcile_displays(data, key, displays, now);
            if (change == LayoutChange::Pending) return;
            record_others = change == LayoutChange::Changed;
            // Set before this return, record_others still has the other windows recorded when this
            // one has to wait.
            if (auto it = data.sorting_until.find(label);
                it != data.sorting_until.end() && it->second > now)
                return;
            if (!data.names_seen_together || data.names_seen_together->empty())
                data.names_seen_together = build_names_seen_together(data);
            // This points into data, so the cache may be reset only after the last use of nst, at
            // the end of the lambda.
            const NamePairs* nst = &*data.names_seen_together;
            std::vector<Place> places;
            if (auto it = data.places.find(*slot); it != data.places.end())
                for (const auto& p : it->second)
                    if (place_is_valid(p)) places.push_back(p);
            // Newest first, with the stored order kept for equal times. The searches below rely on
            // this, and reference and newest point into this vector, so it must not change
            // afterwards.
            std::stable_sort(places.begin(), places.end(),
                             [](const Place& a, const Place& b) { return a.at > b.at; });
            if (x < -29'999 || y <= -30'000) return;

            // The place this configuration had, else the best other one that still lands.
            const Place* reference = nullptr;
            for (const auto& p : places)
                if (p.layout == key) {
                    reference = &p;
                    break;
                }
            if (!reference && !places.empty()) {
                struct Ranked {
                    std::size_t index;
                    int kind;
                    MappingScore score;
                };
                std::vector<Ranked> ranked;
                for (std::size_t i = 0; i < places.size(); ++i) {
                    auto s = score_mapping(places[i], displays, nst);
                    // Places that map fully come first, then those without a layout, then partial
                    // matches. Among partial ones, 2 matched and 1 unmatched goes ahead of 1
                    // matched and 0 unmatched, and the newer place wins a full tie.
                    int kind = s.full ? 0 : places[i].layout.empty() ? 1 : 2;
                    ranked.push_back({i, kind, s});
                }
                std::stable_sort(ranked.begin(), ranked.end(),
                                 [](const Ranked& a, const Ranked& b) {
                                     if (a.kind != b.kind) return a.kind < b.kind;
                                     if (a.kind == 2) {
                                         if (a.score.matched != b.score.matched)
                                             return a.score.matched > b.score.matched;
                                         if (a.score.unmatched != b.score.unmatched)
                                             return a.score.unmatched < b.score.unmatched;
                                     }
                                     return a.index < b.index;
                                 });
                for (const auto& r : ranked)
                    if (resolve_place(places[r.index], displays, nst)) {
                        reference = &places[r.index];
                        break;
                    }
                // When none of them lands, the newest still serves as a source of size and offset.
                if (!reference) reference = &places.front();
            }
            const Place* newest = places.empty() ? nullptr : &places.front();
            std::optional<Landing> newest_landing =
                newest ? resolve_place(*newest, displays, nst) : std::nullopt;
            // The display where the newest place lands wins ties, so a window split evenly between
            // two displays stays with the one it had.
            const bool prefer = newest_landing.has_value();
            const std::size_t preferred = newest_landing ? newest_landing->display : 0;

            Place next;
            // A collapsed window's own size is ignored. The newest place supplies it, rescaled:
            // 800 at scale 1 becomes 1200 at scale 1.5. Without an earlier place there is no size
            // to take, and nothing is recorded.
            if (hint.collapsed) {
                if (!newest) return;
                double ratio = newest->scale == 0 ? 1 : scale / newest->scale;
                next = place_from_rect({x, y, round_half_up(newest->width * ratio),
                                        round_half_up(newest->height * ratio)},
                                       displays, prefer, preferred, scale);
            } else if (frame->maximized) {
                auto D =
                    best_display_for_rect(rounded({x, y, std::max(0.0, width - panel_px), height}),
                                          displays, prefer, preferred, scale);
                if (!D) return;
                const DisplayRecord& d = displays[D->index];
                // Takes the position from the landing but the size and scale from the place
                // itself. The landing's size is already converted, so storing it with the old
                // scale would convert it twice: 800 at scale 1 lands as 1600 on a scale 2 display
                // and would next come out as 3200.
                auto from_landing = [&](const Place& p) -> std::optional<Place> {
                    auto l = resolve_place(p, displays, nst);
                    if (!l || l->display != D->index) return std::nullopt;
                    return maximized_place_from_rect(
                        {l->rect.x, l->rect.y, round_half_up(p.width), round_half_up(p.height)}, d,
                        p.scale == 0 ? d.scale : p.scale);
                };
                std::optional<Place> m = newest ? from_landing(*newest) : std::nullopt;
                if (!m && reference) m = from_landing(*reference);
                if (!m && reference) {
                    double ratio = reference->scale == 0 ? 1 : d.scale / reference->scale;
                    double w = round_half_up(reference->width * ratio),
                           h = round_half_up(reference->height * ratio);
                    double ox = d.x + reference->dx.value_or(0) * ratio,
                           oy = d.y + reference->dy.value_or(0) * ratio;
                    // Capping the width first keeps the right limit from falling left of the work
                    // area. In a work area from 0 to 1920, a width of 800 at 1500 is moved to
                    // 1120.
                    w = std::min(w, d.work_width);
                    double px = round_half_up(
                        std::min(std::max(ox, d.work_x), d.work_x + d.work_width - w));
                    double py = round_half_up(
                        std::min(std::max(oy, d.work_y), d.work_y + d.work_height - h));
                    m = maximized_place_from_rect({px, py, w, h}, d, d.scale);
                }
                // With no earlier place at all, the work area itself becomes the stored rectangle.
                if (!m)
                    m = maximized_place_from_rect({d.work_x, d.work_y, d.work_width, d.work_height},
                                                  d, d.scale);
                next = *m;
            } else {
                double w = width - panel_px;
                // The negated comparisons also turn away NaN, which a plain "less than" would let
                // through.
                if (!(height >= 100) || !(w >= 100) || !std::isfinite(w)) return;
                next = place_from_rect({x, y, w, height}, displays, prefer, preferred, scale);
            }
            if (!place_is_valid(next)) return;
            next.layout = key;
            next.arrangement = screens_of_displays(displays);
            next.at = at;

            // The new place replaces those that apply to the same displays: the ones with this
            // key, the ones whose layout maps fully, and the ones without a layout that land now.
            // The rest belong to other configurations and follow in order of age.
            std::vector<Place> list{next};
            for (const auto& p : places) {
                if (p.layout == key) continue;
                if (!p.layout.empty() && score_mapping(p, displays, nst).full) continue;
                if (p.layout.empty() && resolve_place(p, displays, nst)) continue;
                list.push_back(p);
            }
            // The list runs from newest to oldest after the new place, so the cut drops the
            // oldest.
            if (list.size() > kPlacesPerSlot) list.resize(kPlacesPerSlot);
            auto old_it = data.places.find(*slot);
            std::vector<Place> old =
                old_it == data.places.end() ? std::vector<Place>{} : old_it->second;
            // Leaving before the generation is raised means an unchanged window asks for no save.
            if (same_list(list, old)) return;
            bool keys_changed = layout_set(list) != layout_set(old);
            data.places[*slot] = std::move(list);
            ++data.generation;
            stored = true;
            // The cached name pairs come from the known layout keys, so they are rebuilt on next
            // use once this slot's set of keys differs.
            if (keys_changed) data.names_seen_together.reset();
        }();
        save = data.generation != generation;
    }
    if (save) request_slots_save(state);
    // Runs after the lock is released, since it leads back into place_window, which takes data_mu.
    // The label just handled is left out.
    if (record_others) record_all_windows(state, label);
    return stored;
}

// Records each window that has a slot, except the given one. Passing false for placed means hidden
// windows are skipped.
void record_all_windows(WindowSlots& state, std::optional<std::string_view> except) {
    if (!state.platform.host) return;
    for (const auto& label : state.platform.host->window_labels()) {
        if (except && label == *except) continue;
        bool slotted;
        {
            // The lock covers only the lookup and is gone before place_window takes it again.
            std::lock_guard lock(state.data_mu);
            slotted = slot_lookup(state.data, label).has_value();
        }
        if (slotted) place_window(state, label, false);
    }
}

}  // namespace qv::window_slots
