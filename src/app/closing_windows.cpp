/*
 * Keeps a mutex-guarded set of window labels, shared through one process-wide instance that the
 * free functions consult.
 */
#include "src/app/closing_windows.h"

namespace qv::app {

void ClosingWindows::add(std::string label) {
    std::lock_guard lock(mu_);
    labels_.insert(std::move(label));
}

void ClosingWindows::forget(std::string_view label) {
    std::lock_guard lock(mu_);
    // The set's transparent comparison finds a string_view without building a string.
    if (auto it = labels_.find(label); it != labels_.end()) labels_.erase(it);
}

bool ClosingWindows::is_closing(std::string_view label) const {
    std::lock_guard lock(mu_);
    return labels_.find(label) != labels_.end();
}

std::function<bool(std::string_view)> ClosingWindows::predicate() {
    // Captures the set by pointer, so the set must outlive the returned function.
    return [this](std::string_view label) { return is_closing(label); };
}

ClosingWindows& closing_windows() {
    static ClosingWindows* set = new ClosingWindows();  // never destroyed: emitters may outlive main
    return *set;
}

bool is_window_closing(std::string_view label) { return closing_windows().is_closing(label); }

void forget_closing_window(std::string_view label) { closing_windows().forget(label); }

}  // namespace qv::app
