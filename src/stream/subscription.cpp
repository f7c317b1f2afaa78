/*
 * Turns a scope's subscribe request into running market and user channel tasks, and stops them
 * again. A request is cleaned and checked first; then the market channel and after it the user
 * channel is either updated in place through its control queue or stopped and started anew. The
 * per-scope entries in the core's StreamState are the shared state: slots there hold the sender,
 * task handle, ids, URL and payload holder, and they are looked up afresh in each with_state step.
 * Updates and single stops take the stream control lock shared and then the scope's own lock,
 * while stopping everything takes the control lock exclusively. The rest stores credentials, emits
 * synthetic frames to console and windows, and builds a debug report from the same state.
 */
#include "src/stream/subscription.h"

#include <algorithm>
#include <unordered_set>

#include "platform/shell/events.h"
#include "src/stream/console.h"
#include "src/stream/json_text.h"

namespace qv::stream {

using async::Task;

// ---------------------------------------------------------------------------------------------
// Inputs

namespace {

// Length of the White_Space character starting at `p` (0 when there is none).
std::size_t ws_len_at(std::string_view s, std::size_t i) {
    // Bytes past the end read as 0, which matches no later byte of a sequence, so a character cut
    // off at the end of the text counts as no whitespace.
    auto b = [&](std::size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    unsigned c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // The multi-byte cases are UTF-8 encodings: C2 85 is U+0085 and C2 A0 is U+00A0, so both are
    // reported as two bytes long.
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    // Covers U+2000 to U+200A, then U+2028, U+2029 and U+202F. U+200B (E2 80 8B) lies just outside
    // the range and is not trimmed.
    if (c == 0xE2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

// Start of the White_Space character that ends at `end` (npos when there is none).
std::size_t ws_start_before(std::string_view s, std::size_t end) {
    // Tries each possible length backwards and accepts it only if the character found there ends
    // exactly at `end`. For text ending in E2 80 A8, lengths 1 and 2 start on the bytes A8 and 80,
    // which begin no whitespace, and length 3 matches.
    for (std::size_t len : {1u, 2u, 3u}) {
        if (end < len) break;
        if (ws_len_at(s, end - len) == len) return end - len;
    }
    return std::string_view::npos;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Writes the ids as a JSON array in the given order; an empty list gives `[]`.
void append_id_array(std::string& out, const std::vector<std::string>& ids) {
    out.push_back('[');
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out.push_back(',');
        detail::append_json_string(out, ids[i]);
    }
    out.push_back(']');
}

// A credential made of whitespace alone counts as missing, just like an absent one.
bool blank(const std::optional<SecretText>& v) { return !v || trim_unicode(v->view()).empty(); }

}  // namespace

// Returns a view into the caller's text, so that text must outlive the result. The front is
// trimmed first, so text that is all whitespace ends with start equal to end and yields an empty
// view.
std::string_view trim_unicode(std::string_view s) {
    std::size_t start = 0, end = s.size();
    while (start < end) {
        std::size_t n = ws_len_at(s, start);
        if (!n) break;
        start += n;
    }
    while (end > start) {
        std::size_t p = ws_start_before(s, end);
        if (p == std::string_view::npos || p < start) break;
        end = p;
    }
    return s.substr(start, end - start);
}

// Cleans each id in a fixed order: whitespace, then double quotes, then single quotes. An id given
// as `"'a'"` therefore becomes `a`. Ids left empty are dropped, and of duplicates the first keeps
// its place, so [b, "a", b] becomes [b, a].
std::vector<std::string> normalize_stream_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& raw : ids) {
        std::string_view v = trim_unicode(raw);
        while (!v.empty() && v.front() == '"') v.remove_prefix(1);
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
        while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
        if (v.empty()) continue;
        // The set decides after cleaning, so `a` and `"a"` count as the same id.
        if (seen.insert(std::string(v)).second) out.emplace_back(v);
    }
    return out;
}

// Accepts wss URLs whose host is the venue domain or a subdomain of it. The scheme is compared as
// written, in lower case, while the host is lowered before the comparison.
bool is_allowed_stream_url(std::string_view url) {
    std::string_view t = trim_unicode(url);
    if (t.size() < 6 || t.substr(0, 6) != "wss://") return false;
    std::string_view rest = t.substr(6);
    // The authority ends at the first slash, question mark or hash, so an @ or a colon later in
    // the path or query plays no part in finding the host.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string host = lower_ascii(trim_unicode(authority.substr(0, authority.find(':'))));
    if (host.empty()) return false;
    if (host == VENUE_WEB_DOMAIN) return true;
    // The leading dot makes the match fall on a label boundary: a host that merely ends in the
    // same letters as the venue domain is refused.
    const std::string suffix = "." + std::string(VENUE_WEB_DOMAIN);
    return host.size() > VENUE_WEB_DOMAIN.size() && host.size() >= suffix.size() &&
           host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The first list holds ids to add and the second ids to remove, each in the order of its input.
// From [a, b] to [b, c] the result is ([c], [a]).
std::pair<std::vector<std::string>, std::vector<std::string>> diff_subscription_ids(
    const std::vector<std::string>& previous, const std::vector<std::string>& next) {
    std::unordered_set<std::string> prev(previous.begin(), previous.end()),
        now(next.begin(), next.end());
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    for (const auto& id : next)
        if (!prev.count(id)) out.first.push_back(id);
    for (const auto& id : previous)
        if (!now.count(id)) out.second.push_back(id);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Messages

std::string market_subscribe_message(const SubscriptionRequest& r) {
    // This is the full set sent after a connect; later changes on the same connection go out
    // through market_operation_message, which carries no feature flag.
    std::string out = "{\"assets_ids\":";
    append_id_array(out, r.asset_ids);
    out += r.custom_feature_enabled ? ",\"custom_feature_enabled\":true"
                                    : ",\"custom_feature_enabled\":false";
    out += ",\"type\":\"market\"}";
    return out;
}

// Gives nullopt when any credential is blank or there are no condition ids, which user() takes to
// mean that no user channel should run. The returned text holds the credentials in plain form, so
// callers move it into the payload holder, which wipes it.
std::optional<std::string> user_subscribe_message(const SubscriptionRequest& r) {
    if (blank(r.api_key) || blank(r.secret) || blank(r.passphrase) || r.condition_ids.empty())
        return std::nullopt;
    std::string out = "{";
    // The address is optional: one that is absent or blank leaves the field out instead of sending
    // an empty string.
    if (r.funder_address) {
        std::string_view f = trim_unicode(*r.funder_address);
        if (!f.empty()) {
            out += "\"address\":";
            detail::append_json_string(out, f);
            out += ",";
        }
    }
    out += "\"auth\":{\"apiKey\":";
    detail::append_json_string(out, r.api_key->view());
    out += ",\"passphrase\":";
    detail::append_json_string(out, r.passphrase->view());
    out += ",\"secret\":";
    detail::append_json_string(out, r.secret->view());
    out += "},\"markets\":";
    append_id_array(out, r.condition_ids);
    out += ",\"type\":\"user\"}";
    return out;
}

std::string market_operation_message(std::string_view operation,
                                     const std::vector<std::string>& ids) {
    std::string out = "{\"assets_ids\":";
    append_id_array(out, ids);
    out += ",\"operation\":";
    detail::append_json_string(out, operation);
    out += "}";
    return out;
}

// Differs from the market form in its key: the ids here are condition ids and go under `markets`.
std::string user_operation_message(std::string_view operation,
                                   const std::vector<std::string>& ids) {
    std::string out = "{\"markets\":";
    append_id_array(out, ids);
    out += ",\"operation\":";
    detail::append_json_string(out, operation);
    out += "}";
    return out;
}

// Joins the credentials and address into one value that reusable() compares, so a change in any of
// them leads to a new user connection.
std::optional<SecretText> credentials_fingerprint(const SubscriptionRequest& r) {
    if (blank(r.api_key) || blank(r.secret) || blank(r.passphrase)) return std::nullopt;
    std::string s;
    // Reserving up front keeps the string from growing while secrets are in it; a reallocation
    // would free the old buffer unwiped. The 80 spare bytes cover three colons and an address of
    // up to 77 bytes.
    s.reserve(r.api_key->view().size() + r.secret->view().size() + r.passphrase->view().size() +
              80);
    s.append(r.api_key->view())
        .append(":")
        .append(r.secret->view())
        .append(":")
        .append(r.passphrase->view());
    s.append(":").append(r.funder_address.value_or(""));
    SecretText out(s);
    wipe_string(s);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The subscription update

namespace {

enum class Channel { Market, User };

ChannelSlot& slot(ScopeStream& e, Channel c) { return c == Channel::Market ? e.market : e.user; }

// Does nothing without a sender. The caller's sender is dropped after the close order, so it can't
// be used again by mistake.
void send_close(std::optional<async::Sender<StreamControl>>& tx) {
    if (!tx) return;
    tx->send(StreamControl::close());
    tx.reset();
}

// Working state of one subscribe call. It holds references to the caller's locals, so it must not
// outlive that call, and the caller must hold the scope's lock throughout, since the steps below
// read the entry, let go of it and come back later.
struct Update {
    StreamCore& core;
    const StreamApp& app;
    const std::string& scope;
    SubscriptionRequest& req;
    std::pair<std::vector<std::string>, std::vector<std::string>> market_diff, user_diff;

    template <class F>
    auto locked(F&& fn) {
        return core.with_state(std::forward<F>(fn));
    }

    // The pointer is meant for use inside the same with_state call. Code that comes back later
    // looks the entry up again, because it may have been removed in between.
    ScopeStream* entry(StreamState& st) {
        auto it = st.scopes.find(scope);
        return it == st.scopes.end() ? nullptr : &it->second;
    }

    // Sends the difference through a copy of the running task's sender; false when the task
    // could not take it (the channel is then replaced).
    bool update_in_place(Channel c, const std::vector<std::string>& next,
                         std::pair<std::vector<std::string>, std::vector<std::string>>& diff) {
        std::vector<std::string> previous;
        std::optional<async::Sender<StreamControl>> tx;
        // Copies the ids and the sender out, so the messages are built and sent outside
        // with_state.
        bool gone = locked([&](StreamState& st) {
            auto* e = entry(st);
            if (!e) return true;
            previous = slot(*e, c).ids;
            tx = slot(*e, c).control;
            return false;
        });
        if (gone || !tx) return false;
        auto d = diff_subscription_ids(previous, next);
        auto message = [&](std::string_view op, const std::vector<std::string>& ids) {
            return c == Channel::Market ? market_operation_message(op, ids)
                                        : user_operation_message(op, ids);
        };
        // Each send stands to the left of `&& ok`, so the unsubscribe is still attempted when the
        // subscribe failed. An unchanged set sends nothing and succeeds.
        bool ok = true;
        if (!d.first.empty())
            ok = tx->send(StreamControl::operation(message("subscribe", d.first))) && ok;
        if (!d.second.empty())
            ok = tx->send(StreamControl::operation(message("unsubscribe", d.second))) && ok;
        tx.reset();
        // Leaving here keeps the recorded ids and the reported diff untouched; the caller then
        // replaces the channel, whose first message carries the whole new set.
        if (!ok) return false;
        diff = std::move(d);
        // Once the task has taken the changes, the slot's ids become the base for the next diff,
        // and the payload is rewritten so that a reconnect subscribes to the new set and not the
        // one the task started with.
        locked([&](StreamState& st) {
            auto* e = entry(st);
            if (!e) return;
            auto& s = slot(*e, c);
            s.ids = next;
            if (c == Channel::Market) {
                set_subscribe_payload(s.payload, market_subscribe_message(req));
            } else if (auto m = user_subscribe_message(req)) {
                set_subscribe_payload(s.payload, std::move(*m));
            }
        });
        return true;
    }

    // Takes the channel's task out of the entry, tells it to close and waits for it.
    Task<void> take_and_stop(Channel c, bool clear_identity) {
        std::optional<async::Sender<StreamControl>> tx;
        std::optional<async::TaskHandle> task;
        // The handle and sender are moved out in one step so that the waiting below happens
        // outside with_state, where other scopes can still reach the state.
        locked([&](StreamState& st) {
            auto* e = entry(st);
            if (!e) return;
            auto& s = slot(*e, c);
            tx = std::move(s.control);
            // A moved-from optional still counts as holding a value, so the reset is what makes
            // the slot read as empty.
            s.control.reset();
            task = std::move(s.task);
            s.task.reset();
            s.ids.clear();
            s.payload.reset();
            // Callers pass false when start() follows, as it overwrites the URL and fingerprint,
            // and true when the channel is to stay stopped.
            if (clear_identity) {
                s.url.reset();
                if (c == Channel::User) e->credentials_fingerprint.reset();
            }
        });
        send_close(tx);
        if (task) co_await await_task_or_cancel(std::move(*task), *core.clock);
    }

    // Tells the channel's task to close without waiting for it, and clears the channel.
    void stop_without_wait(Channel c) {
        std::optional<async::Sender<StreamControl>> tx;
        locked([&](StreamState& st) {
            if (auto* e = entry(st); e && slot(*e, c).control) tx = slot(*e, c).control;
        });
        // The close order goes out before the slot is cleared. The handle is then released instead
        // of awaited, so unlike take_and_stop this returns while the task may still be winding
        // down.
        send_close(tx);
        locked([&](StreamState& st) {
            auto* e = entry(st);
            if (!e) return;
            auto& s = slot(*e, c);
            if (s.task) s.task->release();
            s.task.reset();
            s.control.reset();
            s.ids.clear();
            s.payload.reset();
            s.url.reset();
            if (c == Channel::User) e->credentials_fingerprint.reset();
        });
    }

    // Starts a channel task; false when the scope's window is gone or closing. The entry is
    // filled before the task runs, so the task's first diagnostics (its first connect attempt)
    // find it.
    bool start(Channel c, std::string message) {
        // Checked here, after any wait for the old task, because the window may have gone during
        // that wait. Nothing has been added to the state at this point, so a closed scope gets no
        // new entry.
        if (!app.host || !app.host->has_window(scope) || app.closing(scope)) return false;
        auto [tx, rx] = async::make_channel<StreamControl>();
        auto holder = std::make_shared<SubscribePayloadHolder>(std::move(message));
        // Set before the task exists, so its first message is already filtered by the requested
        // choice.
        if (c == Channel::Market) holder->essential_frames_only.store(req.essential_frames_only);
        const std::string& url = c == Channel::Market ? req.market_url : req.user_url;
        locked([&](StreamState& st) {
            // The indexing creates the entry for a scope's first subscription, unlike entry(),
            // which only finds an existing one.
            auto& e = st.scopes[scope];
            auto& s = slot(e, c);
            if (s.task) s.task->release();
            s.task.reset();
            s.control = tx;
            s.payload = holder;
            s.ids = c == Channel::Market ? req.asset_ids : req.condition_ids;
            s.url = url;
            if (c == Channel::Market) {
                e.custom_feature_enabled = req.custom_feature_enabled;
            } else {
                // Stored together with the URL, as the pair that reusable() checks on the next
                // update.
                e.credentials_fingerprint = credentials_fingerprint(req);
            }
        });
        ChannelEnv env{app, core.clock, core.connect, core.diag_sink()};
        // Streams share the runtime's loop thread: a message then wakes that one thread, where on
        // the worker pool each step of its path could wake another.
        auto handle =
            async::spawn(async::Runtime::instance().loop_executor(),
                         run_stream(std::move(env), scope, c == Channel::Market ? "market" : "user",
                                    url, holder, std::move(rx)));
        tx.reset();
        // The handle exists only after the spawn, so it needs a second step; the entry is looked
        // up again and not recreated if it has gone.
        locked([&](StreamState& st) {
            if (auto* e = entry(st)) slot(*e, c).task = std::move(handle);
        });
        return true;
    }

    // A channel can be kept when its queue is open and everything fixed at connect time is
    // unchanged: the URL, plus the feature flag for market or the fingerprint for user. Ids are
    // left out because operations can change them, and the frame choice because it can be switched
    // while the task runs.
    bool reusable(Channel c, const std::optional<SecretText>& fingerprint) {
        return locked([&](StreamState& st) {
            auto* e = entry(st);
            if (!e) return false;
            auto& s = slot(*e, c);
            if (!s.control || !s.control->is_open() || !s.url) return false;
            if (c == Channel::Market)
                return *s.url == req.market_url &&
                       e->custom_feature_enabled == req.custom_feature_enabled;
            return *s.url == req.user_url && e->credentials_fingerprint == fingerprint;
        });
    }

    // Market channel (M0 to M4); false when the update must end as "closed during subscribe".
    Task<bool> market() {
        const bool reuse = reusable(Channel::Market, std::nullopt);
        // Reached with no assets when the request has condition ids only; the market channel is
        // then stopped and the user channel still gets its turn.
        if (req.asset_ids.empty()) {
            stop_without_wait(Channel::Market);
            co_return true;
        }
        if (reuse && update_in_place(Channel::Market, req.asset_ids, market_diff)) {
            // The running task reads the frame choice per message.
            locked([&](StreamState& st) {
                if (auto* e = entry(st); e && e->market.payload)
                    e->market.payload->essential_frames_only.store(req.essential_frames_only);
            });
            co_return true;
        }
        // Reached when the channel can't be kept or refused the messages. The old task is waited
        // for before the new one starts, so the two don't overlap.
        co_await take_and_stop(Channel::Market, false);
        co_return start(Channel::Market, market_subscribe_message(req));
    }

    // User channel (U0 to U3): the user-stream flag, or nullopt for "closed during subscribe".
    Task<std::optional<bool>> user() {
        auto fingerprint = credentials_fingerprint(req);
        // Mirrors the conditions of user_subscribe_message, so an in-place update is attempted
        // only when a full message can be built as well.
        const bool wanted = fingerprint && !req.condition_ids.empty();
        const bool reuse = reusable(Channel::User, fingerprint);
        // The typical case is unchanged credentials with an empty condition list. Missing
        // credentials give an empty fingerprint, which differs from the one start() stored, and so
        // lead to the awaited stop at the end.
        if (reuse && !wanted) {
            stop_without_wait(Channel::User);
            co_return false;
        }
        if (reuse && update_in_place(Channel::User, req.condition_ids, user_diff)) co_return true;
        // Built before the old task is stopped, because its absence decides whether the channel is
        // restarted or just cleared.
        auto message = user_subscribe_message(req);
        if (message) {
            co_await take_and_stop(Channel::User, false);
            if (!start(Channel::User, std::move(*message))) co_return std::nullopt;
            co_return true;
        }
        co_await take_and_stop(Channel::User, true);
        co_return false;
    }
};

std::string closed_during_subscribe(const std::string& scope) {
    return "Scope '" + scope + "' closed during subscribe; not registered.";
}

}  // namespace

// The parameters other than core are taken by value because the coroutine suspends and needs its
// own copies; core must outlive the call. Calls for one scope run one after another, while
// different scopes can proceed side by side.
Task<Result<std::string>> update_stream_subscription(StreamCore& core, StreamApp app,
                                                     std::string caller, SubscribeArgs args) {
    const std::string scope = args.scope ? *args.scope : caller;
    auto control = co_await core.stream_control_lock().lock_shared();
    auto scope_lock = core.stream_registry_get_or_insert(scope);
    auto held = co_await scope_lock->lock();

    std::optional<SecretText> stored_key, stored_secret, stored_pass;
    core.with_state([&](StreamState& st) {
        if (!st.stream_auth_session) return;
        stored_key = st.stream_auth_session->api_key;
        stored_secret = st.stream_auth_session->secret;
        stored_pass = st.stream_auth_session->passphrase;
    });
    SubscriptionRequest req;
    req.asset_ids = normalize_stream_ids(args.asset_ids);
    req.condition_ids = normalize_stream_ids(args.condition_ids);
    // Two empty lists mean stop. This is decided after cleaning, so a list of blank ids stops the
    // scope too, and it returns before URLs and frame choice are checked.
    if (req.asset_ids.empty() && req.condition_ids.empty()) {
        co_await stop_scope_stream(core, scope);
        co_return "Polymarket stream stopped for scope '" + scope + "'.";
    }
    // Has to come before start(), which refuses a scope that closing() still reports.
    if (app.forget_closing) app.forget_closing(scope);
    if (args.market_stream_url && !is_allowed_stream_url(*args.market_stream_url))
        co_return make_error("Refusing non-Polymarket market stream URL.");
    if (args.user_stream_url && !is_allowed_stream_url(*args.user_stream_url))
        co_return make_error("Refusing non-Polymarket user stream URL.");
    // The check is made on the trimmed URL, so the connection uses that same text; untrimmed it
    // would fail on every retry.
    req.market_url = args.market_stream_url ? std::string(trim_unicode(*args.market_stream_url))
                                            : std::string(BUILTIN_MARKET_STREAM_URL);
    req.user_url = args.user_stream_url ? std::string(trim_unicode(*args.user_stream_url))
                                        : std::string(BUILTIN_USER_STREAM_URL);
    // The fallback works field by field: a call that passes just an api key is completed with the
    // stored secret and passphrase.
    req.api_key = args.api_key ? std::move(args.api_key) : std::move(stored_key);
    req.secret = args.api_secret ? std::move(args.api_secret) : std::move(stored_secret);
    req.passphrase = args.api_passphrase ? std::move(args.api_passphrase) : std::move(stored_pass);
    req.funder_address = args.funder_address;
    req.custom_feature_enabled = args.custom_feature_enabled.value_or(true);
    // The last check on the request. Each refusal returns before Update is used, so a bad argument
    // leaves the running channels as they were.
    if (args.market_frames && *args.market_frames != "all" && *args.market_frames != "essential")
        co_return make_error("marketFrames must be \"all\" or \"essential\".");
    req.essential_frames_only = args.market_frames && *args.market_frames == "essential";

    Update u{core, app, scope, req, {}, {}};
    if (!co_await u.market()) co_return closed_during_subscribe(scope);
    auto user_stream = co_await u.user();
    if (!user_stream) co_return closed_during_subscribe(scope);
    // Recorded only when both channels went through; a scope that closed midway leaves the earlier
    // parameters in place.
    core.with_state([&](StreamState& st) { st.last_params = req; });
    // The diffs count in-place changes alone. Going from assets [a, b] to [b, c] on a kept channel
    // reports market_diff=(1+,1-), whereas a started, replaced or stopped channel reports (0+,0-).
    co_return "Polymarket subscription updated [" + scope +
        "]. assets=" + std::to_string(req.asset_ids.size()) +
        ", markets=" + std::to_string(req.condition_ids.size()) +
        ", user_stream=" + (*user_stream ? "true" : "false") + ", market_diff=(" +
        std::to_string(u.market_diff.first.size()) + "+," +
        std::to_string(u.market_diff.second.size()) + "-), user_diff=(" +
        std::to_string(u.user_diff.first.size()) + "+," +
        std::to_string(u.user_diff.second.size()) + "-)";
}

// ---------------------------------------------------------------------------------------------
// Stops

Task<std::string> stop_stream(StreamCore& core, std::string scope) {
    // Takes no lock here because the called function takes both.
    co_await stop_destroyed_window_stream(core, scope);
    co_return "Stream stopped for scope '" + scope + "'.";
}

// Uses the same lock order as update_stream_subscription, so it waits for an update of this scope
// to finish and then stops what that update started.
Task<void> stop_destroyed_window_stream(StreamCore& core, std::string label) {
    auto control = co_await core.stream_control_lock().lock_shared();
    auto scope_lock = core.stream_registry_get_or_insert(label);
    auto held = co_await scope_lock->lock();
    co_await stop_scope_stream(core, label);
}

Task<std::string> stop_all_streams(StreamCore& core) {
    // Exclusive access waits for running updates and stops and holds back new ones, which is why
    // no scope locks are taken below.
    auto control = co_await core.stream_control_lock().lock_exclusive();
    // The names are copied first, as the scopes are stopped outside this step. The list also has
    // to live until every join is done, since the spawned stops are given its strings.
    std::vector<std::string> names = core.with_state([](StreamState& st) {
        std::vector<std::string> n;
        for (auto& [name, e] : st.scopes) n.push_back(name);
        return n;
    });
    // Every scope winds down at once: waiting scope by scope would add up to 6 s per scope.
    auto ex = co_await boost::asio::this_coro::executor;
    std::vector<async::TaskHandle> stops;
    for (auto& name : names) stops.push_back(async::spawn(ex, stop_scope_stream(core, name)));
    for (auto& h : stops) co_await h.join();
    core.with_state([](StreamState& st) { st.last_params.reset(); });
    co_return "All Polymarket streams stopped.";
}

// ---------------------------------------------------------------------------------------------
// Stored credentials

Result<std::string> set_polymarket_auth_session(StreamCore& core, std::string_view api_key,
                                                std::string_view api_secret,
                                                std::string_view api_passphrase) {
    // These are views into the caller's text, so trimming makes no further copies of the secrets.
    auto key = trim_unicode(api_key), secret = trim_unicode(api_secret),
         pass = trim_unicode(api_passphrase);
    if (key.empty() || secret.empty() || pass.empty())
        return make_error("Polymarket auth session requires api key, secret, and passphrase.");
    // Replaces the session in one step, so a reader sees either the old three values or the new
    // three, not a mix. Running channels are not touched; the values count from the next subscribe
    // that leaves credentials out.
    core.with_state([&](StreamState& st) {
        if (st.stream_auth_session) st.stream_auth_session->wipe();
        st.stream_auth_session.reset();
        st.stream_auth_session.emplace();
        st.stream_auth_session->api_key = SecretText(key);
        st.stream_auth_session->secret = SecretText(secret);
        st.stream_auth_session->passphrase = SecretText(pass);
    });
    return std::string("Polymarket auth session stored.");
}

std::string clear_polymarket_auth_session(StreamCore& core) {
    core.with_state([](StreamState& st) {
        if (st.stream_auth_session) st.stream_auth_session->wipe();
        st.stream_auth_session.reset();
    });
    return "Polymarket auth session cleared.";
}

// ---------------------------------------------------------------------------------------------
// Synthetic payloads

namespace {

enum class Category { Market, Order, Heartbeat, Error };

// The order of the tests is the rule: heartbeat first, then error, then the user channel mark,
// then the order kinds, with Market as the remainder. A piece with type `heartbeat` and an `error`
// field is thus a heartbeat.
Category classify_piece(std::string_view piece) {
    // The last argument turns parse exceptions off; bad JSON comes back as a discarded value and
    // is shown as an error.
    Json v = Json::parse(piece.begin(), piece.end(), nullptr, false);
    if (v.is_discarded()) return Category::Error;
    if (!v.is_object()) return Category::Market;
    // Tells an absent key (nullopt) from one that holds no string (empty text). Strings are
    // lowered, so `ORDER` and `order` match alike.
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = v.find(key);
        if (it == v.end()) return std::nullopt;
        return it->is_string()
                   ? std::optional<std::string>(lower_ascii(it->get_ref<const std::string&>()))
                   : std::optional<std::string>(std::string());
    };
    // event_type wins whenever it is present, even with a non-string value:
    // {"event_type":5,"type":"order"} gives an empty kind and ends as Market.
    std::string kind = v.contains("event_type") ? text_of("event_type").value_or("")
                                                : text_of("type").value_or("");
    std::string ct = text_of("ct").value_or("");
    if (kind == "heartbeat" || ct == "heartbeat") return Category::Heartbeat;
    if (v.contains("error") || kind == "error") return Category::Error;
    if (auto ch = v.find("_channel"); ch != v.end() && ch->is_string() && *ch == "user")
        return Category::Order;
    static const char* orders[] = {"order",       "trade",        "update",        "placement",
                                   "cancelation", "cancellation", "order_snapshot"};
    // Whole kinds are compared, so `trade` is an order event while `last_trade_price` stays with
    // Market.
    for (const char* o : orders)
        if (kind == o) return Category::Order;
    return Category::Market;
}

std::string category_line(Category c, std::string_view piece) {
    std::string_view colour, tag;
    switch (c) {
        case Category::Market:
            colour = "\x1b[94m", tag = "MARKET";
            break;
        case Category::Order:
            colour = "\x1b[32m", tag = "ORDER";
            break;
        case Category::Heartbeat:
            colour = "\x1b[90m", tag = "HEARTBEAT";
            break;
        case Category::Error:
            colour = "\x1b[31m", tag = "ERROR:synthetic";
            break;
    }
    std::string line(colour);
    // The reset code before the newline keeps the colour from running into later console lines.
    line.append("[POLYMARKET][").append(tag).append("] ").append(piece).append("\x1b[0m\n");
    return line;
}

}  // namespace

// Splits on CRLF for the console but sends the windows the whole text as one payload. For
// `a\r\n\r\nb` a final CRLF is added, the pieces are `a`, an empty one and `b`, and the empty one
// is not printed. A lone newline does not split.
Result<std::string> emit_polymarket_stream_data(const StreamApp& app, std::string_view payload) {
    if (trim_unicode(payload).empty()) return make_error("Empty stream payload");
    std::string text(payload);
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
    print_line(LineKind::Connection, "synthetic", "Emitting synthetic stream payload.");
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string_view piece(text.data() + at, end - at);
        if (!trim_unicode(piece).empty())
            write_console(category_line(classify_piece(piece), piece));
        at = end + 2;
    }
    // Without a host the console output is the whole effect, and the call still succeeds.
    if (!app.host) return std::string("Synthetic stream payload emitted.");
    const std::string event_payload = stream_data_payload(text);
    for (const auto& label : app.host->window_labels()) {
        // Windows that are closing, or whose label gives no valid event name, are passed over; the
        // result of each emit is dropped so one window can't stop the others.
        if (app.closing(label)) continue;
        std::string name = scoped_event_name(kStreamDataEvent, label);
        if (!shell::is_valid_event_name(name)) continue;
        (void)app.host->emit_to(label, name, event_payload);
    }
    return std::string("Synthetic stream payload emitted.");
}

// ---------------------------------------------------------------------------------------------
// Debug report

namespace {

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// with_subscribe is set for the user channel only, so the market report has no redacted payload
// field.
Json diag_json(const StreamDiagnostics& d, bool with_subscribe) {
    Json j = {{"connect_attempts", d.connect_attempts},
              {"connect_success", d.connect_success},
              {"frames_received", d.frames_received},
              {"last_close_reason", opt_text(d.last_close_reason)},
              {"last_error", opt_text(d.last_error)},
              {"last_frame_at_unix_ms",
               d.last_frame_at_unix_ms ? Json(*d.last_frame_at_unix_ms) : Json(nullptr)},
              {"last_frame_preview", opt_text(d.last_frame_preview)},
              {"subscribe_send_err", d.subscribe_send_err},
              {"subscribe_send_ok", d.subscribe_send_ok}};
    if (with_subscribe)
        j["last_subscribe_payload_redacted"] = opt_text(d.last_subscribe_payload_redacted);
    return j;
}

// Reported beside task_present because the two can differ: a handle may still sit in the slot
// after the queue has closed.
bool alive(const ChannelSlot& s) { return s.control && s.control->is_open(); }

std::string preview_or_none(const std::optional<SecretText>& v) {
    return v ? value_preview(v->view()) : std::string("<none>");
}

}  // namespace

// Built within a single with_state call, so all parts describe the same moment. Credentials enter
// the report through value_preview, and the fingerprint just as a present flag.
Json debug_polymarket_subscription_state(StreamCore& core) {
    return core.with_state([](StreamState& st) {
        Json scopes = Json::object();
        for (const auto& [name, e] : st.scopes) {
            scopes[name] = {{"market",
                             {{"asset_count", e.market.ids.size()},
                              {"control_alive", alive(e.market)},
                              {"custom_feature_enabled", e.custom_feature_enabled},
                              {"diag", diag_json(e.market.diag, false)},
                              {"task_present", e.market.task.has_value()},
                              {"url", opt_text(e.market.url)}}},
                            {"user",
                             {{"auth_fingerprint_present", e.credentials_fingerprint.has_value()},
                              {"condition_count", e.user.ids.size()},
                              {"control_alive", alive(e.user)},
                              {"diag", diag_json(e.user.diag, true)},
                              {"task_present", e.user.task.has_value()},
                              {"url", opt_text(e.user.url)}}}};
        }
        Json report = Json::object();
        report["scopes"] = std::move(scopes);
        report["stored_auth_present"] = st.stream_auth_session.has_value();
        report["stored_auth_preview"] =
            st.stream_auth_session
                ? Json{{"api_key_preview", value_preview(st.stream_auth_session->api_key.view())},
                       {"api_passphrase_preview",
                        value_preview(st.stream_auth_session->passphrase.view())},
                       {"api_secret_preview", value_preview(st.stream_auth_session->secret.view())}}
                : Json(nullptr);
        report["last_params_present"] = st.last_params.has_value();
        // Absent parameters give an explicit null, so the report keeps the same top-level keys in
        // either case.
        if (st.last_params) {
            const auto& p = *st.last_params;
            report["last_params_preview"] = {
                {"api_key_preview", preview_or_none(p.api_key)},
                {"api_passphrase_preview", preview_or_none(p.passphrase)},
                {"api_secret_preview", preview_or_none(p.secret)},
                {"asset_count", p.asset_ids.size()},
                {"condition_count", p.condition_ids.size()},
                {"first_condition",
                 p.condition_ids.empty() ? Json(nullptr) : Json(p.condition_ids.front())}};
        } else {
            report["last_params_preview"] = nullptr;
        }
        return report;
    });
}

}  // namespace qv::stream
