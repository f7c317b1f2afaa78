// Event names shared by the native emitters and the pages' listeners.
#pragma once

#include <string>
#include <string_view>

namespace qv::shell {

// An event name is non-empty and made of ASCII letters, digits, "-", "/", ":" and "_". The same
// rule holds on the page side, so a name accepted here can always be listened to.
bool is_valid_event_name(std::string_view name);

// "name//label": the per-window event name that native emitters and page listeners build alike.
std::string per_window_event_name(std::string_view name, std::string_view label);

}  // namespace qv::shell
