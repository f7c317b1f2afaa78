/*
 * Keeps a crash journal of one JSON object per line, fed by a detached writer thread.
 * start_journal creates the bounded channel, installs the panic hook and starts the writer, which
 * prepares the folder, publishes the path and then appends queued records, heartbeats and
 * environment lines. Other threads either queue a record without waiting or append it directly;
 * both stamp it with the run's time and identifier. Until the path is published, direct appends
 * are dropped. File work takes the journal's mutex first and the lock file second, and a trim
 * replaces the whole file by a rename.
 */
#include "src/diagnostics/journal_detail.h"

#include "platform/base/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qv::diag {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::now();
    }
    std::chrono::system_clock::time_point wall_now() const override {
        return std::chrono::system_clock::now();
    }
};

// Cuts the text to fit and always ends it with a zero byte: with a cap of 4, "abcdef" becomes
// "abc". The cap must be at least 1, or the subtraction wraps.
void copy_text(char* dst, std::size_t cap, std::string_view src) {
    std::size_t n = std::min(cap - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Sleeps the whole time even when a signal interrupts the sleep.
void sleep_fully(std::chrono::milliseconds d) {
    // nanosleep refuses a nanosecond part of a full second or more, so 1500 ms is split into 1 s
    // and 500000000 ns.
    timespec req{static_cast<time_t>(d.count() / 1000), static_cast<long>(d.count() % 1000) * 1000000L};
    timespec rem{};
    while (nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
}

// Goes on after a short write or an interrupting signal. On false a first part of the data may
// already be in the file.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

// ---- Journal cells ----

Journal::Journal(const Clock& clock, int pid) : clock_(clock), pid_(pid < 0 ? ::getpid() : pid) {}

// The journal owns its channel; deleting null does nothing when none was created.
Journal::~Journal() { delete channel_.exchange(nullptr); }

void Journal::record_start_instants() {
    // Both clocks are read before the mutex is taken, so waiting for it does not move the start.
    auto mono = clock_.steady_now();
    auto wall = clock_.wall_now().time_since_epoch();
    std::optional<std::uint64_t> wall_ms;
    // A wall clock at or before 1970 counts as unknown, and the run identifier then ends in "-0".
    if (wall.count() > 0) {
        wall_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(wall).count());
    }
    {
        std::lock_guard l(cells_mu_);
        if (start_recorded_) return;
    }
    set_start_instants(mono, wall_ms);
}

// Unlike record_start_instants, this overwrites instants that are already set. The signal view
// gets the same data as a plain number and fixed-size text, which can be read without allocating.
void Journal::set_start_instants(std::chrono::steady_clock::time_point mono,
                                 std::optional<std::uint64_t> wall_ms) {
    std::lock_guard l(cells_mu_);
    start_recorded_ = true;
    mono_start_ = mono;
    wall_start_ms_ = wall_ms;
    signal_view_.mono_start_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(mono.time_since_epoch()).count();
    // Must give the same text as sid(): pid 4711 with wall start 1765000123456 gives "4711-23456".
    // The remainder is not padded, so 42 stays "42".
    std::string sid = std::to_string(pid_) + "-" + std::to_string(wall_ms ? *wall_ms % 100000 : 0);
    copy_text(signal_view_.sid, sizeof signal_view_.sid, sid);
}

// Milliseconds since the recorded start, rounded down, or 0 when no start was recorded. The start
// is copied out so that the clock is read without holding the mutex.
std::uint64_t Journal::t_ms() const {
    std::optional<std::chrono::steady_clock::time_point> start;
    {
        std::lock_guard l(cells_mu_);
        start = mono_start_;
    }
    if (!start) return 0;
    auto now = clock_.steady_now();
    // A negative difference would turn into a huge number in the unsigned cast.
    if (now < *start) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *start).count());
}

std::uint64_t Journal::up_seconds() const { return t_ms() / 1000; }

std::string Journal::sid() const {
    std::lock_guard l(cells_mu_);
    return std::to_string(pid_) + "-" +
           std::to_string(wall_start_ms_ ? *wall_start_ms_ % 100000 : 0);
}

// Only the first call counts, even when it publishes no path; after that the journal has no file
// for the rest of its life.
void Journal::publish_path(std::optional<fs::path> path) {
    std::lock_guard l(cells_mu_);
    if (path_published_) return;
    path_published_ = true;
    path_ = std::move(path);
    if (path_) {
        copy_text(signal_view_.journal_path, sizeof signal_view_.journal_path, path_->native());
        copy_text(signal_view_.lock_path, sizeof signal_view_.lock_path,
                  path_->native() + ".lck");
    }
    // Stored last, so a reader that sees the flag finds the path and the signal view complete.
    path_ready_.store(true);
}

// Gives nothing both before publishing and when publishing settled on no file; callers cannot tell
// the two apart.
std::optional<fs::path> Journal::path() const {
    if (!path_ready_.load()) return std::nullopt;
    std::lock_guard l(cells_mu_);
    return path_;
}

// The exchange succeeds only from null, so when two threads call at once one gets true and the
// other deletes its own copy. An existing channel is not replaced here.
bool Journal::create_channel() {
    auto* fresh = new JournalChannel();
    JournalChannel* expected = nullptr;
    if (channel_.compare_exchange_strong(expected, fresh)) return true;
    delete fresh;
    return false;
}

void Journal::set_webview_version(std::optional<WebViewVersion> v) {
    std::lock_guard l(cells_mu_);
    webview_version_ = v;
}

std::optional<WebViewVersion> Journal::webview_version() const {
    std::lock_guard l(cells_mu_);
    return webview_version_;
}

Journal& process_journal() {
    // Never destroyed: the fatal-error hook and detached threads may use it during exit.
    static Journal* journal = new Journal();
    return *journal;
}

// ---- Locations ----

std::optional<fs::path> home_dir() {
    // A relative HOME is passed over, since it would name a different folder for each working
    // directory.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home);
    // getpwuid returns storage that a later call may overwrite, so the folder is copied into a
    // path at once.
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        return fs::path(pw->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> default_app_data_dir() {
    // An unset, empty or relative value falls back to .local/share below the home folder.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        return fs::path(xdg) / "com.quorvellan.polymarket";
    }
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / "com.quorvellan.polymarket";
}

fs::path journal_file_in(const fs::path& app_data_dir) {
    return app_data_dir / "diagnostics" / "crash" / "pm-crash.jsonl";
}

// ---- Lines ----

std::string journal_line_text(const Json& record) {
    // Texts from the windows are valid UTF-8, but fatal-error messages need not be; a bad byte
    // must not cost the line.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Replaces any "t" and "sid" the record already has. Records that are not objects are left alone,
// because indexing them by key would throw.
void stamp_journal_record(const Journal& j, Json& record) {
    if (!record.is_object()) return;
    record["t"] = j.t_ms();
    record["sid"] = j.sid();
}

// Closing the old descriptor releases its lock, and the source is left at -1 so that only one
// object closes the new one. Without the self check, an object assigned to itself would keep the
// number of a closed descriptor.
LockFd& LockFd::operator=(LockFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

LockFd::~LockFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Locks a separate ".lck" file because a trim renames a new file over the journal: a lock on the
// journal itself would stay with the replaced file. With tries = 2 it attempts twice with one
// sleep of 10 ms between. An empty result means the lock file could not be opened or the lock was
// not obtained.
std::optional<LockFd> lock_journal_file(const fs::path& journal, int tries) {
    std::string lock_path = journal.native() + ".lck";
    int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::nullopt;
    // Owned from here on, so giving up below also closes the descriptor.
    LockFd held(fd);
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return held;
        if (errno == EINTR) continue;
        if (attempt >= tries) return std::nullopt;
        sleep_fully(10ms);
    }
}

namespace {

void write_line(const fs::path& path, const std::string& line) {
    // The line goes in even when another process kept the lock past our waiting: losing it
    // would be worse than a rare interleaving with that process's trim.
    auto lock = lock_journal_file(path, kAppendLockTries);
    // Opened only after the lock attempt: a descriptor opened earlier could belong to a file that
    // a trim has since replaced, and the line would vanish with it. O_APPEND puts each write at
    // the current end even when other processes append too.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    (void)write_all(fd, line.data(), line.size());
    ::close(fd);
}

// The newline joins the text in one buffer, so a record and its line end are handed to the file
// together.
std::string line_of(const Json& record) {
    std::string line;
    line.reserve(128);
    line = journal_line_text(record);
    line.push_back('\n');
    return line;
}

}  // namespace

// Drops the record while no path is published. write_line may go on without the file lock, so
// within this process it is the mutex that keeps an append out of a running trim.
void append_journal_line(Journal& j, const Json& record) {
    auto path = j.path();
    if (!path) return;
    std::string line = line_of(record);
    std::lock_guard guard(j.file_mutex());
    write_line(*path, line);
}

void append_journal_line_when_failing(Journal& j, const Json& record) {
    auto path = j.path();
    if (!path) return;
    std::string line = line_of(record);
    // Another thread may be stuck holding the mutex: wait for it a while, then write without it.
    bool have_mutex = false;
    // The assignment inside the condition leaves have_mutex true only when a try succeeded. With a
    // mutex that stays taken, the loop sleeps kAppendLockTries times 10 ms and then ends.
    for (int i = 0; i < kAppendLockTries && !(have_mutex = j.file_mutex().try_lock()); ++i) {
        sleep_fully(10ms);
    }
    write_line(*path, line);
    // Unlocking a mutex this thread did not get would be undefined behaviour.
    if (have_mutex) j.file_mutex().unlock();
}

// True only when the file was really replaced, which tells trim_and_mark to write a new
// environment line. A missing or small file, a busy lock and a failed write all give false and
// leave the journal as it was.
bool trim_journal(Journal& j, const fs::path& journal) {
    struct stat st{};
    if (::stat(journal.c_str(), &st) != 0) return false;
    // A cheap check before any lock is taken; a file of exactly the limit is left alone.
    if (static_cast<std::uint64_t>(st.st_size) <= kTrimAboveBytes) return false;

    // Held until after the rename: a line appended between the read and the rename would go to the
    // old file and be lost.
    std::lock_guard guard(j.file_mutex());
    auto lock = lock_journal_file(journal, kTrimLockTries);
    if (!lock) return false;

    // Work on bytes, not on decoded text: a line cut by a crash in the middle of a multi-byte
    // character must not stop every later trim and let the file grow without end.
    auto content = files::read_file(journal);
    if (!content) return false;

    std::vector<std::string_view> lines;
    std::string_view rest(*content);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        // Without a newline, find gives npos and the rest of the file becomes the last line.
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
    }
    std::uint64_t total = 0;
    // Counts one newline for each line, also for a last line that had none, because the copy below
    // adds it.
    for (auto l : lines) total += l.size() + 1;
    // The size was read before the lock, so another process may have trimmed the file meanwhile
    // and left nothing to do.
    if (total <= kTrimToBytes) return false;

    std::size_t first = 0;
    // Drops the oldest lines until the rest fits, but keeps the newest line whatever its size.
    // With a target of 6 MiB and 9000 lines of 1024 bytes, 2856 lines go and 6144 stay, which
    // fills the target exactly.
    while (total > kTrimToBytes && lines.size() - first > 1) {
        total -= lines[first].size() + 1;
        ++first;
    }
    std::string kept;
    kept.reserve(total);
    for (std::size_t i = first; i < lines.size(); ++i) {
        kept.append(lines[i]);
        kept.push_back('\n');
    }

    // The copy lies in the journal's own folder so that the rename stays on one file system and
    // swaps the files in one step. The pid keeps processes apart, and remove_leftover_trim_files
    // relies on this form of name.
    fs::path tmp = journal;
    tmp += "." + std::to_string(::getpid()) + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool written = write_all(fd, kept.data(), kept.size());
    // close comes first in the expression so that it runs even after a failed write; its own
    // failure also counts, as a late write error can show up there.
    written = (::close(fd) == 0) && written;
    if (!written || ::rename(tmp.c_str(), journal.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Passes on exactly eight lower-case hex digits and turns anything else into "x" as a whole, so no
// part of an unexpected text gets through.
std::string sanitize_short_token(std::string_view token) {
    if (token.size() != 8) return "x";
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "x";
    }
    return std::string(token);
}

// ---- Channel ----

bool JournalChannel::try_send(Json record) {
    {
        std::lock_guard l(mu_);
        if (closed_ || queue_.size() >= slots_) return false;
        queue_.push_back(std::move(record));
    }
    // Notified after the mutex is released, so the woken receiver does not run straight into it.
    cv_.notify_one();
    return true;
}

// Stops new sends but leaves the queue: pop_until still hands out the waiting records before it
// reports the end.
void JournalChannel::close() {
    {
        std::lock_guard l(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

std::size_t JournalChannel::size() const {
    std::lock_guard l(mu_);
    return queue_.size();
}

// A queued record comes before the closed state, and that before a timeout. Even a deadline
// already past yields a record if one is waiting.
SourceItem JournalChannel::pop_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock l(mu_);
    cv_.wait_until(l, deadline, [&] { return !queue_.empty() || closed_; });
    if (!queue_.empty()) {
        Json r = std::move(queue_.front());
        queue_.pop_front();
        return r;
    }
    if (closed_) return SourceClosed{};
    return WaitTimedOut{};
}

// Stamped on the sender's thread, so "t" is the moment of the event and not of the later write.
// Without a channel the record is dropped.
void journal_send_record(Journal& j, Json record) {
    stamp_journal_record(j, record);
    if (auto* ch = j.channel()) (void)ch->try_send(std::move(record));
}

// ---- Writer ----

namespace {

Json wall_ms_value(const Journal& j) {
    auto wall = j.clock().wall_now().time_since_epoch();
    if (wall.count() < 0) return nullptr;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(wall).count());
}

// A trim killed between writing its temporary file and the rename leaves that file behind
// ("pm-crash.jsonl.<pid>.tmp"). Under the cross-process lock no trim is running anywhere, so
// every such file is a leftover.
void remove_leftover_trim_files(Journal& j, const fs::path& journal) {
    std::lock_guard guard(j.file_mutex());
    auto lock = lock_journal_file(journal, kTrimLockTries);
    if (!lock) return;
    const std::string prefix = journal.filename().string() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(journal.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        std::string_view pid(name);
        // Takes what lies between the prefix and ".tmp": "pm-crash.jsonl.4711.tmp" has 23
        // characters, less 15 and 4 leaves "4711". For "pm-crash.jsonl.tmp" the count wraps to a
        // huge one, substr yields "tmp", and the digit check below rejects it.
        pid = pid.substr(prefix.size(), pid.size() - prefix.size() - 4);
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
        // Kept apart from ec, which steers the loop: one file that cannot be removed must not end
        // the search.
        std::error_code gone;
        fs::remove(it->path(), gone);
    }
}

void trim_and_mark(Journal& j, const std::string& version) {
    auto path = j.path();
    // The trim may have cut away the run's first environment line, so the repeated one goes in
    // right after it.
    if (path && trim_journal(j, *path)) journal_env_record(j, version, true);
}

}  // namespace

// Measures how long the main thread takes to run a posted task. While a probe is pending, its age
// so far is reported; otherwise the last finished lag is, and a new probe goes out. With probes
// due each minute from 60 s and a main thread blocked until 200 s, the heartbeats report null,
// 60000, 120000 and 140000.
Json journal_heartbeat_record(Journal& j) {
    Json mt_lag;
    std::uint64_t now = j.t_ms();
    if (j.lag_probe_sent.load() && j.lag_probe_pending.load()) {
        std::uint64_t sent = j.lag_probe_sent_at_ms.load();
        mt_lag = now > sent ? now - sent : 0;
    } else {
        if (j.lag_probe_sent.load()) mt_lag = j.last_main_thread_lag_ms.load();
        if (auto* host = j.host()) {
            // All three are stored before posting, because the main thread may run the task at
            // once: a pending flag set afterwards would never be cleared.
            j.lag_probe_sent_at_ms.store(now);
            j.lag_probe_pending.store(true);
            j.lag_probe_sent.store(true);
            // The task holds the journal by reference, so the journal must outlive whatever the
            // host still has queued.
            bool accepted = host->post_main([&j] {
                std::uint64_t ran = j.t_ms();
                std::uint64_t sent = j.lag_probe_sent_at_ms.load();
                j.last_main_thread_lag_ms.store(ran > sent ? ran - sent : 0);
                j.lag_probe_pending.store(false);
            });
            // The loop is gone: no probe will ever run, so none is pending.
            if (!accepted) j.lag_probe_pending.store(false);
        }
    }
    Json wins;
    if (auto* host = j.host()) wins = host->window_labels().size();

    Json hb = {{"k", "hb"},          {"up", j.up_seconds()}, {"wall", wall_ms_value(j)},
               {"privMB", nullptr},  {"handles", nullptr},   {"gdi", nullptr},
               {"usr", nullptr},     {"thr", nullptr},       {"mtLag", mt_lag},
               {"wins", wins},       {"churn", j.window_activity_count.load()}};
    stamp_journal_record(j, hb);
    return hb;
}

void journal_env_record(Journal& j, std::string_view version, bool repeated) {
    Json wv2;
    if (auto v = j.webview_version()) {
        wv2 = std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
              std::to_string(v->micro);
    }
    Json cores;
    // sysconf gives -1 when the count is unknown, and the key then stays null.
    if (long n = ::sysconf(_SC_NPROCESSORS_ONLN); n > 0) cores = static_cast<std::uint64_t>(n);
#if defined(__x86_64__)
    const char* arch = "x86_64";
#elif defined(__aarch64__)
    const char* arch = "aarch64";
#else
    const char* arch = "unknown";
#endif
    Json env = {{"k", "env"},        {"v", std::string(version)}, {"wall", wall_ms_value(j)},
                {"os", nullptr},     {"arch", arch},              {"wv2", wv2},
                {"ramMB", nullptr},  {"cores", cores},            {"privMB", nullptr},
                {"handles", nullptr}, {"gdi", nullptr},           {"usr", nullptr},
                {"thr", nullptr},    {"ra", repeated ? Json(true) : Json(nullptr)},
                {"modsNonMs", 0},    {"mods", Json::array()}};
    stamp_journal_record(j, env);
    append_journal_line(j, env);
}

// Runs until the source reports its end. Without a usable folder it still takes records, so the
// channel drains, but every append is dropped.
void journal_writer_loop(Journal& j, RecordSource& source, const std::string& version,
                         const std::optional<fs::path>& app_data_dir) {
    std::optional<fs::path> path;
    if (app_data_dir) {
        fs::path file = journal_file_in(*app_data_dir);
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (!ec) {
            remove_leftover_trim_files(j, file);
            (void)trim_journal(j, file);
            path = file;
        }
    }
    // Published only after the clean-up and the first trim, and also when there is no folder, so
    // that the question of a path is settled either way.
    j.publish_path(path);
    journal_env_record(j, version, false);

    const auto& clock = j.clock();
    std::uint64_t seen_activity = j.window_activity_count.load();
    auto deadline = clock.steady_now() + 60s;
    std::optional<std::chrono::steady_clock::time_point> fast_until;
    unsigned taken = 0;

    while (true) {
        auto now = clock.steady_now();
        std::uint64_t activity = j.window_activity_count.load();
        if (activity != seen_activity) {
            seen_activity = activity;
            fast_until = now + 60s;
            // Activity may only pull the next heartbeat nearer. Setting the deadline anew each
            // time would let steady activity push it away without end.
            if (now + 5s < deadline) deadline = now + 5s;
        }
        // Chosen before the wait, so a heartbeat that falls just as the fast minute ends is still
        // followed by a short interval. Activity seen at 90 s gives heartbeats from 95 s to 155 s,
        // then one at 215 s.
        auto interval = (fast_until && now < *fast_until) ? 5s : 60s;

        SourceItem item = source.pop_until(deadline);
        if (auto* record = std::get_if<Json>(&item)) {
            // Adds the four measurement keys as null, so window lines carry them although the
            // senders leave them out.
            if (record->is_object() && record->value("k", Json()) == "win") {
                for (const char* key : {"privMB", "handles", "gdi", "usr"}) (*record)[key] = nullptr;
            }
            append_journal_line(j, *record);
            // Heartbeats also check the size, but a queue that never runs empty keeps them from
            // coming, since records go first. Counting records bounds the growth in that case too.
            if (++taken == 256) {
                taken = 0;
                trim_and_mark(j, version);
            }
        } else if (std::holds_alternative<WaitTimedOut>(item)) {
            append_journal_line(j, journal_heartbeat_record(j));
            trim_and_mark(j, version);
            // Counted from now and not from the old deadline, so a slow write does not cause a
            // burst of late heartbeats.
            deadline = clock.steady_now() + interval;
        } else {
            return;
        }
    }
}

// Creating the channel is the gate that lets only one call through. The channel stays after a
// failed thread start, so a later call is refused as well.
Status start_journal(Journal& j, std::string version, std::optional<fs::path> app_data_dir) {
    if (!j.create_channel()) return make_error("the crash journal is already started");
    install_journal_panic_hook(j);
    try {
        // The detached thread owns its copies of the version and folder but only refers to the
        // journal, which must therefore live as long as the thread runs.
        std::thread writer([&j, version = std::move(version), dir = std::move(app_data_dir)] {
            pthread_setname_np(pthread_self(), "pm-crash");
            journal_writer_loop(j, *j.channel(), version, dir);
        });
        writer.detach();
    } catch (const std::system_error& e) {
        // Without a writer nobody receives: close the channel so sends drop at once.
        j.channel()->close();
        return make_error(std::string("failed to spawn thread: ") + e.what());
    }
    return {};
}

}  // namespace qv::diag
