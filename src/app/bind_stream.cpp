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
    // Binds the market stream commands to the process's one StreamCore. Subscribing and stopping
    // may have to wait, so those rows build a coroutine and give it to answer_from_task, which
    // takes the reply out of the call and settles it later; the remaining rows answer directly.
    // Whatever such a coroutine needs is captured by value or shared pointer, because the command
    // body returns before the work is done. Credentials are moved to wiping types or covered by a
    // wiping object before the caller is checked.
    ClosingWindows* closing = c.ctx.closing;
    stream::StreamApp app;
    app.host = c.ctx.host;
    // Without a closing record both callbacks stay empty, and only the host is set.
    if (closing) {
        app.is_closing = closing->predicate();
        // Captures the bare pointer, so the closing record has to outlive every task that holds
        // this handle.
        app.forget_closing = [closing](std::string_view label) { closing->forget(label); };
    }
    return app;
}

// A credential argument as a text that is wiped after use.
std::optional<stream::SecretText> secret_arg(std::optional<std::string>& v) {
    // An absent credential stays absent and does not turn into an empty one.
    if (!v) return std::nullopt;
    // The copy must be made before the wipe; the other way round, the task would receive a cleared
    // text.
    stream::SecretText s(*v);
    stream::wipe_string(*v);
    return s;
}

// Answers the call from a task on the runtime once `work` has ended: the waiting (stream locks,
// replaced channel tasks ending) holds no thread of any pool.
template <class Work>
CommandResult answer_from_task(CommandCall& c, Work work) {
    // From here on the call cannot answer for itself: the task owns the reply and has to settle
    // it.
    auto reply = std::make_shared<shell::Reply>(std::move(c.inv.reply));
    // The coroutine lambda captures nothing and takes its state as parameters. Parameters are
    // moved into the coroutine's frame, whereas captures would belong to the temporary lambda,
    // which is gone after this statement while the task may still be suspended.
    async::Runtime::instance()
        .spawn([](Work w, std::shared_ptr<shell::Reply> r) -> async::Task<void> {
            // `w` lives in this frame, so the captures of the work lambda stay valid while its own
            // coroutine is suspended.
            r->settle(co_await w());
        }(std::move(work), std::move(reply)))
        .release();
    return Json(nullptr);  // unused: the reply went with the task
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
             QV_ARG(market_frames, command_arg_optional_string(c.inv, "marketFrames"));
             stream::SubscribeArgs args;
             // The three credentials are converted ahead of the guard, so the plain local strings
             // are wiped even when the caller is then refused.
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
             // Passed on as an optional, so an omitted flag remains distinct from an explicit
             // false.
             args.custom_feature_enabled = custom;
             args.market_frames = std::move(market_frames);
             // The arguments sit behind a shared_ptr because the lambda's call operator is const:
             // a directly captured object could not be moved from, but the object behind the
             // pointer can. It also keeps the lambda copyable without copying the credentials.
             auto work = [app = stream_app(c), label = c.label(),
                          a = std::make_shared<stream::SubscribeArgs>(
                              std::move(args))]() -> async::Task<CommandResult> {
                 // Moves the arguments out, so this work can run only once; answer_from_task calls
                 // it exactly once.
                 auto r = co_await stream::update_stream_subscription(
                     stream::StreamCore::instance(), app, label, std::move(*a));
                 if (!r) co_return std::move(r).take_error();
                 co_return Json(*r);
             };
             return answer_from_task(c, std::move(work));
         }});
    rows.push_back(
        {"stop_stream", Mode::Async, [](CommandCall& c) -> CommandResult {
             QV_ARG(scope, command_arg_optional_string(c.inv, "scope"));
             QV_GUARD(refuse_stats_window(c));
             // An omitted scope means the caller's own label: a window labelled "main" that sends
             // no scope stops the scope "main". The string is captured by value because the call
             // may end before the task does.
             auto work = [s = scope.value_or(c.label())]() -> async::Task<CommandResult> {
                 co_return Json(co_await stream::stop_stream(stream::StreamCore::instance(), s));
             };
             return answer_from_task(c, std::move(work));
         }});
    rows.push_back({"stop_all_streams", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(refuse_stats_window(c));
                        auto work = []() -> async::Task<CommandResult> {
                            co_return Json(
                                co_await stream::stop_all_streams(stream::StreamCore::instance()));
                        };
                        return answer_from_task(c, std::move(work));
                    }});
    rows.push_back({"set_polymarket_auth_session", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(api_key, command_arg_string(c.inv, "apiKey"));
                        QV_ARG(api_secret, command_arg_string(c.inv, "apiSecret"));
                        QV_ARG(api_passphrase, command_arg_string(c.inv, "apiPassphrase"));
                        // Wipes the three local strings on refusal, failure and success alike. It
                        // is declared after them and so destroyed before them, which keeps its
                        // pointers valid.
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
             // Clearing only refuses stats windows, while setting the session requires the main
             // window.
             QV_GUARD(refuse_stats_window(c));
             return Json(stream::clear_polymarket_auth_session(stream::StreamCore::instance()));
         }});
    rows.push_back({"emit_polymarket_stream_data", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(payload, command_arg_string(c.inv, "payload"));
                        QV_GUARD(require_main_window_for_signing(c));
                        // The handle is a temporary that lives until this call returns; no task is
                        // started here, and the answer is given directly.
                        auto r = stream::emit_polymarket_stream_data(stream_app(c), payload);
                        if (!r) return std::move(r).take_error();
                        return Json(*r);
                    }});
    rows.push_back(
        {"debug_polymarket_subscription_state", Mode::Sync, [](CommandCall& c) -> CommandResult {
             QV_GUARD(refuse_stats_window(c));
             // The core's result is returned as it is, with no wrapping in Json.
             return stream::debug_polymarket_subscription_state(stream::StreamCore::instance());
         }});
}

}  // namespace qv::app
