// Rows of the rewards ledger subsystem; both run as tasks.
#include "src/app/command_table.h"
#include "src/app/guards.h"

namespace qv::app {

void bind_rewards(std::vector<CommandRow>& rows) {
    rows.push_back({"rewards_ledger_read", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_ARG(wallet, shell::command_arg_string(c.inv, "wallet"));
                        QV_GUARD(require_main_window(c));
                        return not_built(c, Subsystem::Rewards);
                    }});
    rows.push_back({"rewards_ledger_merge", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_ARG(wallet, shell::command_arg_string(c.inv, "wallet"));
                        QV_ARG(entries, shell::command_arg_json(c.inv, "entries"));
                        QV_GUARD(require_main_window(c));
                        return not_built(c, Subsystem::Rewards);
                    }});
}

}  // namespace qv::app
