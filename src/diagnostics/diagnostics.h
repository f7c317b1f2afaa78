// The crash journal and what feeds it: an append-only file of JSON lines written by the
// "pm-crash" thread, the telemetry commands that the windows report through, the fatal-error
// hook, the start-up watchdog, the export of the journal and the key scrubber that every crash
// report and every free text of the journal passes through.
#pragma once

#include "platform/base/result.h"
#include "platform/shell/host.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace qv::crash {
class Client;
}

namespace qv::diag {

// Where time comes from, so heartbeats, stamps and the watchdog run on virtual time in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
};
const Clock& system_clock();

// The program version that the journal's "env" records carry.
inline constexpr const char* kJournalVersion = "2.0.51";

inline constexpr std::size_t kJournalChannelSlots = 256;
inline constexpr std::uint64_t kTrimAboveBytes = 8388608;  // 8 MiB
inline constexpr std::uint64_t kTrimToBytes = 6291456;     // 6 MiB
inline constexpr int kAppendLockTries = 100;
inline constexpr int kTrimLockTries = 5;

// The web view's own version, handed in by start-up (this module never includes WebKit).
struct WebViewVersion {
    unsigned major = 0, minor = 0, micro = 0;
};

class JournalChannel;

// Every process-wide cell of the journal. The program uses one (process_journal()); tests make
// their own over a temporary folder and a virtual clock.
class Journal {
public:
    explicit Journal(const Clock& clock = system_clock(), int pid = -1);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const Clock& clock() const { return clock_; }

    // Reads the clocks once, as start-up does right after the crash-report set-up; later calls
    // keep the first reading.
    void record_start_instants();
    // Sets the start instants directly (tests); the wall half may be absent.
    void set_start_instants(std::chrono::steady_clock::time_point mono,
                            std::optional<std::uint64_t> wall_ms);

    // "t": milliseconds since the monotonic start, 0 before it was recorded.
    std::uint64_t t_ms() const;
    // Whole seconds since the monotonic start.
    std::uint64_t up_seconds() const;
    // "sid": "<pid>-<wall start ms mod 100000>".
    std::string sid() const;

    // The path cell: published once by the writer (absent when there is no data folder).
    void publish_path(std::optional<std::filesystem::path> path);
    std::optional<std::filesystem::path> path() const;
    bool path_published() const { return path_ready_.load(); }

    // The channel cell: created once by start-up; false when it already existed.
    bool create_channel();
    JournalChannel* channel() const { return channel_.load(); }

    // The window host for the lag probe and the window count; the setup hook's first one stays.
    void set_host(shell::WindowHost* host) {
        shell::WindowHost* none = nullptr;
        host_.compare_exchange_strong(none, host);
    }
    shell::WindowHost* host() const { return host_.load(); }

    void set_webview_version(std::optional<WebViewVersion> v);
    std::optional<WebViewVersion> webview_version() const;

    // Recursive so that a fatal error raised while this thread holds it can still write.
    std::recursive_mutex& file_mutex() { return file_mutex_; }

    std::atomic<std::uint64_t> window_activity_count{0};
    std::atomic<bool> lag_probe_pending{false};
    std::atomic<bool> lag_probe_sent{false};
    std::atomic<std::uint64_t> lag_probe_sent_at_ms{0};
    std::atomic<std::uint64_t> last_main_thread_lag_ms{0};

    // Plain copies for the fatal-signal path, which cannot allocate or take locks safely.
    struct SignalView {
        char journal_path[4096] = {};
        char lock_path[4096 + 8] = {};
        char sid[48] = {};
        std::int64_t mono_start_ns = -1;
    };
    const SignalView& signal_view() const { return signal_view_; }

private:
    const Clock& clock_;
    int pid_;
    mutable std::mutex cells_mu_;
    std::optional<std::chrono::steady_clock::time_point> mono_start_;
    std::optional<std::uint64_t> wall_start_ms_;
    bool start_recorded_ = false;
    bool path_published_ = false;
    std::optional<std::filesystem::path> path_;
    std::atomic<bool> path_ready_{false};
    std::optional<WebViewVersion> webview_version_;
    std::atomic<JournalChannel*> channel_{nullptr};
    std::atomic<shell::WindowHost*> host_{nullptr};
    std::recursive_mutex file_mutex_;
    SignalView signal_view_;
};

// The journal of this process.
Journal& process_journal();

// $XDG_DATA_HOME (else ~/.local/share) joined with "com.quorvellan.polymarket"; absent without a
// home directory.
std::optional<std::filesystem::path> default_app_data_dir();
// $HOME, else the password database's entry; absent when neither gives an absolute path.
std::optional<std::filesystem::path> home_dir();
// app_data_dir/diagnostics/crash/pm-crash.jsonl
std::filesystem::path journal_file_in(const std::filesystem::path& app_data_dir);

// ---- Stamps, append, channel ----

// Sets "t" and "sid" of an object record; anything else is left alone.
void stamp_journal_record(const Journal& j, Json& record);
// Appends one stamped record synchronously; silently does nothing without a journal path.
void append_journal_line(Journal& j, const Json& record);
// Stamps the record and queues it for the writer without waiting; dropped when the channel is
// full, closed or not yet created.
void journal_send_record(Journal& j, Json record);

// The compact line of a record (keys in byte order, invalid UTF-8 replaced), without "\n".
std::string journal_line_text(const Json& record);

// An open descriptor that holds the exclusive lock on "<journal>.lck"; closes on destruction.
class LockFd {
public:
    LockFd() = default;
    explicit LockFd(int fd) : fd_(fd) {}
    LockFd(LockFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    LockFd& operator=(LockFd&& o) noexcept;
    ~LockFd();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};
std::optional<LockFd> lock_journal_file(const std::filesystem::path& journal, int tries);

// Rewrites a journal above 8 MiB to its newest lines within 6 MiB; true when it did.
bool trim_journal(Journal& j, const std::filesystem::path& journal);

// An 8-character token of digits and a-f comes back as it is; anything else is "x".
std::string sanitize_short_token(std::string_view token);

// ---- Records ----

// "main", "radar", "singleLadder", "marketView", "marketInsightView", "marketChartsView",
// "marketUndock", "other" or "unknown".
std::string window_kind_of_label(std::string_view label);

// Builds, stamps and appends the "env" record.
void journal_env_record(Journal& j, std::string_view version, bool repeated);
// Counts a window phase and sends its "win" record.
void journal_window_phase(Journal& j, std::string_view kind, std::string_view phase,
                          std::optional<std::uint64_t> alive);
// Builds, stamps and appends an "intent" record on the calling thread.
void journal_intent_record(Journal& j, std::string_view reason);
// Builds, stamps and appends the "exit" record ("clean" or "session-end").
void journal_exit_record(Journal& j, bool exit_was_requested);

// ---- Telemetry commands (typed); each answers null ----

struct EgressCounts {
    bool modeProxy = false;
    std::uint64_t warmOk = 0, warmFail = 0;
    std::uint64_t pingLt100 = 0, pingLt300 = 0, pingLt1000 = 0, pingGe1000 = 0;
    std::uint64_t orderOk = 0, orderTimeout = 0, blockShaped = 0, degraded = 0, otherReject = 0;
    std::uint64_t rateLimited = 0, gatewayWarmOk = 0, gatewayWarmFail = 0, gatewayWarmLatched = 0;
    std::uint64_t readBackoff = 0, standdownArmed = 0, standdownSkips = 0, staleHeld = 0;
    std::string stream;
    std::uint64_t seq = 0;
};

struct StallCounts {
    std::uint64_t count = 0, worstMs = 0, totalMs = 0, windowMs = 0, severe = 0;
};

struct WindowMemory {
    std::uint64_t seq = 0, heapMb = 0, heapTotalMb = 0, heapLimitMb = 0, domNodes = 0;
    std::uint64_t queueBatches = 0, taskBatches = 0, workerBusyMs = 0, workerRecycled = 0;
    std::uint64_t workerSendFailed = 0;
    std::string stream;
};

struct MarketOpenPhases {
    std::uint64_t navMs = 0, seedMs = 0, paintMs = 0, readsMs = 0, owed = 0;
};

struct HealthBreadcrumb {
    std::uint32_t listener_count = 0;
    std::uint64_t uptime_sec = 0;
    std::uint32_t window_count = 0;
    std::string window_label;
};

// Readers of the argument records from a call's JSON value; `command` and `key` name the
// argument in the error, which is the bridge's argument error.
Result<EgressCounts> read_egress_counts(std::string_view command, std::string_view key,
                                        const Json& value);
Result<StallCounts> read_stall_counts(std::string_view command, std::string_view key,
                                      const Json& value);
Result<WindowMemory> read_window_memory(std::string_view command, std::string_view key,
                                        const Json& value);
Result<MarketOpenPhases> read_market_open_phases(std::string_view command, std::string_view key,
                                                 const Json& value);
Result<HealthBreadcrumb> read_health_breadcrumb(std::string_view command, std::string_view key,
                                                const Json& value);

// True for a caller whose label begins "radar-": the telemetry commands answer it null quietly.
bool is_stats_window(std::string_view caller_label);

CommandResult record_egress_counters(Journal& j, std::string_view caller_label,
                                     const EgressCounts& counts);
CommandResult record_main_thread_stalls(Journal& j, std::string_view caller_label,
                                        const StallCounts& counts);
CommandResult record_window_memory(Journal& j, std::string_view caller_label,
                                   const WindowMemory& memory);
CommandResult record_market_open(Journal& j, std::string_view caller_label,
                                 const MarketOpenPhases& phases);
CommandResult record_shutdown_intent(Journal& j, std::string_view caller_label,
                                     std::string_view reason);
CommandResult prepare_updater_install(Journal& j, std::string_view caller_label);
// Adds the "app.health" breadcrumb to the crash-report client; writes nothing to the journal.
CommandResult record_health_breadcrumb(crash::Client& client, std::string_view caller_label,
                                       const HealthBreadcrumb& payload);

// ---- Start-up ----

// Creates the channel, installs the fatal-error hook and starts the "pm-crash" writer thread,
// in that order; the writer builds the journal path under `app_data_dir` (none: no journal).
// Fails only when the channel already existed or the thread could not start.
Status start_journal(Journal& j, std::string version,
                     std::optional<std::filesystem::path> app_data_dir);

// Installs the fatal-error hook: a terminate handler and handlers of the fatal signals on an
// alternate stack. Each appends a "panic" record and then hands on to what was there before.
void install_journal_panic_hook(Journal& j);

// Raises a fatal error carrying its message and source location into the "panic" record.
[[noreturn]] void fatal_error(std::string message,
                              std::source_location where = std::source_location::current());

// The watchdog body: after 12 s, a "nowindow" record unless `setup_ran` is set. `sleep` is the
// real sleep in the program and a virtual one in tests.
inline constexpr std::chrono::seconds kNoWindowAfter{12};
void no_window_watchdog(Journal& j, const std::atomic<bool>& setup_ran,
                        const std::function<void(std::chrono::milliseconds)>& sleep);
// Starts the watchdog thread with the real sleep.
Status start_no_window_watchdog(Journal& j, const std::atomic<bool>& setup_ran);

// Copies the journal to <home>/Downloads/pm-crash-<sid>.jsonl and answers that path, or one of
// "Restricted: not available to the stats window", "no-destination", "unavailable", "empty",
// "copy-failed".
CommandResult export_crash_report(Journal& j, std::string_view caller_label,
                                  const std::optional<std::filesystem::path>& home);

// ---- Key scrubbing ----

inline constexpr const char* kRedactedKey = "[REDACTED-PK]";
// Replaces "0x"/"0X" + 64 hex digits by the marker, and also a run of exactly 64 hex digits
// standing alone: keys are often copied without their prefix.
std::string redact_private_keys(std::string_view text);
// The crash-report client's before-send hook: scrubs the event's free texts; never drops it.
Json scrub_crash_event(Json event);

}  // namespace qv::diag
