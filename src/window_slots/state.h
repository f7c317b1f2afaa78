// The window-slot state shared by the commands, the main-thread steps and the worker threads,
// with the records it holds. Internal to this subsystem (and its tests).
//
// Locks, in the only order they are ever taken: save_lock, then the data mutex (released),
// then the saver lock (released), then the file lock of "window-slots.json.lck". The data mutex
// and the saver lock are never held together, the reveal mutex never together with the data
// mutex, and no platform query is made while any of them is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/host.h"
#include "src/window_slots/clock.h"

namespace qv::window_slots {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kSlotCount = 100;
inline constexpr std::size_t kPlacesPerSlot = 6;
inline constexpr std::size_t kSeenKept = 8;

// One monitor of a remembered configuration, or the monitor a place was on.
struct Screen {
    std::optional<std::string> name;
    double x = 0, y = 0, width = 0, height = 0;
    double scale = 1.0;
    bool operator==(const Screen&) const = default;
};

// Where a window of a slot was, for one screen configuration.
struct Place {
    std::optional<double> dx, dy;
    std::string layout;
    std::optional<std::vector<Screen>> arrangement;
    std::optional<Screen> screen;
    double x = 0, y = 0, width = 0, height = 0;
    double scale = 1.0;
    double at = 0;
    bool maximized = false;
    bool operator==(const Place&) const = default;
};

// One monitor attached now.
struct DisplayRecord {
    std::optional<std::string> name;
    double x = 0, y = 0, width = 0, height = 0;
    double scale = 1.0;
    double work_x = 0, work_y = 0, work_width = 0, work_height = 0;
    bool operator==(const DisplayRecord&) const = default;
};

struct LayoutTracker {
    std::optional<std::string> current;
    std::optional<std::string> pending;
    std::uint64_t pending_since = 0;
};

struct WindowHint {
    double panel_logical = 0;
    bool collapsed = false;
};

struct Opening {
    std::optional<std::string> opener;
    std::optional<std::string> inherit_from;
    std::uint64_t since_ms = 0;
    std::uint64_t hold_until_ms = 0;
    bool was_open = false;
};

struct SlotEntry {
    std::string label;
    std::optional<Opening> opening;
};

struct RevealState {
    std::optional<std::uint64_t> first_seen_ms;
    std::uint64_t last_update_ms = 0;
    bool placing = false;
    bool revealed = false;
};

using NamePairs = std::set<std::pair<std::string, std::string>>;
using PlacesMap = std::map<std::uint32_t, std::vector<Place>>;

// What the data mutex guards.
struct SlotsData {
    std::vector<std::vector<Screen>> seen;
    LayoutTracker layout_tracker;
    std::optional<std::vector<DisplayRecord>> last_displays;
    std::map<std::string, WindowHint, std::less<>> hints;
    std::map<std::string, std::uint64_t, std::less<>> sorting_until;
    std::map<std::uint32_t, SlotEntry> open_slots;
    PlacesMap places;
    std::optional<NamePairs> names_seen_together;
    std::uint64_t generation = 0;
    bool imported = false;
};

// What the saver lock guards.
struct SaverState {
    std::optional<SteadyTime> last_change;
    std::optional<SteadyTime> retry_at;
    std::uint64_t saved_generation = 0;
    std::uint32_t failures = 0;
    bool dirty = false;
    bool thread_started = false;
};

// What the state reaches of the rest of the program.
struct Platform {
    shell::WindowHost* host = nullptr;
    std::function<bool(std::string_view)> is_closing = [](std::string_view) { return false; };
    std::shared_ptr<ThreadClock> clock = real_thread_clock();
    // The instant "milliseconds since process start" counts from.
    SteadyTime started = std::chrono::steady_clock::now();
};

struct WindowSlots : std::enable_shared_from_this<WindowSlots> {
    std::optional<fs::path> path;
    Duration debounce = std::chrono::milliseconds(500);
    Platform platform;

    std::mutex saver_mu;
    SaverState saver;
    std::condition_variable saver_wake;

    std::mutex save_lock;

    std::mutex data_mu;
    SlotsData data;

    std::mutex reveal_mu;
    std::map<std::string, RevealState, std::less<>> reveal_states;

    std::atomic<bool> screens_thread_started{false};

    ThreadClock& clock() const { return *platform.clock; }
    // Whole milliseconds since the start instant; 0 before it.
    std::uint64_t now_ms() const;
    // Wall-clock milliseconds since 1970; 0 before it.
    double wall_ms() const;
};

// Names threads within the 15 characters the kernel keeps.
void set_thread_name(const char* name);

}  // namespace qv::window_slots
