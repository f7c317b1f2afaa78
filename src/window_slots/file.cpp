/*
 * Turns the window places held in memory into JSON and back, and moves that JSON to and from disk.
 * At start-up the main file and its backup are both read, the first one that parses supplies the
 * state, and leftover temporary files are cleared. A save copies the state, encodes the copy and
 * replaces the file under a lock shared between processes. A generation number links edits to
 * saves: a save has work to do when the state's number is above the last one recorded as written.
 * Reading drops bad entries instead of rejecting the whole file.
 */
#include "src/window_slots/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/base/utf8.h"

namespace qv::window_slots {

namespace {

constexpr double kMaxMagnitude = 10'000'000.0;
// From 2^53 upwards a double can no longer tell all neighbouring whole numbers apart, so
// number_json stops writing integers there.
constexpr double kTwoTo53 = 9'007'199'254'740'992.0;
// Text limits count bytes, not characters, and a value exactly at a limit is still accepted.
constexpr std::size_t kMaxName = 512;
constexpr std::size_t kMaxLayout = 8192;
constexpr std::size_t kMaxScreens = 16;

// Shared by all saves in the process. Together with the process id it gives each attempt its own
// temporary name, and a failed attempt uses up its number too.
std::atomic<std::uint64_t> temp_counter{0};

std::optional<double> number_of(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A finite number of magnitude at most ten million.
std::optional<double> bounded(const Json& j, const char* key) {
    auto v = number_of(j, key);
    if (!v || !std::isfinite(*v) || std::fabs(*v) > kMaxMagnitude) return std::nullopt;
    return v;
}

// Strict on purpose of the format: the number 1 or the text "true" reads as false, just like a
// missing key.
bool literal_true(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Digits with at most one leading plus sign, in the unsigned 32-bit range.
std::optional<std::uint64_t> slot_key(std::string_view key) {
    if (!key.empty() && key.front() == '+') key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the sum from overflowing: n is at most 4294967295 before
        // the next step, so n * 10 + 9 fits easily in 64 bits. "4294967297" is refused at its last
        // digit.
        if (n > 0xFFFF'FFFFull) return std::nullopt;
    }
    return n;
}

// An empty file gives an empty string, not nullopt. open_window_slots depends on that difference
// to tell a damaged file from one that could not be opened.
std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Both the save and the clean-up build temporary names through this function, so the fallback for
// a name that is not UTF-8 applies to both and their prefixes keep matching.
std::string file_name_of(const fs::path& path) {
    std::string name = path.filename().string();
    return utf8::is_valid(name) ? name : std::string("window-slots.json");
}

void remove_leftover_temp_files(const fs::path& path, ThreadClock& clock) {
    if (!path.has_parent_path()) return;
    // Saves create their temporary file while holding this same lock, so owning it means no
    // cooperating save is halfway through. A single try never sleeps, which keeps start-up from
    // waiting for another instance.
    auto lock = lock_slots_file(path, 1, clock);
    if (!lock) return;  // another instance may be saving
    std::string prefix = file_name_of(path) + ".";
    DIR* dir = opendir(path.parent_path().c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        std::string_view name = e->d_name;
        if (!utf8::is_valid(name)) continue;
        // The length test stops the prefix and the ending from sharing a dot.
        // "window-slots.json.tmp" has 21 bytes, but the prefix "window-slots.json." and ".tmp"
        // need 18 + 4 = 22, so that file stays.
        if (name.size() >= prefix.size() + 4 && name.starts_with(prefix) &&
            name.ends_with(".tmp")) {
            ::unlink((path.parent_path() / std::string(name)).c_str());
        }
    }
    closedir(dir);
}

// Loops because write may accept fewer bytes than asked or be interrupted by a signal before it
// writes anything. On false, errno still describes the failed write, and the caller puts it in its
// message.
bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string os_error(const char* what, const fs::path& p) {
    return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

// Steps under the file lock: the temporary file, its flush to the device, the ".bak", the
// rename. The lock is released before the caller records the generation.
Status write_locked(const fs::path& path, const std::string& bytes, ThreadClock& clock) {
    auto lock = lock_slots_file(path, 100, clock);
    if (!lock) return std::move(lock).take_error();

    // The temporary file sits in the same folder as the target, because rename cannot move a file
    // across file systems.
    fs::path temp = path.parent_path() / (file_name_of(path) + "." + std::to_string(::getpid()) +
                                          "." + std::to_string(temp_counter.fetch_add(1)) + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return make_error(os_error("cannot create", temp));
    // The flush comes before any rename, so the final name is not given to content that the device
    // has yet to receive.
    bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // The message is built now because the close below may overwrite errno. A close error is
    // reported when nothing failed before it.
    std::string why = written ? std::string() : os_error("cannot write", temp);
    if (::close(fd) != 0 && written) {
        written = false;
        why = os_error("cannot write", temp);
    }
    if (!written) {
        ::unlink(temp.c_str());
        return make_error(why);
    }
    std::error_code ec;
    // The old file becomes the backup by a rename, so for a moment no main file exists. A process
    // killed in between leaves the previous content under ".bak", where open_window_slots finds
    // it. On a first save there is nothing to move.
    if (fs::exists(path, ec)) ::rename(path.c_str(), path_with_suffix(path, ".bak").c_str());
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        std::string e = os_error("cannot replace", path);
        ::unlink(temp.c_str());
        return make_error(e);
    }
    return {};
}

}  // namespace

namespace detail {

std::uint64_t peek_temp_counter() { return temp_counter.load(); }

}  // namespace detail

Json number_json(double v) {
    if (!std::isfinite(v)) return nullptr;
    // Negative zero passes this test and turns into integer 0, so it is written as "0". 1280.5
    // fails the trunc comparison and stays a double.
    if (std::fabs(v) < kTwoTo53 && v == std::trunc(v)) return static_cast<std::int64_t>(v);
    return v;
}

Json screen_to_json(const Screen& s) {
    return Json{{"height", number_json(s.height)}, {"name", s.name ? Json(*s.name) : Json(nullptr)},
                {"scale", number_json(s.scale)},   {"width", number_json(s.width)},
                {"x", number_json(s.x)},           {"y", number_json(s.y)}};
}

Json screens_to_json(const std::vector<Screen>& screens) {
    Json out = Json::array();
    for (const auto& s : screens) out.push_back(screen_to_json(s));
    return out;
}

Json slot_to_json(const std::vector<Place>& places) {
    Json out = Json::array();
    for (const auto& p : places) {
        Json o = {{"x", number_json(p.x)},
                  {"y", number_json(p.y)},
                  {"width", number_json(p.width)},
                  {"height", number_json(p.height)},
                  {"scale", number_json(p.scale)},
                  {"maximized", p.maximized},
                  {"layout", p.layout},
                  {"at", number_json(p.at)}};
        // Optional parts are left out when unset, not written as null. An offset of 0 is set, so
        // it is written.
        if (p.screen) o["screen"] = screen_to_json(*p.screen);
        if (p.dx) o["dx"] = number_json(*p.dx);
        if (p.dy) o["dy"] = number_json(*p.dy);
        if (p.arrangement) o["arrangement"] = screens_to_json(*p.arrangement);
        out.push_back(std::move(o));
    }
    return out;
}

std::optional<Screen> screen_from_json(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto x = bounded(v, "x"), y = bounded(v, "y"), w = bounded(v, "width"),
         h = bounded(v, "height");
    auto scale = bounded(v, "scale");
    // Width and height may be zero or negative here; screens_from_json adds the stricter check for
    // lists. The negated comparison refuses a scale of 0 or below.
    if (!x || !y || !w || !h || !scale || !(*scale > 0)) return std::nullopt;
    Screen s{.x = *x, .y = *y, .width = *w, .height = *h, .scale = *scale};
    auto name = v.find("name");
    if (name != v.end() && name->is_string()) {
        const auto& text = name->get_ref<const std::string&>();
        // An empty or overlong name costs the screen its name, not its place in the data.
        if (!text.empty() && text.size() <= kMaxName) s.name = text;
    }
    return s;
}

std::optional<std::vector<Screen>> screens_from_json(const Json& v) {
    if (!v.is_array() || v.empty() || v.size() > kMaxScreens) return std::nullopt;
    std::vector<Screen> out;
    for (const auto& e : v) {
        auto s = screen_from_json(e);
        // One bad screen rejects the whole list, so a list is kept complete or not at all.
        if (!s || !(s->width > 0) || !(s->height > 0)) return std::nullopt;
        out.push_back(std::move(*s));
    }
    return out;
}

// Position and size are required and a bad one discards the place. The other fields fall back on
// their own: scale to 1, time to 0, layout to empty, and screen, offsets and arrangement to unset.
std::optional<Place> parse_imported_slot(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto x = bounded(v, "x"), y = bounded(v, "y"), w = bounded(v, "width"),
         h = bounded(v, "height");
    if (!x || !y || !w || !h || *w < 100 || *h < 100) return std::nullopt;
    Place p{.x = *x, .y = *y, .width = *w, .height = *h};
    auto scale = bounded(v, "scale");
    p.scale = scale && *scale > 0 ? *scale : 1.0;
    // Read without the ten million limit that bounded applies, so any finite time stamp is kept.
    auto at = number_of(v, "at");
    p.at = at && std::isfinite(*at) ? *at : 0.0;
    p.maximized = literal_true(v, "maximized");
    auto layout = v.find("layout");
    if (layout != v.end() && layout->is_string() &&
        layout->get_ref<const std::string&>().size() <= kMaxLayout)
        p.layout = layout->get<std::string>();
    if (auto s = v.find("screen"); s != v.end()) {
        p.screen = screen_from_json(*s);
        // The offsets are read only beside a screen that was accepted; without one they stay unset
        // even if the file has them.
        if (p.screen) {
            p.dx = bounded(v, "dx");
            p.dy = bounded(v, "dy");
        }
    }
    if (auto a = v.find("arrangement"); a != v.end()) p.arrangement = screens_from_json(*a);
    return p;
}

bool place_is_valid(const Place& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.width) &&
           std::isfinite(p.height) && p.width >= 100 && p.height >= 100;
}

// Keys such as "+7" and "7" name the same slot. '+' sorts before the digits, so "7" comes later
// and replaces the list from "+7", unless none of its own places are usable.
PlacesMap import_places(const Json& v) {
    PlacesMap out;
    if (!v.is_object()) return out;
    for (auto it = v.begin(); it != v.end(); ++it) {  // ascending key order
        auto n = slot_key(it.key());
        if (!n || *n < 1 || *n > kSlotCount || !it->is_array()) continue;
        std::vector<Place> places;
        for (const auto& e : *it) {
            if (auto p = parse_imported_slot(e); p && place_is_valid(*p)) places.push_back(*p);
        }
        // Newest first, with equal times staying in file order. The cut must follow the sort, or
        // it would drop places by file position instead of by age.
        std::stable_sort(places.begin(), places.end(),
                         [](const Place& a, const Place& b) { return a.at > b.at; });
        if (places.size() > kPlacesPerSlot) places.resize(kPlacesPerSlot);
        // A slot without a usable place gets no entry, so the returned map holds no empty lists.
        if (places.empty()) continue;
        out[static_cast<std::uint32_t>(*n)] = std::move(places);
    }
    return out;
}

std::optional<SlotsData> load_window_slots(std::string_view bytes) {
    if (!utf8::is_valid(bytes)) return std::nullopt;
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // line checks.
    Json root = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    SlotsData data;
    // Missing keys are not damage: "{}" loads as empty content, and the backup is then not
    // consulted.
    if (auto s = root.find("slots"); s != root.end()) data.places = import_places(*s);
    data.imported = literal_true(root, "imported");
    if (auto seen = root.find("seen"); seen != root.end() && seen->is_array()) {
        for (const auto& e : *seen) {
            // The limit counts accepted configurations, so a rejected entry does not use up room
            // for a later good one.
            if (data.seen.size() >= kSeenKept) break;
            if (auto screens = screens_from_json(e)) data.seen.push_back(std::move(*screens));
        }
    }
    return data;
}

std::string encode_window_slots(const PlacesMap& places, bool imported,
                                const std::vector<std::vector<Screen>>& seen) {
    Json slots = Json::object();
    for (const auto& [n, list] : places) {
        // Keys are text, so they sort by bytes: slots 1, 2 and 10 are written as "1", "10", "2".
        if (!list.empty()) slots[std::to_string(n)] = slot_to_json(list);
    }
    Json doc = {{"version", 1}, {"imported", imported}, {"slots", std::move(slots)}};
    if (!seen.empty()) {
        Json s = Json::array();
        for (const auto& screens : seen) s.push_back(screens_to_json(screens));
        doc["seen"] = std::move(s);
    }
    // nlohmann's objects keep their keys in byte order, which is the order the file needs.
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string path_with_suffix(const fs::path& path, std::string_view suffix) {
    return path.string() + std::string(suffix);
}

SlotsFileLock::~SlotsFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

// Locks a separate file because a save renames the data file away, and a lock on it would follow
// the old file. Closing the descriptor releases the lock, so the failing returns below clean up
// through the SlotsFileLock. With 100 tries there are 99 sleeps, about one second in all, as the
// last try is not followed by one.
Result<SlotsFileLock> lock_slots_file(const fs::path& path, int tries, ThreadClock& clock) {
    std::string lock_path = path_with_suffix(path, ".lck");
    int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return make_error(os_error("cannot open", lock_path));
    SlotsFileLock lock(fd);
    for (int i = 0; i < tries; ++i) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return make_error(os_error("cannot lock", lock_path));
        if (i + 1 < tries) clock.sleep_for(std::chrono::milliseconds(10));
    }
    return make_error("window slots file is locked");
}

std::shared_ptr<WindowSlots> open_window_slots(const std::optional<fs::path>& app_data_dir,
                                               Platform platform) {
    auto state = std::make_shared<WindowSlots>();
    // The platform is set before anything uses the state's clock, which the clean-up at the end
    // needs.
    state->platform = std::move(platform);
    if (!app_data_dir) return state;
    fs::path path = *app_data_dir / "window-slots.json";
    state->path = path;
    auto main_bytes = read_file(path);
    auto bak_bytes = read_file(path_with_suffix(path, ".bak"));
    std::optional<SlotsData> data;
    if (main_bytes) data = load_window_slots(*main_bytes);
    if (!data && bak_bytes) data = load_window_slots(*bak_bytes);
    if (data) {
        // Loaded content leaves the generation untouched, so a save right after start-up finds
        // nothing to write.
        state->data = std::move(*data);
    } else {
        // A damaged file is never followed by a legacy import.
        state->data.imported = main_bytes.has_value() || bak_bytes.has_value();
    }
    remove_leftover_temp_files(path, state->clock());
    return state;
}

// Callers must raise data.generation with a change, or the change is taken as already saved.
// save_lock is held to the end, so saves of one state run one after another. data_mu covers just
// the copy, which leaves the state free for edits during encoding and disk work.
Status save_window_slots_status(WindowSlots& state) {
    if (!state.path) return make_error("no_storage_dir");
    const fs::path& path = *state.path;
    std::lock_guard save(state.save_lock);

    std::uint64_t generation;
    PlacesMap places;
    bool imported;
    std::vector<std::vector<Screen>> seen;
    {
        std::lock_guard data(state.data_mu);
        generation = state.data.generation;
        places = state.data.places;
        imported = state.data.imported;
        seen = state.data.seen;
    }
    {
        std::lock_guard saver(state.saver_mu);
        // Returns before the folder is created, so a save with nothing new leaves the disk
        // untouched.
        if (state.saver.saved_generation >= generation) return {};
    }
    std::string bytes = encode_window_slots(places, imported, seen);

    if (path.has_parent_path()) {
        std::error_code ec;
        // The folder must exist before write_locked, whose first step creates the lock file in it.
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return make_error("cannot create " + path.parent_path().string() + ": " + ec.message());
    }
    Status written = write_locked(path, bytes, state.clock());
    // A failure leaves saved_generation as it was, so the next call tries again.
    if (!written) return written;
    {
        std::lock_guard saver(state.saver_mu);
        // Records the generation that was copied, not the current one. If 5 was copied and an edit
        // made it 6 during the write, 5 is recorded and the next save writes again.
        state.saver.saved_generation = std::max(state.saver.saved_generation, generation);
    }
    return {};
}

bool save_window_slots(WindowSlots& state) { return save_window_slots_status(state).ok(); }

std::uint64_t WindowSlots::now_ms() const {
    auto d = clock().now() - platform.started;
    // A clock reading before the start gives 0; cast to unsigned, a negative count would become a
    // huge number.
    if (d.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

double WindowSlots::wall_ms() const {
    auto d = clock().wall_now().time_since_epoch();
    if (d.count() < 0) return 0;
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void set_thread_name(const char* name) {
    // Linux allows 16 bytes for a thread name with its terminator and refuses longer ones, so the
    // name is cut to 15 bytes. The zeroed buffer supplies the terminator.
    char buf[16] = {};
    std::strncpy(buf, name, sizeof buf - 1);
    pthread_setname_np(pthread_self(), buf);
}

}  // namespace qv::window_slots
