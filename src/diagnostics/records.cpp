/*
 * Reads the argument records of the page's commands into plain structs, then writes them to the
 * journal as JSON lines with short keys. A read_* function checks the fields through FieldReader
 * and gives back a filled struct or an argument error; the matching record_* function takes that
 * struct with the caller's window label. Calls from a "radar-" window are dropped with a null
 * success, except the export, which answers with an error. Counters and window phases go out
 * through journal_send_record, while intent, exit and no-window records are stamped and appended
 * within the call. The health record goes to the crash client instead of the journal.
 */
#include "platform/crash/crash_client.h"
#include "platform/shell/command_args.h"
#include "src/diagnostics/journal_detail.h"

#include <cmath>
#include <limits>

namespace qv::diag {
namespace fs = std::filesystem;

// Classifies by the number of pieces between "::::" separators, after the fixed "main" and
// "radar-" cases. "a::::b" has two pieces and gives "singleLadder"; "a::::marketView::::b" has
// three and gives its middle piece, while an unlisted middle gives "other".
std::string window_kind_of_label(std::string_view label) {
    if (label == "main") return "main";
    if (label.starts_with("radar-")) return "radar";
    std::vector<std::string_view> parts;
    std::string_view rest = label;
    while (true) {
        // When no separator is left, at is npos and substr takes the whole remainder, so parts
        // holds at least one piece, even for an empty label.
        auto at = rest.find("::::");
        parts.push_back(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest = rest.substr(at + 4);
    }
    if (parts.size() == 2) return "singleLadder";
    if (parts.size() == 3) {
        auto mid = parts[1];
        if (mid == "marketView" || mid == "marketInsightView" || mid == "marketChartsView") {
            return std::string(mid);
        }
        return "other";
    }
    // Reached with one piece or with four and more. "a:::b" has no "::::" and so stays one piece,
    // but it contains ":::" and gives "marketUndock". Four pieces give the same, because "::::"
    // itself contains ":::". A label with neither, such as "settings", is "unknown".
    return label.find(":::") != std::string_view::npos ? "marketUndock" : "unknown";
}

// Uses the same prefix as the "radar" case of window_kind_of_label; change the two together.
bool is_stats_window(std::string_view caller_label) { return caller_label.starts_with("radar-"); }

// ---- Argument records ----

namespace {

// Reads the fields of one argument record; the first bad field fails it with the bridge's
// argument error, and fields the record does not define are ignored.
class FieldReader {
public:
    // Keeps views of the command and key and a reference to the value, so all three must outlive
    // the reader. A value that is not an object sets the error here, which turns the later field
    // reads into no-ops.
    FieldReader(std::string_view command, std::string_view key, const Json& value)
        : command_(command), key_(key), value_(value) {
        if (!value.is_object()) {
            error_ = shell::command_arg_type_error(command, key, "an object", value);
        }
    }

    // A missing field leaves out as it was, so the default in the caller's struct stands. A field
    // that is present but no whole number within max records an error and also leaves out alone.
    void u64(const char* name, std::uint64_t& out,
             std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
        const Json* v = find(name);
        if (!v) return;
        if (auto u = shell::json_whole_number(*v, max)) {
            out = *u;
            return;
        }
        // The wording follows the limit: the 32-bit maximum, passed by u32, names the range, and
        // other limits get the general text.
        fail(name, max == std::numeric_limits<std::uint32_t>::max()
                       ? "a whole number from 0 to 4294967295"
                       : "a non-negative whole number",
             *v);
    }
    void u32(const char* name, std::uint32_t& out) {
        // Starts from the present value so that a missing field writes the default back unchanged.
        // The limit passed to u64 is what lets the narrowing cast below keep the full number.
        std::uint64_t wide = out;
        u64(name, wide, std::numeric_limits<std::uint32_t>::max());
        out = static_cast<std::uint32_t>(wide);
    }
    void boolean(const char* name, bool& out) {
        const Json* v = find(name);
        if (!v) return;
        if (v->is_boolean()) {
            out = v->get<bool>();
            return;
        }
        fail(name, "a boolean", *v);
    }
    void text(const char* name, std::string& out) {
        const Json* v = find(name);
        if (!v) return;
        if (v->is_string()) {
            out = v->get<std::string>();
            return;
        }
        fail(name, "a string", *v);
    }

    // Call this last: it is where an error noted by an earlier read comes out. The value is handed
    // over in both cases, and a partly filled one is discarded on error.
    template <class T>
    Result<T> finish(T value) {
        if (error_) return make_error(*error_);
        return value;
    }

private:
    // Returns null for a missing field and also once an error is set. The second case keeps the
    // first error from being overwritten by later fields. An explicit JSON null counts as present,
    // so it goes on to the type check instead of taking the default.
    const Json* find(const char* name) {
        if (error_) return nullptr;
        auto it = value_.find(name);
        return it == value_.end() ? nullptr : &*it;
    }
    void fail(const char* name, const char* expected, const Json& found) {
        error_ = shell::command_arg_type_error(
            command_, key_, std::string("field `") + name + "` as " + expected, found);
    }
    std::string_view command_, key_;
    const Json& value_;
    std::optional<std::string> error_;
};

}  // namespace

// The order of the reads decides which field is named when several are bad: with both warmOk and
// seq wrong, the error is about warmOk.
Result<EgressCounts> read_egress_counts(std::string_view command, std::string_view key,
                                        const Json& value) {
    FieldReader r(command, key, value);
    EgressCounts c;
    r.boolean("modeProxy", c.modeProxy);
    r.u64("warmOk", c.warmOk);
    r.u64("warmFail", c.warmFail);
    r.u64("pingLt100", c.pingLt100);
    r.u64("pingLt300", c.pingLt300);
    r.u64("pingLt1000", c.pingLt1000);
    r.u64("pingGe1000", c.pingGe1000);
    r.u64("orderOk", c.orderOk);
    r.u64("orderTimeout", c.orderTimeout);
    r.u64("blockShaped", c.blockShaped);
    r.u64("degraded", c.degraded);
    r.u64("otherReject", c.otherReject);
    r.u64("rateLimited", c.rateLimited);
    r.u64("gatewayWarmOk", c.gatewayWarmOk);
    r.u64("gatewayWarmFail", c.gatewayWarmFail);
    r.u64("gatewayWarmLatched", c.gatewayWarmLatched);
    r.u64("readBackoff", c.readBackoff);
    r.u64("standdownArmed", c.standdownArmed);
    r.u64("standdownSkips", c.standdownSkips);
    r.u64("staleHeld", c.staleHeld);
    r.text("stream", c.stream);
    r.u64("seq", c.seq);
    return r.finish(std::move(c));
}

Result<StallCounts> read_stall_counts(std::string_view command, std::string_view key,
                                      const Json& value) {
    FieldReader r(command, key, value);
    StallCounts c;
    r.u64("count", c.count);
    r.u64("worstMs", c.worstMs);
    r.u64("totalMs", c.totalMs);
    r.u64("windowMs", c.windowMs);
    r.u64("severe", c.severe);
    return r.finish(c);
}

Result<WindowMemory> read_window_memory(std::string_view command, std::string_view key,
                                        const Json& value) {
    FieldReader r(command, key, value);
    WindowMemory m;
    r.u64("seq", m.seq);
    r.u64("heapMb", m.heapMb);
    r.u64("heapTotalMb", m.heapTotalMb);
    r.u64("heapLimitMb", m.heapLimitMb);
    r.u64("domNodes", m.domNodes);
    r.u64("queueBatches", m.queueBatches);
    r.u64("taskBatches", m.taskBatches);
    r.u64("workerBusyMs", m.workerBusyMs);
    r.u64("workerRecycled", m.workerRecycled);
    r.u64("workerSendFailed", m.workerSendFailed);
    r.text("stream", m.stream);
    return r.finish(std::move(m));
}

Result<MarketOpenPhases> read_market_open_phases(std::string_view command, std::string_view key,
                                                 const Json& value) {
    FieldReader r(command, key, value);
    MarketOpenPhases p;
    r.u64("navMs", p.navMs);
    r.u64("seedMs", p.seedMs);
    r.u64("paintMs", p.paintMs);
    r.u64("readsMs", p.readsMs);
    r.u64("owed", p.owed);
    return r.finish(p);
}

// The two counts are held to 32 bits, while uptime_sec may use the full 64. The window label here
// is a field of the record and need not match the caller's own label.
Result<HealthBreadcrumb> read_health_breadcrumb(std::string_view command, std::string_view key,
                                                const Json& value) {
    FieldReader r(command, key, value);
    HealthBreadcrumb b;
    r.u32("listener_count", b.listener_count);
    r.u64("uptime_sec", b.uptime_sec);
    r.u32("window_count", b.window_count);
    r.text("window_label", b.window_label);
    return r.finish(std::move(b));
}

// ---- Records and commands ----

void journal_window_phase(Journal& j, std::string_view kind, std::string_view phase,
                          std::optional<std::uint64_t> alive) {
    // fetch_add returns the count before this record, so records made at the same time on
    // different threads still get different numbers.
    std::uint64_t w = j.window_activity_count.fetch_add(1);
    Json rec = {{"k", "win"},
                {"w", w},
                {"kind", std::string(kind)},
                {"ph", std::string(phase)},
                {"alive", alive ? Json(*alive) : Json(nullptr)}};
    journal_send_record(j, std::move(rec));
}

void journal_intent_record(Journal& j, std::string_view reason) {
    // The journal is exported to be shared, so a key pasted into a reason must not reach it.
    Json rec = {{"k", "intent"}, {"reason", redact_private_keys(reason)}};
    // Stamp before appending, since the line is built from the record as it stands at that moment.
    stamp_journal_record(j, rec);
    append_journal_line(j, rec);
}

// The flag picks one of two reasons: "clean" when the exit was asked for, "session-end" otherwise.
void journal_exit_record(Journal& j, bool exit_was_requested) {
    Json rec = {{"k", "exit"}, {"reason", exit_was_requested ? "clean" : "session-end"}};
    stamp_journal_record(j, rec);
    append_journal_line(j, rec);
}

// The caller gets null whether the record was sent or dropped, so the result does not tell the two
// apart. The four ping counts go into "pB" by position, fastest first: 5, 2, 0 and 1 become
// [5,2,0,1], and a reader of the journal depends on that order.
CommandResult record_egress_counters(Journal& j, std::string_view caller_label,
                                     const EgressCounts& c) {
    if (is_stats_window(caller_label)) return Json(nullptr);
    Json rec = {{"k", "egress"},
                {"mode", c.modeProxy ? "proxy" : "direct"},
                {"wOk", c.warmOk},
                {"wFail", c.warmFail},
                {"pB", Json::array({c.pingLt100, c.pingLt300, c.pingLt1000, c.pingGe1000})},
                {"oOk", c.orderOk},
                {"oTo", c.orderTimeout},
                {"blk", c.blockShaped},
                {"deg", c.degraded},
                {"oth", c.otherReject},
                {"rl", c.rateLimited},
                {"gwOk", c.gatewayWarmOk},
                {"gwFail", c.gatewayWarmFail},
                {"gwL", c.gatewayWarmLatched},
                {"rb", c.readBackoff},
                {"sdA", c.standdownArmed},
                {"sdS", c.standdownSkips},
                {"stale", c.staleHeld},
                {"s", sanitize_short_token(c.stream)},
                {"n", c.seq}};
    journal_send_record(j, std::move(rec));
    return Json(nullptr);
}

CommandResult record_main_thread_stalls(Journal& j, std::string_view caller_label,
                                        const StallCounts& c) {
    if (is_stats_window(caller_label)) return Json(nullptr);
    Json rec = {{"k", "stall"},          {"n", c.count},           {"worstMs", c.worstMs},
                {"totalMs", c.totalMs},  {"windowMs", c.windowMs}, {"severe", c.severe}};
    journal_send_record(j, std::move(rec));
    return Json(nullptr);
}

// The kind comes from the caller's label, not from the record. Since radar windows have already
// returned, "radar" does not occur in these records.
CommandResult record_window_memory(Journal& j, std::string_view caller_label,
                                   const WindowMemory& m) {
    if (is_stats_window(caller_label)) return Json(nullptr);
    Json rec = {{"k", "mem"},
                {"kind", window_kind_of_label(caller_label)},
                {"heap", m.heapMb},
                {"heapTot", m.heapTotalMb},
                {"heapLim", m.heapLimitMb},
                {"dom", m.domNodes},
                {"q", m.queueBatches},
                {"tq", m.taskBatches},
                {"busyMs", m.workerBusyMs},
                {"wRe", m.workerRecycled},
                {"wSendFail", m.workerSendFailed},
                {"s", sanitize_short_token(m.stream)},
                {"n", m.seq}};
    journal_send_record(j, std::move(rec));
    return Json(nullptr);
}

CommandResult record_market_open(Journal& j, std::string_view caller_label,
                                 const MarketOpenPhases& p) {
    if (is_stats_window(caller_label)) return Json(nullptr);
    Json rec = {{"k", "open"},           {"navMs", p.navMs},     {"seedMs", p.seedMs},
                {"paintMs", p.paintMs},  {"readsMs", p.readsMs}, {"owed", p.owed}};
    journal_send_record(j, std::move(rec));
    return Json(nullptr);
}

CommandResult record_shutdown_intent(Journal& j, std::string_view caller_label,
                                     std::string_view reason) {
    if (is_stats_window(caller_label)) return Json(nullptr);
    journal_intent_record(j, reason);
    return Json(nullptr);
}

// Writes the intent record with a fixed reason and does nothing else towards the install.
CommandResult prepare_updater_install(Journal& j, std::string_view caller_label) {
    if (is_stats_window(caller_label)) return Json(nullptr);
    journal_intent_record(j, "updater-install");
    return Json(nullptr);
}

// The message is a readable summary, such as "listeners=12 uptime=90s windows=3", and the data
// repeats the numbers as separate fields. The window label is reduced to its kind, so the label
// itself does not go into the breadcrumb.
CommandResult record_health_breadcrumb(crash::Client& client, std::string_view caller_label,
                                       const HealthBreadcrumb& b) {
    if (is_stats_window(caller_label)) return Json(nullptr);
    Json crumb = {
        {"type", "default"},
        {"category", "app.health"},
        {"level", "info"},
        {"message", "listeners=" + std::to_string(b.listener_count) +
                        " uptime=" + std::to_string(b.uptime_sec) +
                        "s windows=" + std::to_string(b.window_count)},
        {"data",
         {{"listener_count", b.listener_count},
          {"uptime_sec", b.uptime_sec},
          {"window_count", b.window_count},
          {"window_kind", window_kind_of_label(b.window_label)}}}};
    client.add_breadcrumb(std::move(crumb));
    return Json(nullptr);
}

// ---- Watchdog and export ----

void no_window_watchdog(Journal& j, const std::atomic<bool>& setup_ran,
                        const std::function<void(std::chrono::milliseconds)>& sleep) {
    // Blocks for the full wait and then looks at the flag once; setup that finishes during the
    // wait leaves no record. The sleep is passed in, so a caller can run this without real
    // waiting.
    sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kNoWindowAfter));
    if (setup_ran.load()) return;
    // The number is in kNoWindowAfter's own unit, not in the milliseconds used for the sleep.
    Json rec = {{"k", "nowindow"}, {"after", static_cast<std::uint64_t>(kNoWindowAfter.count())}};
    stamp_journal_record(j, rec);
    append_journal_line(j, rec);
}

Status start_no_window_watchdog(Journal& j, const std::atomic<bool>& setup_ran) {
    try {
        // The detached thread holds references to the journal and the flag and is not joined, so
        // both must live until the wait and any append are over. std::thread throws system_error
        // when no thread can be started, which becomes the returned error.
        std::thread([&j, &setup_ran] {
            no_window_watchdog(j, setup_ran, [](std::chrono::milliseconds d) {
                // sleep_for resumes after signals until the whole time has passed.
                std::this_thread::sleep_for(d);
            });
        }).detach();
    } catch (const std::system_error&) {
        return make_error("failed to spawn thread");
    }
    return {};
}

// The checks run from caller to destination to source, and the first that fails gives its short
// error code. On success the result is the path of the copy.
CommandResult export_crash_report(Journal& j, std::string_view caller_label,
                                  const std::optional<fs::path>& home) {
    if (is_stats_window(caller_label)) {
        return make_error("Restricted: not available to the stats window");
    }
    if (!home) return make_error("no-destination");
    auto journal = j.path();
    if (!journal) return make_error("unavailable");
    std::error_code ec;
    (void)fs::status(*journal, ec);
    // A journal that is missing or cannot be examined is reported as "empty". Its size is not
    // looked at, so an existing file of zero bytes is still copied.
    if (ec || !fs::exists(*journal, ec)) return make_error("empty");
    // The name depends on the session id alone, so a second export in the same session replaces
    // the first. The Downloads directory is not created here; without it the copy fails with
    // "copy-failed".
    fs::path dest = *home / "Downloads" / ("pm-crash-" + j.sid() + ".jsonl");
    fs::copy_file(*journal, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) return make_error("copy-failed");
    // Paths are bytes; the page gets text, with any bad byte shown as the replacement character.
    return Json::parse(Json(dest.native()).dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace qv::diag
