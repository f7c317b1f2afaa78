// The window-slot subsystem as the rest of the program sees it: the port that start-up and the
// window lifecycle call, the start-up load, and the thirteen window_slot_* commands as typed
// work functions (the command table reads the arguments and refuses match-statistics callers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/async.h"
#include "platform/base/result.h"
#include "platform/shell/host.h"
#include "src/window_slots/port.h"
#include "src/window_slots/state.h"

namespace qv::window_slots {

struct OpenOptions {
    shell::WindowHost* host = nullptr;
    std::function<bool(std::string_view)> is_closing;
    // The instant "milliseconds since process start" counts from.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::shared_ptr<ThreadClock> clock;  // none: the real clock
};

// The start-up load of "window-slots.json" (or its ".bak") in `app_data_dir`, with the clean-up
// of temporary files left by an interrupted save. Without a directory nothing is ever saved.
std::shared_ptr<WindowSlots> open_window_slots_state(
    const std::optional<std::filesystem::path>& app_data_dir, OpenOptions options);
std::unique_ptr<WindowSlotsPort> make_window_slots_port(std::shared_ptr<WindowSlots> state);

// The commands. `caller` is the calling window's label; an optional `label` must equal it where
// a window acts only on itself.
CommandResult window_slot_claim(WindowSlots& s, std::string_view caller, const std::string& label,
                                const std::optional<std::string>& inherit_from);
CommandResult window_slot_release(WindowSlots& s, const std::string& label);
CommandResult window_slot_places(WindowSlots& s, std::uint32_t slot);
CommandResult window_slot_import(WindowSlots& s, const Json& places);
CommandResult window_slot_record(WindowSlots& s, std::string_view caller,
                                 const std::optional<std::string>& label,
                                 std::optional<bool> placed);
CommandResult window_slot_hint(WindowSlots& s, std::string_view caller,
                               const std::optional<std::string>& label, double panel_logical,
                               bool collapsed);
CommandResult window_slot_sorting(WindowSlots& s, std::string_view caller,
                                  const std::optional<std::string>& label, bool begin);
CommandResult window_slot_unopened(WindowSlots& s, const std::string& label);
CommandResult window_slot_opening(WindowSlots& s, const std::string& label);
CommandResult window_slot_opener_move(WindowSlots& s, const std::string& label, double x, double y);
CommandResult window_slot_placing(WindowSlots& s, std::string_view caller,
                                  const std::optional<std::string>& label);
CommandResult window_slot_reveal(WindowSlots& s, std::string_view caller,
                                 const std::optional<std::string>& label);
// Answers through `done`, from a task on `executor`, polling on `clock`.
void window_slot_await_shown(std::shared_ptr<WindowSlots> s, std::string label,
                             std::uint64_t timeout_ms, async::Clock& clock,
                             async::Executor executor, std::function<void(bool)> done);

}  // namespace qv::window_slots
