/*
 * Checks event names byte by byte and builds per-window names, which are not checked when joined.
 */
#include "platform/shell/events.h"

namespace qv::shell {

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        // A newline must stay refused: the bridge scripts split an event's name from its payload
        // at the first newline.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string per_window_event_name(std::string_view name, std::string_view label) {
    std::string out;
    out.reserve(name.size() + 2 + label.size());
    out.append(name).append("//").append(label);
    return out;
}

}  // namespace qv::shell
