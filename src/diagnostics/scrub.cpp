/*
 * Replaces private keys with a fixed marker, in plain text and in crash events. Text is scanned
 * for "0x" followed by 64 hex digits, and the stretches between those matches are searched for
 * bare runs of 64 digits. The event scrubber applies this to messages, the log entry, exceptions
 * and breadcrumbs, and leaves the other members of the event as they are. Events with an
 * unexpected shape pass through without an error.
 */
#include "src/diagnostics/diagnostics.h"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

namespace qv::diag {
namespace {

// The pattern is compiled on the first call and shared from then on. It is not freed, so it stays
// usable while the process shuts down.
const RE2& pk_regex_init() {
    static const RE2* pattern = [] {
        auto* re = new RE2("0[xX][a-fA-F0-9]{64}");
        // Without a working pattern prefixed keys would go unnoticed, so the process stops instead
        // of carrying on.
        if (!re->ok()) {
            std::fputs("PK regex must compile\n", stderr);
            std::abort();
        }
        return re;
    }();
    return *pattern;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Keys are often copied without their "0x": a run of exactly 64 hex digits standing alone in
// the original text is treated as one. Longer or shorter runs are other data and stay.
void append_with_bare_keys_redacted(std::string& out, std::string_view text, std::size_t from,
                                    std::size_t to) {
    std::size_t i = from;
    while (i < to) {
        if (!is_hex(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < to && is_hex(text[end])) ++end;
        // The neighbours are looked up in the whole text, not just between from and to. In "0x"
        // plus 128 digits the match covers indexes 0 to 65; the second run starts at 66, sees a
        // hex digit at 65 and so is kept.
        bool alone = (i == 0 || !is_hex(text[i - 1])) && (end == text.size() || !is_hex(text[end]));
        if (alone && end - i == 64) {
            out += kRedactedKey;
        } else {
            out.append(text, i, end - i);
        }
        i = end;
    }
}

void scrub_text_member(Json& object, const char* key) {
    if (!object.is_object()) return;
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) *it = redact_private_keys(it->get<std::string>());
}

// Breadcrumb data is free-form, so every text inside it is scrubbed, keys included.
void scrub_all_texts(Json& value) {
    if (value.is_string()) {
        value = redact_private_keys(value.get<std::string>());
    } else if (value.is_array()) {
        for (auto& v : value) scrub_all_texts(v);
    } else if (value.is_object()) {
        // Object keys cannot be changed in place, so the object is rebuilt. Two keys that redact
        // to the same text become one entry, holding the value visited last.
        Json scrubbed = Json::object();
        for (auto& [k, v] : value.items()) {
            scrub_all_texts(v);
            scrubbed[redact_private_keys(k)] = std::move(v);
        }
        value = std::move(scrubbed);
    }
}

// Accepts the list either directly as an array or wrapped as {"values": [...]}. The pointer leads
// into the event itself, so changes made through it stay in the event; null means there is no such
// list.
Json* list_of(Json& event, const char* key) {
    auto it = event.find(key);
    if (it == event.end()) return nullptr;
    if (it->is_array()) return &*it;
    if (it->is_object()) {
        auto values = it->find("values");
        if (values != it->end() && values->is_array()) return &*values;
    }
    return nullptr;
}

}  // namespace

std::string redact_private_keys(std::string_view text) {
    const RE2& pattern = pk_regex_init();
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece match;
    // Leftmost matches, not overlapping; the text between them is checked for bare keys.
    while (pos < text.size() &&
           pattern.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
        // The match is a view into the same memory as the text, so subtracting the pointers gives
        // its offset.
        auto at = static_cast<std::size_t>(match.data() - text.data());
        append_with_bare_keys_redacted(out, text, pos, at);
        out += kRedactedKey;
        pos = at + match.size();
    }
    // Handles the rest after the last match, which is the whole text when nothing matched.
    append_with_bare_keys_redacted(out, text, pos, text.size());
    return out;
}

Json scrub_crash_event(Json event) {
    if (!event.is_object()) return event;
    // The message may be plain text or an object holding "formatted" and "message".
    if (auto it = event.find("message"); it != event.end()) {
        if (it->is_string()) {
            *it = redact_private_keys(it->get<std::string>());
        } else {
            scrub_text_member(*it, "formatted");
            scrub_text_member(*it, "message");
        }
    }
    if (auto it = event.find("logentry"); it != event.end()) {
        scrub_text_member(*it, "formatted");
        scrub_text_member(*it, "message");
    }
    if (Json* exceptions = list_of(event, "exception")) {
        for (auto& ex : *exceptions) {
            scrub_text_member(ex, "type");
            scrub_text_member(ex, "value");
        }
    }
    if (Json* crumbs = list_of(event, "breadcrumbs")) {
        for (auto& crumb : *crumbs) {
            scrub_text_member(crumb, "message");
            // The contains check matters: indexing a breadcrumb that has no "data" would add a
            // null member to it.
            if (crumb.is_object() && crumb.contains("data")) scrub_all_texts(crumb["data"]);
        }
    }
    return event;
}

}  // namespace qv::diag
