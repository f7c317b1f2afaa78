// Rows of the diagnostics subsystem. Telemetry from a match-statistics window is answered with
// null and dropped, never refused, so those pages need no special case.
#include "src/app/command_table.h"
#include "src/app/guards.h"

namespace qv::app {
namespace {

constexpr Subsystem kDiagnostics = Subsystem::Diagnostics;

// A telemetry record: a JSON object whose fields the diagnostics subsystem reads.
Result<Json> record_arg(const shell::Invocation& inv, std::string_view key) {
    auto v = shell::command_arg_lookup(inv, key);
    if (!v) return std::move(v).take_error();
    if (!(*v)->is_object()) {
        return make_error(shell::command_arg_type_error(inv.command, key, "an object", **v));
    }
    return **v;
}

CommandBody telemetry(const char* key) {
    return [key](CommandCall& c) -> CommandResult {
        QV_ARG(record, record_arg(c.inv, key));
        if (ignore_stats_window(c.label())) return Json(nullptr);
        return not_built(c, kDiagnostics);
    };
}

}  // namespace

void bind_diagnostics(std::vector<CommandRow>& rows) {
    rows.push_back({"record_egress_counters", Mode::Sync, telemetry("counts")});
    rows.push_back({"record_main_thread_stalls", Mode::Sync, telemetry("counts")});
    rows.push_back({"record_market_open", Mode::Sync, telemetry("phases")});
    rows.push_back({"record_window_memory", Mode::Sync, telemetry("memory")});
    rows.push_back({"record_health_breadcrumb", Mode::Sync, telemetry("payload")});
    rows.push_back({"record_shutdown_intent", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(reason, shell::command_arg_string(c.inv, "reason"));
                        if (ignore_stats_window(c.label())) return Json(nullptr);
                        return not_built(c, kDiagnostics);
                    }});
    rows.push_back({"prepare_updater_install", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        if (ignore_stats_window(c.label())) return Json(nullptr);
                        return not_built(c, kDiagnostics);
                    }});
    rows.push_back({"export_crash_report", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(refuse_stats_window(c));
                        return not_built(c, kDiagnostics);
                    }});
}

}  // namespace qv::app
