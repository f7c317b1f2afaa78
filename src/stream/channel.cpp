/*
 * Keeps one websocket channel of a scope alive until its control queue closes or ends. A set of
 * timing rules, which does no I/O and is given the time by its caller, decides when to ping and
 * when a connection counts as dead or silent. The task around it connects, sends the current
 * subscribe payload, sends operations that arrived meanwhile, then loops over control queue,
 * incoming frames and timer, and reconnects with a growing wait. Market frames are gathered into
 * batches before they go to the window, while user frames go out one by one.
 */
#include "src/stream/channel.h"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <deque>

#include "src/stream/console.h"
#include "src/stream/json_text.h"

namespace qv::stream {

using namespace boost::asio::experimental::awaitable_operators;
using async::SteadyTime;
using async::Task;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// ---------------------------------------------------------------------------------------------
// Heartbeat rules

void HeartbeatRules::connection_started(SteadyTime now) {
    // A new connection gets a full silence limit before it can be judged. silence_limit_ itself is
    // left alone: it was doubled by the last silent feed and must outlive the reconnect, or the
    // doubling would have no effect.
    last_data_ = now;
    active_intervals_ = 0;
    data_seen_ = false;
    unanswered_ = 0;
    last_ping_.reset();
    next_heartbeat_ = now + kHeartbeatInterval;
}

// A changed subscription may bring data where there was none, so the silence clock starts again
// and a limit that had grown returns to its base.
void HeartbeatRules::operation_taken(SteadyTime now) {
    last_data_ = now;
    silence_limit_ = kSilenceLimit;
}

// Gives a round-trip time once per ping: the send time is used up here, so a second PONG clears
// the counter but returns nullopt. Where several pings were open, the time counts from the latest.
// A clock reading before the send time gives 0, not a huge unsigned number.
std::optional<std::uint64_t> HeartbeatRules::pong(SteadyTime now) {
    unanswered_ = 0;
    if (!last_ping_) return std::nullopt;
    auto sent = *last_ping_;
    last_ping_.reset();
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, duration_cast<milliseconds>(now - sent).count()));
}

// The two flags feed different rules: market events restart the silence clock, while incremental
// events mark the current interval as active. PONGs do neither, so a connection that answers pings
// can still be found silent.
void HeartbeatRules::data(bool market_event, bool incremental_event, SteadyTime now) {
    if (market_event) last_data_ = now;
    if (incremental_event) data_seen_ = true;
}

// Decides what is due but does not move the next heartbeat. After SendPing the caller must report
// the ping through ping_sent, or the following tick would be due again at once. The two reconnect
// results rely on connection_started to set a new time.
HeartbeatRules::Tick HeartbeatRules::tick(SteadyTime now) {
    Tick t;
    if (now < next_heartbeat_) return t;
    if (unanswered_ >= kMaxUnansweredHeartbeats) {
        t.kind = Tick::Kind::NoAnswer;
        t.unanswered = unanswered_;
        return t;
    }
    // Counts heartbeat intervals in a row that had incremental data; one without any sets the
    // count back to zero. Only a feed that stays active long enough wins back the short limit, so
    // a single update after a reconnect does not.
    active_intervals_ = data_seen_ ? active_intervals_ + 1 : 0;
    data_seen_ = false;
    if (active_intervals_ >= kActiveIntervalsForReset) silence_limit_ = kSilenceLimit;
    // Silence is judged only if the last ping was answered. With a ping still open the connection
    // itself is in doubt, and the unanswered count deals with that.
    if (market_ && unanswered_ == 0) {
        auto elapsed = now > last_data_ ? now - last_data_ : async::Duration::zero();
        if (elapsed >= silence_limit_) {
            t.kind = Tick::Kind::SilentFeed;
            t.reason =
                "no price data for " + std::to_string(duration_cast<seconds>(elapsed).count()) +
                "s while PONGs kept coming (limit " + std::to_string(silence_limit_.count()) + "s)";
            // Doubled after the reason was built, so the text shows the limit that was really
            // exceeded. A market that is simply quiet is thus reconnected after L, then 2L, then
            // 4L, up to the cap.
            silence_limit_ = std::min(silence_limit_ * 2, kMaxSilenceLimit);
            return t;
        }
    }
    t.kind = Tick::Kind::SendPing;
    return t;
}

void HeartbeatRules::ping_sent(SteadyTime now) {
    ++unanswered_;
    last_ping_ = now;
    next_heartbeat_ = now + kHeartbeatInterval;
}

// ---------------------------------------------------------------------------------------------
// The task

namespace {

// Whole seconds, rounded down: 1500 ms prints as "1s".
std::string secs(async::Duration d) {
    return std::to_string(duration_cast<seconds>(d).count()) + "s";
}

// One object lives through all reconnects, so the waiting operations, the current wait and the
// silence limit carry over from one connection to the next.
class ChannelTask {
  public:
    ChannelTask(ChannelEnv env, std::string scope, std::string channel, std::string url,
                std::shared_ptr<SubscribePayloadHolder> payload,
                async::Receiver<StreamControl> control)
        : env_(std::move(env)),
          scope_(std::move(scope)),
          channel_(std::move(channel)),
          url_(std::move(url)),
          payload_(std::move(payload)),
          control_(std::move(control)),
          market_(channel_ != "user"),
          rules_(market_, clock().now()) {}

    Task<void> run() {
        for (;;) {
            // 1. Connect, watching the control queue.
            diag([](StreamDiagnostics& d) { ++d.connect_attempts; });
            // The operator || finishes with whichever side is done first and cancels the other.
            // The watcher returns just for a close or the end of the queue, so index 1 means the
            // task is over.
            auto raced = co_await (connect() || watch_control_while_connecting());
            if (raced.index() == 1) co_return;
            auto connected = std::move(std::get<0>(raced));
            if (!connected) {
                std::string e = connected.error();
                diag([&](StreamDiagnostics& d) { d.last_error = e; });
                line(LineKind::Connection, "Failed to connect to " + url_ + ". Retrying in " +
                                               secs(wait_) + "... (" + e + ")");
                // A silent-feed reconnect was kept from the window, but once connecting fails the
                // outage is real. Clearing the flag lets the later success be announced as well.
                quiet_ = false;
                notice(kStreamReconnectingEvent);
                if (co_await wait_then_grow()) co_return;
                continue;
            }
            diag([](StreamDiagnostics& d) { ++d.connect_success; });
            line(LineKind::Connection, "[" + scope_ + "] Connected to " + url_);
            // The first connection sends no notice. Later ones do, unless the window was not told
            // of the loss in the first place.
            if (connected_once_) {
                if (!quiet_) notice(kIsConnectedEvent);
            } else {
                connected_once_ = true;
            }
            auto conn = std::move(connected->connection);

            // 2. Subscribe, then the operations that waited for a connection.
            std::string message = payload_ ? payload_->read() : std::string();
            // Must come before the wipe below, because the credentials are read out of this
            // message.
            if (!market_) remember_credentials(message);
            const bool sent = (co_await conn->send_text(message)).ok();
            std::string redacted = redact_subscribe_payload(message);
            // The payload can hold credentials, so this copy is wiped as soon as the redacted form
            // exists and before the branch, which covers success and failure alike.
            wipe_string(message);
            if (!sent) {
                diag([](StreamDiagnostics& d) {
                    ++d.subscribe_send_err;
                    d.last_error = "subscribe send failed";
                });
                line(LineKind::Error, "Failed to send subscribe payload.");
                quiet_ = false;
                notice(kStreamReconnectingEvent);
                // Drops the connection now, so that it is not held open during the wait.
                conn.reset();
                if (co_await wait_then_grow()) co_return;
                continue;
            }
            diag([&](StreamDiagnostics& d) {
                ++d.subscribe_send_ok;
                d.last_subscribe_payload_redacted = redacted;
            });
            // The wait goes back to its start only after the subscribe was sent. A peer that
            // accepts connections but fails at this point keeps facing longer waits.
            wait_ = kFirstReconnectWait;
            line(LineKind::Connection, "Subscribed with payload: " + redacted);
            if (!pending_.empty()) {
                rules_.operation_taken(clock().now());
                bool failed = false;
                while (!pending_.empty()) {
                    std::string op = std::move(pending_.front());
                    pending_.pop_front();
                    if (!co_await conn->send_text(std::move(op))) {
                        failed = true;
                        break;
                    }
                }
                if (failed) {
                    line(LineKind::Error, "Failed to flush queued subscribe message.");
                    // The rest can go: the next connection reads the payload afresh, and it holds
                    // the whole current set.
                    pending_.clear();
                    continue;
                }
            }

            // 3 and 4. Stream until something ends the connection.
            if (co_await stream(*conn) == Outcome::End) co_return;
            conn.reset();

            // 5. Reconnect after a lost connection.
            line(LineKind::Connection, "[" + scope_ + "] Reconnecting in " + secs(wait_) + "...");
            if (!quiet_) notice(kStreamReconnectingEvent);
            if (co_await wait_then_grow()) co_return;
        }
    }

  private:
    // End comes only from the control queue, on a close or when the queue is finished. Whatever
    // goes wrong on the connection is a Reconnect.
    enum class Outcome { Continue, Reconnect, End };

    async::Clock& clock() { return *env_.clock; }

    Task<Result<ConnectedStream>> connect() {
        if (env_.connect) co_return co_await env_.connect(url_);
        co_return co_await connect_stream_socket(url_, clock());
    }

    // Keeps operations for later; returns only on the close message or the end of the queue.
    Task<void> watch_control_while_connecting() {
        for (;;) {
            auto item = co_await control_.recv();
            if (!item || item->kind == StreamControl::Kind::Close) co_return;
            keep_pending(std::move(item->text));
        }
    }

    // Operations wait for the next subscribe, which already carries the whole current set, so
    // during a long outage the oldest can go without losing anything the venue needs.
    void keep_pending(std::string op) {
        if (pending_.size() >= kMaxPendingOperations) pending_.pop_front();
        pending_.push_back(std::move(op));
    }

    // The reconnect wait; true when the task must end.
    Task<bool> wait_then_grow() {
        // The deadline is fixed once, so operations that arrive during the wait are kept without
        // making it longer.
        const SteadyTime deadline = clock().now() + wait_;
        for (;;) {
            if (clock().now() >= deadline) break;
            // The outer optional says whether the queue has something to report, the inner one
            // whether that is an item or the end of the queue. The queue is emptied before
            // sleeping, so a close takes effect during the wait and not after it.
            if (auto item = control_.poll()) {
                if (!*item || (*item)->kind == StreamControl::Kind::Close) co_return true;
                keep_pending(std::move((*item)->text));
                continue;
            }
            co_await async::wait_any(clock(), deadline, control_);
        }
        // Doubling happens after the wait, so the time printed beforehand is the one really spent.
        // A starting wait of w gives w, 2w, 4w and so on up to the cap.
        wait_ = std::min<async::Duration>(wait_ * 2, kMaxReconnectWait);
        co_return false;
    }

    Task<Outcome> stream(StreamConnection& conn) {
        const SteadyTime start = clock().now();
        rules_.connection_started(start);
        // Quiet applies to one reconnect; a loss of this new connection is announced again unless
        // it too is a silent feed.
        quiet_ = false;
        StreamBatch batch(start);
        auto flush = [&] { stream_batch_flush(batch, clock().now(), env_.app, scope_); };
        // Each branch goes back to the top after its work, so a control message waits for one
        // frame at most. The timer part is reached when both queues had nothing at the moment they
        // were polled.
        for (;;) {
            // (a) the control queue
            if (auto item = control_.poll()) {
                if (!*item || (*item)->kind == StreamControl::Kind::Close) {
                    // Every way out of this loop flushes first, since the batch is local and its
                    // frames would be lost with it.
                    flush();
                    co_return Outcome::End;
                }
                rules_.operation_taken(clock().now());
                if (!co_await conn.send_text(std::move((*item)->text))) {
                    line(LineKind::Error, "Failed to send control payload.");
                    flush();
                    co_return Outcome::Reconnect;
                }
                continue;
            }
            // (b) the connection
            if (auto msg = conn.incoming().poll()) {
                if (!*msg) {
                    diag([](StreamDiagnostics& d) { d.last_close_reason = "stream ended"; });
                    line(LineKind::Connection, "Websocket stream ended.");
                    flush();
                    co_return Outcome::Reconnect;
                }
                if (co_await on_message(conn, std::move(**msg), batch) == Outcome::Reconnect) {
                    flush();
                    co_return Outcome::Reconnect;
                }
                continue;
            }
            // (c) the timer
            const SteadyTime now = clock().now();
            // With an empty batch the wake-up is a plain idle interval ahead; otherwise it is the
            // moment the batch is due. An earlier heartbeat wins over both.
            const SteadyTime flush_at = batch.empty() ? now + kIdleTimer : batch.flush_due;
            const SteadyTime deadline = std::min(rules_.next_heartbeat(), flush_at);
            if (now < deadline) {
                co_await async::wait_any(clock(), deadline, control_, conn.incoming());
                continue;
            }
            // Either deadline may have brought us here. If it was just the batch, tick() finds no
            // heartbeat due and the loop goes on.
            if (!batch.empty() && now >= batch.flush_due) flush();
            auto t = rules_.tick(now);
            switch (t.kind) {
                case HeartbeatRules::Tick::Kind::NotDue:
                    continue;
                case HeartbeatRules::Tick::Kind::NoAnswer:
                    // The silence is reckoned at ten seconds per ping, so three unanswered pings
                    // print as ~30s.
                    line(LineKind::Error,
                         "[" + scope_ + "] No PONG / data after " + std::to_string(t.unanswered) +
                             " consecutive PINGs (~" + std::to_string(10 * t.unanswered) +
                             "s silence) \xE2\x80\x94 reconnecting.");
                    flush();
                    co_return Outcome::Reconnect;
                case HeartbeatRules::Tick::Kind::SilentFeed:
                    // The peer still answers, only prices are missing, so the window is not told
                    // about this reconnect.
                    quiet_ = true;
                    diag([&](StreamDiagnostics& d) { d.last_close_reason = t.reason; });
                    line(LineKind::Error, "[" + scope_ + "] Silent feed: " + t.reason +
                                              " - reconnecting for fresh books.");
                    flush();
                    co_return Outcome::Reconnect;
                case HeartbeatRules::Tick::Kind::SendPing:
                    if (!co_await conn.send_text("PING")) {
                        line(LineKind::Error, "Heartbeat PING send failed.");
                        flush();
                        co_return Outcome::Reconnect;
                    }
                    // Counted after a successful send and with a fresh clock reading, so the time
                    // spent sending is not part of the round trip.
                    rules_.ping_sent(clock().now());
                    line(LineKind::Heartbeat, "PING sent.");
                    continue;
            }
        }
    }

    Task<Outcome> on_message(StreamConnection& conn, Incoming msg, StreamBatch& batch) {
        using Kind = Incoming::Kind;
        switch (msg.kind) {
            case Kind::Text:
                // The venue's heartbeat is the plain text PING and PONG, separate from the ping
                // and pong frames of the websocket protocol handled below. Only this text reply
                // yields a round-trip time.
                if (msg.data == "PONG") {
                    if (auto rtt = rules_.pong(clock().now()); rtt && market_)
                        emit_stream_ping_to_window(env_.app, scope_, *rtt);
                    co_return Outcome::Continue;
                }
                if (msg.data == "PING") {
                    // The result of the reply is ignored: a broken connection shows up at the next
                    // read or heartbeat.
                    rules_.heard_from_peer();
                    (void)co_await conn.send_text("PONG");
                    co_return Outcome::Continue;
                }
                data_message(std::move(msg.data), batch);
                co_return Outcome::Continue;
            case Kind::Binary:
                rules_.heard_from_peer();
                // Binary frames are handled as text, which must be valid UTF-8. A bad one is
                // dropped and the connection kept.
                if (!qv::stream::detail::is_valid_utf8(msg.data)) {
                    line(LineKind::Error, "Failed to decode binary websocket payload as UTF-8.");
                    co_return Outcome::Continue;
                }
                data_message(std::move(msg.data), batch);
                co_return Outcome::Continue;
            // The websocket standard wants a pong to carry the data of the ping it answers, so the
            // bytes are sent back as they came.
            case Kind::Ping:
                rules_.heard_from_peer();
                (void)co_await conn.send_pong(std::move(msg.data));
                co_return Outcome::Continue;
            case Kind::Pong:
                rules_.heard_from_peer();
                co_return Outcome::Continue;
            case Kind::PeerClose: {
                std::string c = "close: " + msg.data;
                diag([&](StreamDiagnostics& d) { d.last_close_reason = c; });
                line(LineKind::Connection, "Websocket closed by remote peer. " + c);
                co_return Outcome::Reconnect;
            }
            case Kind::Error: {
                std::string e = "read error: " + msg.data;
                diag([&](StreamDiagnostics& d) { d.last_error = e; });
                line(LineKind::Error, e);
                co_return Outcome::Reconnect;
            }
            case Kind::End:
                diag([](StreamDiagnostics& d) { d.last_close_reason = "stream ended"; });
                line(LineKind::Connection, "Websocket stream ended.");
                co_return Outcome::Reconnect;
        }
        co_return Outcome::Continue;
    }

    void data_message(std::string text, StreamBatch& batch) {
        rules_.heard_from_peer();
        // Recorded before the text is used any further, so frames that yield no event are counted
        // too.
        record_frame(text);
        const auto now = clock().now();
        if (market_) {
            bool high_water = false;
            // The essential-only flag is read again for each frame, so a change takes effect
            // without a reconnect. The last argument tells the full append whether the string has
            // enough spare capacity for the parser's padding: with a size of 1000 and a capacity
            // of 1100, that is 100 bytes to compare with kParsePadding.
            auto flags =
                payload_ && payload_->essential_frames_only.load(std::memory_order_relaxed)
                    ? stream_batch_append_essential(batch, text, channel_, &high_water)
                    : stream_batch_append_message(batch, text, channel_, &high_water,
                                                  text.capacity() - text.size() >= kParsePadding);
            rules_.data(flags.market_event, flags.incremental_event, now);
            // A batch that has grown large goes out now and does not wait for its due time.
            if (high_water) stream_batch_flush(batch, now, env_.app, scope_);
        } else {
            auto f = stream_frame_text(text, channel_);
            rules_.data(f.market_event, f.incremental_event, now);
            emit_stream_data_to_window(env_.app, scope_, std::move(f.text));
        }
    }

    // The user channel's frames carry the API key (as "owner"): previews show credentials only
    // through value_preview.
    void remember_credentials(const std::string& message) {
        // Cleared first, so a changed session does not leave old values in the list. The parse is
        // told not to throw: bad JSON gives a value that is not an object, and the list stays
        // empty.
        credentials_.clear();
        Json v = Json::parse(message, nullptr, false);
        if (!v.is_object()) return;
        auto auth = v.find("auth");
        if (auth == v.end() || !auth->is_object()) return;
        for (const char* key : {"apiKey", "secret", "passphrase"}) {
            auto it = auth->find(key);
            // Empty values are left out because a search for empty text matches at every position.
            if (it != auth->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                credentials_.emplace_back(it->get_ref<const std::string&>());
        }
    }
    std::string preview_of(const std::string& text) const {
        if (credentials_.empty()) return frame_preview(text);
        std::string clean = text;
        for (const auto& c : credentials_) {
            const std::string shown = value_preview(c.view());
            // The search goes on behind the inserted preview, so a preview that happened to
            // contain the value could not make this loop run for ever.
            for (std::size_t at = clean.find(c.view()); at != std::string::npos;
                 at = clean.find(c.view(), at + shown.size()))
                clean.replace(at, c.view().size(), shown);
        }
        std::string out = frame_preview(clean);
        wipe_string(clean);
        return out;
    }

    void record_frame(const std::string& text) {
        if (!env_.diag) return;
        auto wall = clock().wall_now().time_since_epoch();
        std::uint64_t ms =
            wall.count() < 0
                ? 0
                : static_cast<std::uint64_t>(duration_cast<milliseconds>(wall).count());
        // The update refers to local variables, so env_.diag has to run it before returning and
        // must not store it.
        env_.diag(scope_, channel_, [&](StreamDiagnostics& d) {
            std::uint64_t n = ++d.frames_received;
            d.last_frame_at_unix_ms = ms;
            // A preview costs a copy and a masking pass, so it is made for frame 1 and then for
            // frames 100, 200, 300 and so on.
            if (n == 1 || n % 100 == 0) d.last_frame_preview = preview_of(text);
        });
    }

    void diag(const DiagUpdate& fn) {
        if (env_.diag) env_.diag(scope_, channel_, fn);
    }
    void line(LineKind kind, const std::string& message) { print_line(kind, channel_, message); }
    void notice(std::string_view event) { emit_stream_notice_to_window(env_.app, scope_, event); }

    // Declaration order is initialisation order: market_ reads channel_, and rules_ reads market_
    // and the clock in env_, so those must stay above them.
    ChannelEnv env_;
    std::string scope_, channel_, url_;
    std::shared_ptr<SubscribePayloadHolder> payload_;
    async::Receiver<StreamControl> control_;
    // Any channel name other than "user" is treated as market data, with batching and silence
    // checks.
    bool market_;
    HeartbeatRules rules_;
    async::Duration wait_ = kFirstReconnectWait;
    bool quiet_ = false;
    bool connected_once_ = false;
    std::deque<std::string> pending_;
    std::vector<SecretText> credentials_;
};

}  // namespace

Task<void> run_stream(ChannelEnv env, std::string scope, std::string channel, std::string url,
                      std::shared_ptr<SubscribePayloadHolder> payload,
                      async::Receiver<StreamControl> control) {
    // The arguments are taken by value and moved into a task inside the coroutine frame, so they
    // live as long as the stream does and not just as long as the caller.
    ChannelTask task(std::move(env), std::move(scope), std::move(channel), std::move(url),
                     std::move(payload), std::move(control));
    co_await task.run();
}

}  // namespace qv::stream
