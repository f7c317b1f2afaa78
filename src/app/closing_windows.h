// The labels of windows on their way out. Every native emitter consults it and sends nothing to
// a window that is being closed, so a closing page never receives frames it can no longer handle.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace qv::app {

class ClosingWindows {
public:
    // Joins the set; a label already there stays once.
    void add(std::string label);
    // Leaves the set; nothing happens when it is absent.
    void forget(std::string_view label);
    bool is_closing(std::string_view label) const;

    // A test that other subsystems can hold without depending on this library.
    std::function<bool(std::string_view)> predicate();

private:
    mutable std::mutex mu_;
    std::set<std::string, std::less<>> labels_;
};

// The process-wide set, created empty on first use.
ClosingWindows& closing_windows();

bool is_window_closing(std::string_view label);
void forget_closing_window(std::string_view label);

}  // namespace qv::app
