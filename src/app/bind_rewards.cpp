// Rows of the rewards ledger subsystem; both run as tasks.
#include "src/app/command_table.h"
#include "src/app/guards.h"
#include "src/app/stores.h"
#include "src/rewards/rewards.h"

namespace qv::app {

// Binds the read and the merge of one wallet's rewards ledger under the application's data
// directory. Both parse their arguments, apply the main-window guard and pass in the current time,
// so the ledger functions get the directory and the clock from here.
void bind_rewards(std::vector<CommandRow>& rows) {
    rows.push_back({"rewards_ledger_read", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_ARG(wallet, shell::command_arg_string(c.inv, "wallet"));
                        QV_GUARD(require_main_window(c));
                        return rewards::rewards_ledger_read(app_data_dir(), wallet,
                                                            rewards::unix_now_secs());
                    }});
    rows.push_back({"rewards_ledger_merge", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_ARG(wallet, shell::command_arg_string(c.inv, "wallet"));
                        QV_ARG(entries, shell::command_arg_json(c.inv, "entries"));
                        // Only the outer shape is checked: an object is refused and an empty array
                        // passes, while the elements go to the merge as they came. A wrong shape
                        // is reported before the window guard runs.
                        if (!entries.is_array()) {
                            return make_error(shell::command_arg_type_error(c.name(), "entries",
                                                                            "an array", entries));
                        }
                        QV_GUARD(require_main_window(c));
                        return rewards::rewards_ledger_merge(app_data_dir(), wallet, entries,
                                                             rewards::unix_now_secs());
                    }});
}

}  // namespace qv::app
