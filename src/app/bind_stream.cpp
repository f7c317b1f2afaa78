// Rows of the live market stream subsystem.
#include "src/app/command_table.h"
#include "src/app/guards.h"

namespace qv::app {
namespace {

using shell::command_arg_optional_bool;
using shell::command_arg_optional_string;
using shell::command_arg_string;
using shell::command_arg_string_list;

constexpr Subsystem kStream = Subsystem::Stream;

CommandResult stats_refused(CommandCall& c) {
    QV_GUARD(refuse_stats_window(c));
    return not_built(c, kStream);
}

}  // namespace

void bind_stream(std::vector<CommandRow>& rows) {
    rows.push_back({"subscribe_polymarket_stream", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_ARG(scope, command_arg_optional_string(c.inv, "scope"));
                        QV_ARG(asset_ids, command_arg_string_list(c.inv, "assetIds"));
                        QV_ARG(condition_ids, command_arg_string_list(c.inv, "conditionIds"));
                        QV_ARG(api_key, command_arg_optional_string(c.inv, "apiKey"));
                        QV_ARG(api_secret, command_arg_optional_string(c.inv, "apiSecret"));
                        QV_ARG(api_passphrase, command_arg_optional_string(c.inv, "apiPassphrase"));
                        QV_ARG(funder, command_arg_optional_string(c.inv, "funderAddress"));
                        QV_ARG(market_url, command_arg_optional_string(c.inv, "marketStreamUrl"));
                        QV_ARG(user_url, command_arg_optional_string(c.inv, "userStreamUrl"));
                        QV_ARG(custom, command_arg_optional_bool(c.inv, "customFeatureEnabled"));
                        QV_GUARD(require_main_window_for_signing(c));
                        return not_built(c, kStream);
                    }});
    rows.push_back({"stop_stream", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_ARG(scope, command_arg_optional_string(c.inv, "scope"));
                        QV_GUARD(refuse_stats_window(c));
                        return not_built(c, kStream);
                    }});
    rows.push_back({"stop_all_streams", Mode::Async, stats_refused});
    rows.push_back({"set_polymarket_auth_session", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(api_key, command_arg_string(c.inv, "apiKey"));
                        QV_ARG(api_secret, command_arg_string(c.inv, "apiSecret"));
                        QV_ARG(api_passphrase, command_arg_string(c.inv, "apiPassphrase"));
                        QV_GUARD(require_main_window(c));
                        return not_built(c, kStream);
                    }});
    rows.push_back({"clear_polymarket_auth_session", Mode::Sync, stats_refused});
    rows.push_back({"emit_polymarket_stream_data", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(payload, command_arg_string(c.inv, "payload"));
                        QV_GUARD(require_main_window_for_signing(c));
                        return not_built(c, kStream);
                    }});
    rows.push_back({"debug_polymarket_subscription_state", Mode::Sync, stats_refused});
}

}  // namespace qv::app
