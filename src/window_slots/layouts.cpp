/*
 * Turns the attached monitors into display records and text keys, and works out which attached
 * display stands for each entry of a remembered key. A signature is the rounded size plus scale, a
 * screen key puts the name before it, and a layout key joins the sorted screen keys, so the order
 * in which monitors are listed does not matter. parse_layout_key takes such a key apart again for
 * map_layout_to_displays, which tries the remembered arrangement first and then falls back to
 * names, signatures and a hint. Displays are passed around by index, so a mapping holds good just
 * for the list it was made from. The functions keep no state of their own; observe_layout changes
 * the tracker its caller passes in.
 */
#include "src/window_slots/layouts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/base/utf8.h"

namespace qv::window_slots {

namespace {

// The next code point of `s` at `i`; an ill-formed byte reads as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    char32_t cp = 0;
    // A length of 0 marks an ill-formed sequence. Stepping one byte past it keeps the caller's
    // loop moving.
    std::size_t n = utf8::sequence_at(s, i, &cp);
    i += n ? n : 1;
    return n ? cp : U'\uFFFD';
}

// The first UTF-16 code unit of a code point: itself, or the high surrogate.
std::uint32_t first_unit(char32_t cp) {
    // U+1F600 gives 0xD800 + (0xF600 >> 10) = 0xD83D.
    return cp < 0x10000 ? static_cast<std::uint32_t>(cp) : 0xD800 + ((cp - 0x10000) >> 10);
}

std::string shortest_fixed(double v) {
    // Catches -0 as well, which to_chars would write as "-0" and so give an equal scale a second
    // spelling.
    if (v == 0) return "0";
    // Fixed notation never switches to an exponent, so the buffer has to hold the more than 300
    // characters that the largest and smallest doubles need.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

bool same_name(const std::optional<std::string>& a, std::string_view b) {
    return name_or_empty(a) == b;
}

// The result runs parallel to `displays`; callers use one index for both.
std::vector<std::string> display_signatures(std::span<const DisplayRecord> displays) {
    std::vector<std::string> out;
    for (const auto& d : displays) out.push_back(screen_signature(d.width, d.height, d.scale));
    return out;
}

}  // namespace

double round_half_up(double v) {
    if (!std::isfinite(v)) return v;
    double r = std::floor(v + 0.5);
    // For -0.4 the floor is +0, and the sign is put back here. -0.6 is not affected, since its
    // floor is -1.
    if (r == 0 && v < 0) return -0.0;
    return r;
}

std::int64_t saturating_i64(double v) {
    if (std::isnan(v)) return 0;
    // This literal is rounded to 2^63 as a double, one past the largest int64. The comparison must
    // include equality, because casting 2^63 itself would be undefined.
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Differs from byte or code point order just where a surrogate pair meets a character from U+E000
// up: U+1F600 starts with 0xD83D and so sorts before U+FFFD.
std::strong_ordering utf16_string_cmp(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ca = next_code_point(a, i), cb = next_code_point(b, j);
        if (ca == cb) continue;
        std::uint32_t ua = first_unit(ca), ub = first_unit(cb);
        if (ua != ub) return ua <=> ub;
        // Both outside the basic plane with the same high surrogate: the low ones decide,
        // which is code point order.
        return ca <=> cb;
    }
    // At least one string is used up here, so the one with text left is the greater: "ab" against
    // "abc" compares 0 with 1.
    return (a.size() - i == 0 ? 0 : 1) <=> (b.size() - j == 0 ? 0 : 1);
}

bool utf16_less(std::string_view a, std::string_view b) { return utf16_string_cmp(a, b) < 0; }

std::vector<DisplayRecord> display_records_from_monitors(
    std::span<const shell::MonitorInfo> monitors) {
    std::vector<DisplayRecord> out;
    for (const auto& m : monitors) {
        // A monitor without area is dropped, so an index into the result need not be an index into
        // `monitors`.
        if (m.width == 0 || m.height == 0) continue;
        DisplayRecord d;
        if (!m.name.empty()) d.name = m.name;
        d.x = m.x, d.y = m.y, d.width = m.width, d.height = m.height;
        // The scale is part of the signature, so a missing or NaN value is settled as 1 before a
        // key is built from it.
        d.scale = (std::isnan(m.scale) || m.scale == 0) ? 1.0 : m.scale;
        // One zero dimension discards the whole work area, its origin included, so the record
        // never mixes a reported origin with substituted sizes.
        if (m.work_width == 0 || m.work_height == 0) {
            d.work_x = d.x, d.work_y = d.y, d.work_width = d.width, d.work_height = d.height;
        } else {
            d.work_x = m.work_x, d.work_y = m.work_y, d.work_width = m.work_width,
            d.work_height = m.work_height;
        }
        out.push_back(std::move(d));
    }
    return out;
}

Screen screen_of_display(const DisplayRecord& d) {
    return Screen{
        .name = d.name, .x = d.x, .y = d.y, .width = d.width, .height = d.height, .scale = d.scale};
}

std::optional<std::vector<Screen>> screens_of_displays(std::span<const DisplayRecord> displays) {
    // A single display has no relative positions to remember, and match_arrangement refuses fewer
    // than two screens.
    if (displays.size() < 2) return std::nullopt;
    std::vector<Screen> out;
    for (const auto& d : displays) out.push_back(screen_of_display(d));
    return out;
}

// Converting to an integer also removes the -0 that rounding can leave: a width of -0.4 prints as
// "0". The scale is not rounded, so 1.25 and 1.5 give different signatures.
std::string screen_signature(double width, double height, double scale) {
    return std::to_string(saturating_i64(round_half_up(width))) + "x" +
           std::to_string(saturating_i64(round_half_up(height))) + "@" + shortest_fixed(scale);
}

std::string display_screen_key(const DisplayRecord& d) {
    return std::string(name_or_empty(d.name)) + ":" + screen_signature(d.width, d.height, d.scale);
}

// Must keep the same form as display_screen_key, since keys made from screens are compared with
// keys made from displays.
std::string screen_key(const Screen& s) {
    return std::string(name_or_empty(s.name)) + ":" + screen_signature(s.width, s.height, s.scale);
}

std::string join_layout_key(std::vector<std::string> keys) {
    // Different names can compare equal when they hold ill-formed bytes, as those read as one
    // replacement character. The stable sort leaves such keys in input order.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string& a, const std::string& b) { return utf16_less(a, b); });
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += '|';
        out += keys[i];
    }
    return out;
}

std::string layout_key_of_displays(std::span<const DisplayRecord> displays) {
    std::vector<std::string> keys;
    for (const auto& d : displays) keys.push_back(display_screen_key(d));
    return join_layout_key(std::move(keys));
}

std::string layout_key_of_screens(std::span<const Screen> screens) {
    std::vector<std::string> keys;
    for (const auto& s : screens) keys.push_back(screen_key(s));
    return join_layout_key(std::move(keys));
}

std::vector<std::string> display_signature_keys(std::span<const DisplayRecord> displays) {
    return display_signatures(displays);
}

// Entries come out in key order, and EntryMapping indexes refer to that order. An empty key has no
// entries, but an empty piece between or after bars still yields one with both fields empty.
std::vector<LayoutEntry> parse_layout_key(std::string_view key) {
    std::vector<LayoutEntry> out;
    if (key.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = key.find('|', start);
        std::string_view piece =
            key.substr(start, bar == std::string_view::npos ? key.npos : bar - start);
        std::size_t colon = piece.find(':');
        // Without a colon the name is empty and the first character is dropped: "nocolon" gives
        // the signature "ocolon". The empty check is needed because substr(1) throws on an empty
        // piece.
        if (colon == std::string_view::npos)
            out.push_back({"", std::string(piece.empty() ? piece : piece.substr(1))});
        else
            out.push_back(
                {std::string(piece.substr(0, colon)), std::string(piece.substr(colon + 1))});
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return out;
}

std::vector<std::string> layout_key_names(std::string_view key) {
    std::vector<std::string> out;
    for (auto& e : parse_layout_key(key)) out.push_back(std::move(e.name));
    return out;
}

// The first key seen is taken at once. A different key has to stay the same for 2000 ms before it
// becomes current, and Changed is returned once, on the call that completes the wait; later calls
// with that key return Stable. Time passes just through the calls, so the caller has to keep
// polling.
LayoutChange observe_layout(LayoutTracker& t, const std::string& key, std::uint64_t now_ms) {
    if (!t.pending) {
        if (!t.current) {
            t.current = key;
            return LayoutChange::Stable;
        }
        if (key == *t.current) return LayoutChange::Stable;
        t.pending = key;
        t.pending_since = now_ms;
        return LayoutChange::Pending;
    }
    if (key == *t.pending) {
        // A time earlier than the start of the wait counts as 0 ms; the unsigned subtraction would
        // otherwise wrap to a huge value and end the wait.
        std::uint64_t held = now_ms > t.pending_since ? now_ms - t.pending_since : 0;
        if (held <= 1999) return LayoutChange::Pending;
        t.current = key;
        t.pending.reset();
        return LayoutChange::Changed;
    }
    // Another key restarts the wait, even when it is the current one. With "new" pending and "old"
    // back at 1000, "old" is reported as Changed from 3000 on.
    t.pending = key;
    t.pending_since = now_ms;
    return LayoutChange::Pending;
}

// Finds the one offset by which the remembered screens moved, then assigns displays by position.
// It gives nothing unless `arr` is the arrangement `key` was built from and one offset has at
// least two votes and no equal rival.
std::optional<ArrangementMatch> match_arrangement(std::string_view key,
                                                  std::span<const DisplayRecord> displays,
                                                  std::span<const Screen> arr) {
    if (arr.size() < 2 || key.empty()) return std::nullopt;
    for (const auto& s : arr) {
        // Writing the size test as !(width > 0) also rejects NaN.
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !(s.width > 0) || !(s.height > 0))
            return std::nullopt;
    }
    if (layout_key_of_screens(arr) != key) return std::nullopt;

    auto dsig = display_signatures(displays);
    std::vector<std::string> ssig;
    for (const auto& s : arr) ssig.push_back(screen_signature(s.width, s.height, s.scale));

    auto at_origin_screen =
        std::find_if(arr.begin(), arr.end(), [](const Screen& s) { return s.x == 0 && s.y == 0; });
    auto at_origin_display =
        std::find_if(displays.begin(), displays.end(),
                     [](const DisplayRecord& d) { return d.x == 0 && d.y == 0; });
    // When the same monitor, by name and signature, is at the origin in both lists, the desktop is
    // held not to have moved, and just the zero offset may collect votes below.
    bool anchored = false;
    if (at_origin_screen != arr.end() && at_origin_display != displays.end()) {
        auto si = static_cast<std::size_t>(at_origin_screen - arr.begin());
        auto di = static_cast<std::size_t>(at_origin_display - displays.begin());
        anchored =
            name_or_empty(at_origin_screen->name) == name_or_empty(at_origin_display->name) &&
            ssig[si] == dsig[di];
    }

    std::vector<std::pair<Point, int>> votes;
    for (std::size_t s = 0; s < arr.size(); ++s) {
        for (std::size_t d = 0; d < displays.size(); ++d) {
            if (ssig[s] != dsig[d]) continue;
            // Each pair with equal signatures votes for the offset between them. If L moves from 0
            // to -1920 and R from 1920 to 0, both vote for (-1920, 0), which wins with two.
            Point off{displays[d].x - arr[s].x, displays[d].y - arr[s].y};
            if (anchored && !(off.x == 0 && off.y == 0)) continue;
            auto it = std::find_if(votes.begin(), votes.end(),
                                   [&](const auto& v) { return v.first == off; });
            if (it == votes.end())
                votes.push_back({off, 1});
            else
                ++it->second;
        }
    }
    if (votes.empty()) return std::nullopt;
    int best = 0, at_best = 0;
    Point offset;
    for (const auto& [off, n] : votes) {
        if (n > best) {
            best = n, at_best = 1, offset = off;
        } else if (n == best) {
            ++at_best;
        }
    }
    // One vote shows merely that two sizes agree, and a tie leaves no way to choose, so both are
    // refused.
    if (best <= 1 || at_best > 1) return std::nullopt;

    ArrangementMatch m;
    m.per_screen.assign(arr.size(), std::nullopt);
    std::vector<bool> used(displays.size(), false);
    // Positions are compared exactly, with no tolerance.
    auto at_offset = [&](std::size_t s, std::size_t d) {
        return displays[d].x == arr[s].x + offset.x && displays[d].y == arr[s].y + offset.y;
    };
    for (std::size_t s = 0; s < arr.size(); ++s) {
        for (std::size_t d = 0; d < displays.size(); ++d) {
            if (dsig[d] == ssig[s] && at_offset(s, d)) {
                m.per_screen[s] = d;
                used[d] = true;
                break;
            }
        }
    }
    // Screens without a display of their signature at the expected place are retried by name:
    // first at that place with another signature, then elsewhere with the same one. The place wins
    // because its loop runs first, and a display already used is not given out again.
    for (std::size_t s = 0; s < arr.size(); ++s) {
        if (m.per_screen[s]) continue;
        std::optional<std::size_t> found;
        for (std::size_t d = 0; d < displays.size() && !found; ++d)
            if (!used[d] && same_name(displays[d].name, name_or_empty(arr[s].name)) &&
                at_offset(s, d))
                found = d;
        for (std::size_t d = 0; d < displays.size() && !found; ++d)
            if (!used[d] && same_name(displays[d].name, name_or_empty(arr[s].name)) &&
                dsig[d] == ssig[s])
                found = d;
        if (found) {
            m.per_screen[s] = found;
            used[*found] = true;
        }
    }

    // Carries the result over from the order of `arr` to the sorted order of the key. `taken` lets
    // two entries with the same name and signature go to separate screens.
    auto entries = parse_layout_key(key);
    std::vector<bool> taken(arr.size(), false);
    for (const auto& e : entries) {
        std::optional<std::size_t> r;
        for (std::size_t s = 0; s < arr.size(); ++s) {
            if (!taken[s] && name_or_empty(arr[s].name) == e.name && ssig[s] == e.signature) {
                taken[s] = true;
                r = m.per_screen[s];
                break;
            }
        }
        m.per_entry.push_back(r);
    }
    return m;
}

// Without an arrangement match, the passes run from the strongest evidence to the weakest and fill
// just what earlier ones left open, so their order decides the result. An entry stays empty when
// the evidence is missing or ambiguous.
EntryMapping map_layout_to_displays(std::string_view key, std::span<const DisplayRecord> displays,
                                    const NamePairs* seen_together, const Screen* hint,
                                    const std::vector<Screen>* arrangement) {
    auto entries = parse_layout_key(key);
    if (arrangement) {
        // A match is final: entries it leaves empty are not offered to the passes below.
        if (auto m = match_arrangement(key, displays, *arrangement)) return m->per_entry;
    }
    EntryMapping map(entries.size());
    std::vector<bool> used(displays.size(), false);
    auto dsig = display_signatures(displays);
    auto together = [&](const std::string& a, std::string_view b) {
        return seen_together && seen_together->count({a, std::string(b)}) > 0;
    };
    auto assign = [&](std::size_t e, std::size_t d) {
        map[e] = d;
        used[d] = true;
    };
    // How many unmatched entries carry this signature, and the one free display that does.
    auto unmatched_with = [&](const std::string& sig) {
        std::size_t n = 0;
        for (std::size_t e = 0; e < entries.size(); ++e)
            if (!map[e] && entries[e].signature == sig) ++n;
        return n;
    };
    // Gives nothing when two free displays share the signature, since neither could be preferred.
    auto only_free_display = [&](const std::string& sig) -> std::optional<std::size_t> {
        std::optional<std::size_t> found;
        for (std::size_t d = 0; d < displays.size(); ++d) {
            if (used[d] || dsig[d] != sig) continue;
            if (found) return std::nullopt;
            found = d;
        }
        return found;
    };
    auto key_has_name = [&](std::string_view name) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const LayoutEntry& e) { return e.name == name; });
    };

    // Exact name and signature.
    for (std::size_t e = 0; e < entries.size(); ++e) {
        for (std::size_t d = 0; d < displays.size(); ++d) {
            if (!used[d] && same_name(displays[d].name, entries[e].name) &&
                dsig[d] == entries[e].signature) {
                assign(e, d);
                break;
            }
        }
    }
    // Same signature, a name that moved from another entry.
    for (std::size_t e = 0; e < entries.size(); ++e) {
        // Exactly one open entry and one free display must carry the signature; otherwise the
        // pairing would be a guess.
        if (map[e] || unmatched_with(entries[e].signature) != 1) continue;
        auto d = only_free_display(entries[e].signature);
        if (!d) continue;
        std::string_view dname = name_or_empty(displays[*d].name);
        if (!key_has_name(dname)) continue;
        // A display whose name and signature stand together in the key belongs to that entry, so
        // it is not handed to a different one.
        bool clash = std::any_of(entries.begin(), entries.end(), [&](const LayoutEntry& o) {
            return o.name == dname && o.signature == entries[e].signature;
        });
        if (clash) continue;
        assign(e, *d);
    }
    // Same signature, a name the key never had.
    for (std::size_t e = 0; e < entries.size(); ++e) {
        if (map[e] || unmatched_with(entries[e].signature) != 1) continue;
        auto d = only_free_display(entries[e].signature);
        if (!d) continue;
        // The display needs a name that is new to the key, and a recorded pairing of the two names
        // rules the match out.
        if (!displays[*d].name || key_has_name(*displays[*d].name) ||
            together(entries[e].name, *displays[*d].name))
            continue;
        auto own = std::find_if(displays.begin(), displays.end(), [&](const DisplayRecord& x) {
            return same_name(x.name, entries[e].name);
        });
        // The entry's old name must still be in use on a display of another signature. With the
        // key "A:1920x1080@1" and displays A at 1280x1024 and C at 1920x1080, the entry goes to C.
        // If no display is called A, the entry stays open for the hint.
        if (own != displays.end() &&
            dsig[static_cast<std::size_t>(own - displays.begin())] != entries[e].signature)
            assign(e, *d);
    }
    // The hint screen: the monitor a place was on.
    if (hint) {
        std::size_t unmatched =
            static_cast<std::size_t>(std::count(map.begin(), map.end(), std::nullopt));
        std::size_t free = static_cast<std::size_t>(std::count(used.begin(), used.end(), false));
        // Equal counts mean that no monitor was added or removed among those left over.
        if (unmatched != 0 && unmatched == free) {
            std::string hsig = screen_signature(hint->width, hint->height, hint->scale);
            for (std::size_t e = 0; e < entries.size(); ++e) {
                if (map[e] || entries[e].name != name_or_empty(hint->name) ||
                    entries[e].signature != hsig)
                    continue;
                // Leaving the loop is enough, as other entries that fit the hint have the same
                // signature and would fail the same test.
                if (unmatched_with(hsig) != 1) break;
                auto d = only_free_display(hsig);
                if (!d) break;
                // Moves the hint's origin along with the entries mapped so far; the free display
                // must then be at exactly that point.
                auto shifted = shift_by_arrangement(entries, map, displays, hint->x, hint->y, key,
                                                    arrangement);
                if (!shifted || shifted->x != displays[*d].x || shifted->y != displays[*d].y) break;
                if (together(entries[e].name, name_or_empty(displays[*d].name))) break;
                assign(e, *d);
                break;
            }
        }
    }
    return map;
}

// Carries a point from the remembered arrangement over to the current displays. It comes back
// unchanged if there is no arrangement for this key or no mapped entry to measure by, and the
// result is empty if the mapped screens moved by different offsets. Indexes in `mapping` must be
// valid for `displays`.
std::optional<Point> shift_by_arrangement(const std::vector<LayoutEntry>& entries,
                                          const EntryMapping& mapping,
                                          std::span<const DisplayRecord> displays, double x,
                                          double y, std::string_view key,
                                          const std::vector<Screen>* arrangement) {
    if (!arrangement || layout_key_of_screens(*arrangement) != key) return Point{x, y};
    std::vector<Point> offsets;
    for (std::size_t e = 0; e < entries.size() && e < mapping.size(); ++e) {
        if (!mapping[e]) continue;
        for (const auto& s : *arrangement) {
            if (name_or_empty(s.name) == entries[e].name &&
                screen_signature(s.width, s.height, s.scale) == entries[e].signature) {
                const auto& d = displays[*mapping[e]];
                Point off{d.x - s.x, d.y - s.y};
                // Equal offsets are stored once, so more than one element means the screens did
                // not move together.
                if (std::find(offsets.begin(), offsets.end(), off) == offsets.end())
                    offsets.push_back(off);
                break;
            }
        }
    }
    if (offsets.empty()) return Point{x, y};
    if (offsets.size() > 1) return std::nullopt;
    return Point{x + offsets[0].x, y + offsets[0].y};
}

}  // namespace qv::window_slots
