// Rows of the market windows and live scores subsystem; all behind the signing guard.
#include "src/app/command_table.h"
#include "src/app/guards.h"
#include "src/live/live.h"

namespace qv::app {
namespace {

// Binds one network request and two relays that hand a page's payload to other windows through the
// host. Each body parses its arguments and then applies the signing guard, but a refused request
// fails with the guard's error while the relays give a plain null or false. The relays also
// receive a predicate over the context's closing record, so they can ask whether a window is
// closing at the time they need to know.
live::ClosingCheck closing_check(const CommandCall& c) {
    // Only the pointer is captured, so the record must be set and must outlive the predicate.
    return [closing = c.ctx.closing](std::string_view label) { return closing->is_closing(label); };
}

}  // namespace

void bind_live(std::vector<CommandRow>& rows) {
    rows.push_back({"net_request", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_ARG(method, shell::command_arg_string(c.inv, "method"));
                        QV_ARG(url, shell::command_arg_string(c.inv, "url"));
                        QV_ARG(body, shell::command_arg_optional_string(c.inv, "body"));
                        QV_GUARD(require_main_window_for_signing(c));
                        // The token source is passed instead of a token, so this body holds no
                        // credential of its own.
                        return live::net_request(
                            {std::move(method), std::move(url), std::move(body)},
                            live::tennis_http_client(), *live::keychain_bearer_token_source());
                    }});
    // The relays answer a refused caller with their plain value, never an error.
    rows.push_back({"emit_livescores_sync", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(payload, shell::command_arg_json(c.inv, "payload"));
                        if (!require_main_window_for_signing(c)) return Json(nullptr);
                        live::emit_livescores_sync(*c.ctx.host, closing_check(c), payload);
                        return Json(nullptr);
                    }});
    rows.push_back({"emit_to_window_if_open", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, shell::command_arg_string(c.inv, "label"));
                        QV_ARG(event, shell::command_arg_string(c.inv, "event"));
                        QV_ARG(payload, shell::command_arg_json(c.inv, "payload"));
                        // The page cannot tell this false from one returned by the relay itself. A
                        // malformed argument, by contrast, has already failed with an error above.
                        if (!require_main_window_for_signing(c)) return Json(false);
                        return Json(live::emit_to_window_if_open(*c.ctx.host, closing_check(c),
                                                                 label, event, payload));
                    }});
}

}  // namespace qv::app
