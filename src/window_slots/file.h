// The file "window-slots.json": reading and writing its JSON, the start-up load with its ".bak"
// fallback and its clean-up of leftover temporary files, the atomic save and the lock file.
#pragma once

#include <string_view>

#include "src/window_slots/state.h"

namespace qv::window_slots {

// Numbers as the file writes them: whole values below 2^53 as integers, other finite values
// in their shortest round-trip form, values that are not finite as null.
Json number_json(double v);

Json screen_to_json(const Screen& s);
Json screens_to_json(const std::vector<Screen>& screens);
Json slot_to_json(const std::vector<Place>& places);
std::optional<Screen> screen_from_json(const Json& v);
std::optional<std::vector<Screen>> screens_from_json(const Json& v);
std::optional<Place> parse_imported_slot(const Json& v);
PlacesMap import_places(const Json& v);

// A place that can be used at all: finite position, finite size of at least 100 each way.
bool place_is_valid(const Place& p);

// The saved part of a file's content; nothing when it is not UTF-8, not JSON or not an object.
std::optional<SlotsData> load_window_slots(std::string_view bytes);

// The bytes a save writes for this content.
std::string encode_window_slots(const PlacesMap& places, bool imported,
                                const std::vector<std::vector<Screen>>& seen);

// The start-up load. No directory: an empty state that never saves.
std::shared_ptr<WindowSlots> open_window_slots(const std::optional<fs::path>& app_data_dir,
                                               Platform platform = {});

std::string path_with_suffix(const fs::path& path, std::string_view suffix);

// The exclusive lock on "<path>.lck"; released when it is dropped.
class SlotsFileLock {
  public:
    explicit SlotsFileLock(int fd) : fd_(fd) {}
    SlotsFileLock(SlotsFileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    SlotsFileLock& operator=(SlotsFileLock&&) = delete;
    ~SlotsFileLock();

  private:
    int fd_;
};
// Tries `tries` times, 10 ms apart: "window slots file is locked" when every try found it held.
Result<SlotsFileLock> lock_slots_file(const fs::path& path, int tries, ThreadClock& clock);

// One atomic save; succeeds without writing when nothing changed since the last one.
Status save_window_slots_status(WindowSlots& state);
bool save_window_slots(WindowSlots& state);

namespace detail {
// The number the next save's temporary file will carry.
std::uint64_t peek_temp_counter();
}  // namespace detail

}  // namespace qv::window_slots
