// Rows of the diagnostics subsystem. Telemetry from a match-statistics window is answered with
// null and dropped, never refused, so those pages need no special case; a malformed argument
// still fails first.
#include "platform/crash/crash_client.h"
#include "src/app/command_table.h"
#include "src/app/guards.h"
#include "src/diagnostics/diagnostics.h"

namespace qv::app {
namespace {

// Binds the diagnostics commands to the process journal and the crash client. Rows that carry one
// journal record share the telemetry template, which chains a reader, the stats-window check and a
// work function; the other rows spell out their steps because their argument or target differs.
// The recording rows run synchronously, while the crash report export is asynchronous and refuses
// a stats window with an error instead of a null.
template <class Record>
using Reader = Result<Record> (*)(std::string_view, std::string_view, const Json&);
// Work runs only on a record its Reader has accepted. Both use the same Record, which each row
// fixes once in the template argument.
template <class Record>
using Work = CommandResult (*)(diag::Journal&, std::string_view, const Record&);

// The stored body keeps `key` as a bare pointer, so the text has to outlive the table. The rows
// pass string literals, which do.
template <class Record>
CommandBody telemetry(const char* key, Reader<Record> read, Work<Record> work) {
    return [key, read, work](CommandCall& c) -> CommandResult {
        // The result is dereferenced on the next line, so a failed lookup has to end the body
        // here.
        QV_ARG(value, shell::command_arg_lookup(c.inv, key));
        QV_ARG(record, read(c.name(), key, *value));
        if (ignore_stats_window(c.label())) return Json(nullptr);
        return work(diag::process_journal(), c.label(), record);
    };
}

}  // namespace

void bind_diagnostics(std::vector<CommandRow>& rows) {
    rows.push_back({"record_egress_counters", Mode::Sync,
                    telemetry<diag::EgressCounts>("counts", diag::read_egress_counts,
                                                  diag::record_egress_counters)});
    rows.push_back({"record_main_thread_stalls", Mode::Sync,
                    telemetry<diag::StallCounts>("counts", diag::read_stall_counts,
                                                 diag::record_main_thread_stalls)});
    rows.push_back({"record_market_open", Mode::Sync,
                    telemetry<diag::MarketOpenPhases>("phases", diag::read_market_open_phases,
                                                      diag::record_market_open)});
    rows.push_back({"record_window_memory", Mode::Sync,
                    telemetry<diag::WindowMemory>("memory", diag::read_window_memory,
                                                  diag::record_window_memory)});
    // Not built with telemetry(), because that template hands the journal to its work function and
    // a breadcrumb goes to the crash client.
    rows.push_back({"record_health_breadcrumb", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(value, shell::command_arg_lookup(c.inv, "payload"));
                        QV_ARG(payload, diag::read_health_breadcrumb(c.name(), "payload", *value));
                        if (ignore_stats_window(c.label())) return Json(nullptr);
                        return diag::record_health_breadcrumb(crash::process_client(), c.label(),
                                                              payload);
                    }});
    rows.push_back({"record_shutdown_intent", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(reason, shell::command_arg_string(c.inv, "reason"));
                        if (ignore_stats_window(c.label())) return Json(nullptr);
                        return diag::record_shutdown_intent(diag::process_journal(), c.label(),
                                                            reason);
                    }});
    // There is no argument to parse, so the window check is the first step.
    rows.push_back({"prepare_updater_install", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        if (ignore_stats_window(c.label())) return Json(nullptr);
                        return diag::prepare_updater_install(diag::process_journal(), c.label());
                    }});
    rows.push_back({"export_crash_report", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(refuse_stats_window(c));
                        // The home directory is looked up on each call and passed in, together
                        // with the caller's label.
                        return diag::export_crash_report(diag::process_journal(), c.label(),
                                                         diag::home_dir());
                    }});
}

}  // namespace qv::app
