// Rows of the live market stream subsystem.
#include "src/app/command_table.h"
#include "src/app/guards.h"
#include "src/stream/secret_text.h"
#include "src/stream/subscription.h"

namespace qv::app {
namespace {

using shell::command_arg_optional_bool;
using shell::command_arg_optional_string;
using shell::command_arg_string;
using shell::command_arg_string_list;

// The application handle the stream core gives its tasks.
stream::StreamApp stream_app(const CommandCall& c) {
    ClosingWindows* closing = c.ctx.closing;
    stream::StreamApp app;
    app.host = c.ctx.host;
    if (closing) {
        app.is_closing = closing->predicate();
        app.forget_closing = [closing](std::string_view label) { closing->forget(label); };
    }
    return app;
}

// A credential argument as a text that is wiped after use.
std::optional<stream::SecretText> secret_arg(std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    stream::SecretText s(*v);
    stream::wipe_string(*v);
    return s;
}

// Runs `work` on the task runtime and waits for it: asynchronous bodies run on the spawner's
// blocking workers, which may wait; the work itself is bounded (a replaced channel task is
// awaited 3 s at most).
template <class Work>
CommandResult run_on_runtime(Work work) {
    auto out = std::make_shared<std::optional<CommandResult>>();
    auto h = async::Runtime::instance().spawn(
        [](Work w, std::shared_ptr<std::optional<CommandResult>> o) -> async::Task<void> {
            o->emplace(co_await w());
        }(std::move(work), out));
    while (!h.wait_blocking(std::chrono::seconds(1))) {
    }
    if (!*out) return make_error("the stream command ended without an answer");
    return std::move(**out);
}

}  // namespace

void bind_stream(std::vector<CommandRow>& rows) {
    rows.push_back(
        {"subscribe_polymarket_stream", Mode::Async, [](CommandCall& c) -> CommandResult {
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
             stream::SubscribeArgs args;
             args.api_key = secret_arg(api_key);
             args.api_secret = secret_arg(api_secret);
             args.api_passphrase = secret_arg(api_passphrase);
             QV_GUARD(require_main_window_for_signing(c));
             args.scope = std::move(scope);
             args.asset_ids = std::move(asset_ids);
             args.condition_ids = std::move(condition_ids);
             args.funder_address = std::move(funder);
             args.market_stream_url = std::move(market_url);
             args.user_stream_url = std::move(user_url);
             args.custom_feature_enabled = custom;
             auto work = [app = stream_app(c), label = c.label(),
                          a = std::make_shared<stream::SubscribeArgs>(
                              std::move(args))]() -> async::Task<CommandResult> {
                 auto r = co_await stream::update_stream_subscription(
                     stream::StreamCore::instance(), app, label, std::move(*a));
                 if (!r) co_return std::move(r).take_error();
                 co_return Json(*r);
             };
             return run_on_runtime(std::move(work));
         }});
    rows.push_back(
        {"stop_stream", Mode::Async, [](CommandCall& c) -> CommandResult {
             QV_ARG(scope, command_arg_optional_string(c.inv, "scope"));
             QV_GUARD(refuse_stats_window(c));
             auto work = [s = scope.value_or(c.label())]() -> async::Task<CommandResult> {
                 co_return Json(co_await stream::stop_stream(stream::StreamCore::instance(), s));
             };
             return run_on_runtime(std::move(work));
         }});
    rows.push_back({"stop_all_streams", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(refuse_stats_window(c));
                        auto work = []() -> async::Task<CommandResult> {
                            co_return Json(
                                co_await stream::stop_all_streams(stream::StreamCore::instance()));
                        };
                        return run_on_runtime(std::move(work));
                    }});
    rows.push_back({"set_polymarket_auth_session", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(api_key, command_arg_string(c.inv, "apiKey"));
                        QV_ARG(api_secret, command_arg_string(c.inv, "apiSecret"));
                        QV_ARG(api_passphrase, command_arg_string(c.inv, "apiPassphrase"));
                        struct Wipe {
                            std::string* s[3];
                            ~Wipe() {
                                for (auto* p : s) stream::wipe_string(*p);
                            }
                        } wipe{{&api_key, &api_secret, &api_passphrase}};
                        QV_GUARD(require_main_window(c));
                        auto r = stream::set_polymarket_auth_session(
                            stream::StreamCore::instance(), api_key, api_secret, api_passphrase);
                        if (!r) return std::move(r).take_error();
                        return Json(*r);
                    }});
    rows.push_back(
        {"clear_polymarket_auth_session", Mode::Sync, [](CommandCall& c) -> CommandResult {
             QV_GUARD(refuse_stats_window(c));
             return Json(stream::clear_polymarket_auth_session(stream::StreamCore::instance()));
         }});
    rows.push_back({"emit_polymarket_stream_data", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(payload, command_arg_string(c.inv, "payload"));
                        QV_GUARD(require_main_window_for_signing(c));
                        auto r = stream::emit_polymarket_stream_data(stream_app(c), payload);
                        if (!r) return std::move(r).take_error();
                        return Json(*r);
                    }});
    rows.push_back(
        {"debug_polymarket_subscription_state", Mode::Sync, [](CommandCall& c) -> CommandResult {
             QV_GUARD(refuse_stats_window(c));
             return stream::debug_polymarket_subscription_state(stream::StreamCore::instance());
         }});
}

}  // namespace qv::app
