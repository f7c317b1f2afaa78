// Rows of the market windows and live scores subsystem; all behind the signing guard.
#include "src/app/command_table.h"
#include "src/app/guards.h"

namespace qv::app {
namespace {

constexpr Subsystem kLive = Subsystem::Live;

}  // namespace

void bind_live(std::vector<CommandRow>& rows) {
    rows.push_back({"net_request", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_ARG(method, shell::command_arg_string(c.inv, "method"));
                        QV_ARG(url, shell::command_arg_string(c.inv, "url"));
                        QV_ARG(body, shell::command_arg_optional_string(c.inv, "body"));
                        QV_GUARD(require_main_window_for_signing(c));
                        return not_built(c, kLive);
                    }});
    rows.push_back({"emit_livescores_sync", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(payload, shell::command_arg_json(c.inv, "payload"));
                        QV_GUARD(require_main_window_for_signing(c));
                        return not_built(c, kLive);
                    }});
    rows.push_back({"emit_to_window_if_open", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, shell::command_arg_string(c.inv, "label"));
                        QV_ARG(event, shell::command_arg_string(c.inv, "event"));
                        QV_ARG(payload, shell::command_arg_json(c.inv, "payload"));
                        QV_GUARD(require_main_window_for_signing(c));
                        return not_built(c, kLive);
                    }});
}

}  // namespace qv::app
