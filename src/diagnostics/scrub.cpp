#include "src/diagnostics/diagnostics.h"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

namespace qv::diag {
namespace {

const RE2& pk_regex_init() {
    static const RE2* pattern = [] {
        auto* re = new RE2("0[xX][a-fA-F0-9]{64}");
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

// Keys are often pasted without their "0x": a run of exactly 64 hex digits standing alone is
// treated as one. Longer or shorter runs are other data (hashes, ids) and stay.
std::string redact_bare_keys(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_hex(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_hex(text[end])) ++end;
        if (end - i == 64) {
            out += kRedactedKey;
        } else {
            out.append(text, i, end - i);
        }
        i = end;
    }
    return out;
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
        Json scrubbed = Json::object();
        for (auto& [k, v] : value.items()) {
            scrub_all_texts(v);
            scrubbed[redact_private_keys(k)] = std::move(v);
        }
        value = std::move(scrubbed);
    }
}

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
    std::string out(text);
    RE2::GlobalReplace(&out, pk_regex_init(), kRedactedKey);
    return redact_bare_keys(out);
}

Json scrub_crash_event(Json event) {
    if (!event.is_object()) return event;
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
            if (crumb.is_object() && crumb.contains("data")) scrub_all_texts(crumb["data"]);
        }
    }
    return event;
}

}  // namespace qv::diag
