/*
 * Runs the channel task against a scripted peer, a headless window host and a virtual clock, and
 * checks what it sends, logs, reports and when it reconnects. A test queues connection plans,
 * calls start, then alternates between feeding frames or control messages and moving time.
 * Settling runs the work that is ready without moving the clock, while advancing also wakes
 * sleepers in deadline order, so waits of minutes finish at once and to the millisecond. The
 * task's traces gather in fixture state: attempt times, console lines, host events and one
 * diagnostics record.
 */
#include "src/stream/channel.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>

#include "platform/shell/testing/headless_host.h"
#include "src/stream/console.h"
#include "src/stream/test_fakes.h"

namespace qv::stream {
namespace {

using namespace std::chrono_literals;
using Kind = Incoming::Kind;
using testing::FakeConnection;

// Plans must be queued before the attempt that takes them, and start can run once per test because
// it moves the control receiver into the task. The task and its callbacks keep pointers to the
// fixture's members, so the fixture must outlive the task's work.
class ChannelTaskTest : public ::testing::Test {
  protected:
    // Without the guard, a poll that finds no outstanding work would stop the io_context, and
    // later polls would run nothing.
    ChannelTaskTest() : work_(boost::asio::make_work_guard(ioc_)) {
        host_.add_window("main");
        set_console_sink([this](std::string_view l) { lines_.emplace_back(l); });
    }
    // Drops the control sender first, then cancels, and settles after each step so that the task
    // can unwind while the host, clock and diagnostics it points to still exist. The console sink
    // captures this fixture, so it is taken out last.
    ~ChannelTaskTest() override {
        auto [tx, rx] = std::move(control_);
        tx.reset();
        settle();
        task_.cancel();
        settle();
        set_console_sink({});
    }

    // Each connect attempt takes the next plan: a peer to connect to, or an error text.
    void plan_peer(std::shared_ptr<FakeConnection::Peer> p) { plans_.push_back(std::move(p)); }
    void plan_failure(std::string e) { plans_.push_back(std::move(e)); }
    std::shared_ptr<FakeConnection::Peer> peer() {
        return std::make_shared<FakeConnection::Peer>();
    }

    // Returns after settling, so the first connect attempt has already been made at time 0, and on
    // a planned peer the subscribe payload is already in its sent list.
    void start(std::string channel, std::string payload = R"({"type":"market"})") {
        holder_ = std::make_shared<SubscribePayloadHolder>(std::move(payload));
        ChannelEnv env;
        // A window counts as closing when its name is in closing_ at the moment of the call, so a
        // test can close it while the task is running.
        env.app = StreamApp{
            &host_, [this](std::string_view l) { return closing_.count(std::string(l)) > 0; }};
        env.clock = &clock_;
        env.connect = [this](std::string) -> async::Task<Result<ConnectedStream>> {
            // The time is noted before the plan is looked at, so failed attempts are recorded too.
            // An empty queue behaves like one more connect failure, not like a crash.
            attempts_.push_back(elapsed());
            if (plans_.empty()) co_return make_error("IO error: no plan");
            auto plan = std::move(plans_.front());
            plans_.pop_front();
            if (auto* e = std::get_if<std::string>(&plan)) co_return make_error(*e);
            ConnectedStream c;
            c.connection = std::make_unique<FakeConnection>(std::get<0>(plan));
            co_return c;
        };
        // Ignores the scope and channel arguments and applies each update to the one record, which
        // is enough with a single task per test.
        env.diag = [this](const std::string&, const std::string&, const DiagUpdate& u) {
            u(diag_);
        };
        task_ =
            async::spawn(ioc_.get_executor(),
                         run_stream(std::move(env), "main", std::move(channel),
                                    "wss://venue.test/ws", holder_, std::move(control_.second)));
        settle();
    }

    // One handler can post another, so it polls until a pass runs nothing.
    void settle() {
        while (ioc_.poll() > 0) {
        }
    }
    // Moves virtual time forward in steps no longer than the next sleeper's deadline.
    void advance(async::Duration d) {
        // The end is fixed up front and the next deadline is read again after each step, so timers
        // started along the way fire too. Jumping straight to the end would wake a chain of waits
        // late and spoil the recorded times.
        const auto end = clock_.now() + d;
        for (;;) {
            settle();
            auto next = clock_.next_deadline();
            // A deadline exactly at the end still fires: after 999 ms, one more millisecond
            // completes a 1 s wait.
            if (!next || *next > end) break;
            clock_.advance(*next - clock_.now());
        }
        // Covers the rest of the span when no sleeper is due in it, so that the clock lands
        // exactly on the end.
        if (clock_.now() < end) clock_.advance(end - clock_.now());
        settle();
    }
    long elapsed() const {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - t0_).count());
    }

    std::vector<std::string> event_names() const {
        std::vector<std::string> out;
        for (auto& e : host_.events()) out.push_back(e.event);
        return out;
    }
    bool has_line(std::string_view part) const {
        for (auto& l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    void send(StreamControl c) {
        control_.first.send(std::move(c));
        settle();
    }

    boost::asio::io_context ioc_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    async::VirtualClock clock_;
    // Initialised from clock_, so it must stay declared after it.
    async::SteadyTime t0_ = clock_.now();
    shell::testing::HeadlessHost host_;
    std::set<std::string> closing_;
    std::pair<async::Sender<StreamControl>, async::Receiver<StreamControl>> control_ =
        async::make_channel<StreamControl>();
    std::shared_ptr<SubscribePayloadHolder> holder_;
    std::deque<std::variant<std::shared_ptr<FakeConnection::Peer>, std::string>> plans_;
    std::vector<long> attempts_;
    std::vector<std::string> lines_;
    StreamDiagnostics diag_;
    async::TaskHandle task_;
};

TEST_F(ChannelTaskTest, FirstConnectionIsSilentAndAPeerCloseIsAnnounced) {
    auto p1 = peer(), p2 = peer();
    plan_peer(p1);
    plan_peer(p2);
    start("market", R"({"assets_ids":["1"],"type":"market"})");
    EXPECT_TRUE(host_.events().empty());
    ASSERT_EQ(p1->sent, std::vector<std::string>{R"({"assets_ids":["1"],"type":"market"})"});
    // Replacing the payload sends nothing on the running socket. The new text goes out as the
    // subscribe message of the next connection, which is why p2 receives it.
    set_subscribe_payload(holder_, "NEW");
    p1->say(Kind::PeerClose, "CloseFrame { code: 1000, reason: \"bye\" }");
    settle();
    EXPECT_TRUE(p1->released);
    EXPECT_EQ(event_names(), std::vector<std::string>{"stream-reconnecting//main"});
    EXPECT_TRUE(has_line(
        "Websocket closed by remote peer. close: CloseFrame { code: 1000, reason: \"bye\" }"));
    EXPECT_TRUE(has_line("[main] Reconnecting in 1s..."));
    advance(999ms);
    EXPECT_EQ(attempts_.size(), 1u);
    advance(1ms);
    EXPECT_EQ(attempts_, (std::vector<long>{0, 1000}));
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"stream-reconnecting//main", "is-connected//main"}));
    EXPECT_EQ(p2->sent, std::vector<std::string>{"NEW"});
    EXPECT_EQ(host_.events()[0].payload_json, "null");
    EXPECT_EQ(diag_.connect_attempts, 2u);
    EXPECT_EQ(diag_.connect_success, 2u);
    EXPECT_EQ(diag_.subscribe_send_ok, 2u);
    EXPECT_EQ(diag_.last_close_reason, "close: CloseFrame { code: 1000, reason: \"bye\" }");
}

TEST_F(ChannelTaskTest, ConnectFailuresBackOffUpTo30Seconds) {
    for (int i = 0; i < 8; ++i) plan_failure("IO error: Connection refused");
    start("market");
    advance(91s);
    // The waits are 1, 2, 4, 8, 16, 30 and 30 s: doubling 16 would give 32, which the 30 s cap
    // cuts. Added up they give the attempt times, and the eighth failure at 91 s announces a
    // further wait.
    EXPECT_EQ(attempts_, (std::vector<long>{0, 1000, 3000, 7000, 15000, 31000, 61000, 91000}));
    EXPECT_TRUE(
        has_line("Failed to connect to wss://venue.test/ws. Retrying in 4s... (IO error: "
                 "Connection refused)"));
    EXPECT_EQ(diag_.last_error, "IO error: Connection refused");
    // Every failure announces the wait; nothing is ever "is-connected".
    EXPECT_EQ(event_names(), std::vector<std::string>(8, "stream-reconnecting//main"));
}

TEST_F(ChannelTaskTest, UnansweredPingsEndTheConnectionAtTheThirdTick) {
    auto p = peer();
    p->answer_ping = false;
    plan_peer(p);
    plan_peer(peer());
    start("user", "{}");
    advance(10s);
    EXPECT_EQ(p->sent, (std::vector<std::string>{"{}", "PING"}));
    advance(10s);
    // The payload plus the PINGs of 10 s and 20 s. Two unanswered heartbeats are still tolerated;
    // the tick at 30 s finds the count at its limit and ends the connection instead of sending a
    // third.
    EXPECT_EQ(p->sent.size(), 3u);
    EXPECT_FALSE(p->released);
    advance(10s);
    EXPECT_TRUE(p->released);
    EXPECT_TRUE(
        has_line("[POLYMARKET][ERROR:user] [main] No PONG / data after 2 consecutive PINGs (~20s "
                 "silence) \xE2\x80\x94 reconnecting."));
    EXPECT_TRUE(has_line("\x1b[90m[POLYMARKET][HEARTBEAT:user] PING sent.\x1b[0m"));
    EXPECT_EQ(event_names(), std::vector<std::string>{"stream-reconnecting//main"});
}

TEST_F(ChannelTaskTest, AnythingHeardResetsTheUnansweredCount) {
    auto p = peer();
    p->answer_ping = false;
    plan_peer(p);
    start("user", "{}");
    advance(20s);  // two PINGs out
    // This is a pong control frame, not the "PONG" text, and it still clears the count.
    p->say(Kind::Pong);
    settle();
    advance(10s);  // the third tick sends a PING again instead of giving up
    EXPECT_FALSE(p->released);
    EXPECT_EQ(std::count(p->sent.begin(), p->sent.end(), "PING"), 3);
}

TEST_F(ChannelTaskTest, SilentFeedReconnectsQuietlyAt60Then120Then240) {
    for (int i = 0; i < 5; ++i) plan_peer(peer());
    start("market");
    advance(59s);
    EXPECT_EQ(attempts_.size(), 1u);
    advance(1s);
    EXPECT_TRUE(
        has_line("[main] Silent feed: no price data for 60s while PONGs kept coming (limit 60s) - "
                 "reconnecting for fresh books."));
    advance(1s);
    // The feed is given up at 60 s, and the 1 s reconnect wait makes the next attempt land at 61
    // s.
    EXPECT_EQ(attempts_, (std::vector<long>{0, 61000}));
    advance(121s);
    // Each silent connection doubles the limit: 61 + 120 + 1 = 182, then 182 + 240 + 1 = 423. The
    // next one stays at the 240 s cap, giving 664.
    EXPECT_EQ(attempts_.back(), 182000);
    advance(241s);
    EXPECT_EQ(attempts_.back(), 423000);
    advance(241s);
    EXPECT_EQ(attempts_.back(), 664000);
    // Heartbeats answered on the market channel are reported; the reconnects stay quiet.
    for (auto& e : event_names()) EXPECT_EQ(e, "stream-ping//main");
    // Keeps the loop above from passing on an empty list.
    EXPECT_FALSE(event_names().empty());
    // The payload is the round trip in milliseconds, 0 here because virtual time does not move
    // between the PING and its answer.
    EXPECT_EQ(host_.events()[0].payload_json, "0");
}

TEST_F(ChannelTaskTest, IncrementalDataKeepsTheSilenceLimitAndBooksDoNot) {
    auto p = peer();
    plan_peer(p);
    plan_peer(peer());
    start("market");
    // A book every 5 s keeps the feed alive; it never counts as an active interval.
    for (int i = 0; i < 30; ++i) {
        advance(5s);
        p->say(Kind::Text, R"({"event_type":"book"})");
        settle();
    }
    // Thirty books 5 s apart span 150 s, well past the 60 s limit, on the same connection.
    EXPECT_FALSE(p->released);
    EXPECT_EQ(attempts_.size(), 1u);
}

TEST_F(ChannelTaskTest, MarketFramesBatchPer16msAndFlushBeforeReconnecting) {
    auto p = peer();
    plan_peer(p);
    plan_peer(peer());
    start("market");
    p->say(Kind::Text, R"({"event_type":"price_change","i":1})");
    p->say(Kind::Text, R"({"event_type":"price_change","i":2})");
    settle();
    // Both frames wait for the 16 ms batch, then leave as one event whose payload is a JSON string
    // with one line per frame.
    EXPECT_TRUE(host_.events().empty());
    advance(16ms);
    ASSERT_EQ(host_.events().size(), 1u);
    EXPECT_EQ(host_.events()[0].event, "stream-data//main");
    EXPECT_EQ(Json::parse(host_.events()[0].payload_json).get<std::string>(),
              "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"event_type\":\"price_change\","
              "\"i\":1}\r\n"
              "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"event_type\":\"price_change\","
              "\"i\":2}\r\n");
    // A large frame leaves at once; what is batched leaves before the reconnect notice.
    p->say(Kind::Text, "\"" + std::string(70000, 'x') + "\"");
    settle();
    EXPECT_EQ(host_.events().size(), 2u);
    // This small frame is still batched when the error arrives, so its event must come before the
    // reconnect notice or the window would lose it.
    p->say(Kind::Text, "[1]");
    p->say(Kind::Error, "IO error: Connection reset by peer");
    settle();
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"stream-data//main", "stream-data//main",
                                        "stream-data//main", "stream-reconnecting//main"}));
    EXPECT_EQ(diag_.last_error, "read error: IO error: Connection reset by peer");
    EXPECT_EQ(diag_.frames_received, 4u);
    // Four frames were counted, yet the preview still holds the first one.
    EXPECT_EQ(diag_.last_frame_preview, R"({"event_type":"price_change","i":1})");
}

// A scope that takes essential frames only gets its trades and nothing else; the choice is read
// per message, so a subscription that changes it takes effect on the running socket.
TEST_F(ChannelTaskTest, EssentialFramesOnlyReachTheWindowThatAskedForThem) {
    auto p = peer();
    plan_peer(p);
    start("market");
    // The task shares this holder, so the flag changes its filtering without a reconnect.
    holder_->essential_frames_only.store(true);
    p->say(Kind::Text, R"({"event_type":"book","asset_id":"1"})");
    p->say(Kind::Text, R"([{"event_type":"price_change","i":1},{"event_type":"last_trade_price","i":2}])");
    // The book is dropped whole, and the array is filtered element by element, leaving just its
    // trade.
    advance(16ms);
    ASSERT_EQ(host_.events().size(), 1u);
    EXPECT_EQ(Json::parse(host_.events()[0].payload_json).get<std::string>(),
              "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"event_type\":"
              "\"last_trade_price\",\"i\":2}\r\n");
    // Nothing essential: no event at all.
    p->say(Kind::Text, R"({"event_type":"price_change","i":3})");
    advance(32ms);
    EXPECT_EQ(host_.events().size(), 1u);
    // Frames that the filter dropped are counted as received all the same.
    EXPECT_EQ(diag_.frames_received, 3u);
    holder_->essential_frames_only.store(false);
    p->say(Kind::Text, R"({"event_type":"price_change","i":4})");
    advance(16ms);
    ASSERT_EQ(host_.events().size(), 2u);
    EXPECT_NE(host_.events()[1].payload_json.find("price_change"), std::string::npos);
}

TEST_F(ChannelTaskTest, UserFramesLeaveOneByOneAndHeartbeatTextsAreNotData) {
    auto p = peer();
    plan_peer(p);
    start("user", "{}");
    p->say(Kind::Text, "[]");
    p->say(Kind::Text, "PING");
    p->say(Kind::Binary, "\xff\xfe");
    p->say(Kind::Binary, "{\"a\":1}");
    p->say(Kind::Ping, "xy");
    p->say(Kind::Text, "pong");
    settle();
    auto ev = host_.events();
    // The three events come from "[]", the valid binary text and the lower-case "pong". The "PING"
    // text, the undecodable bytes and the ping control frame yield none, and no time has to pass
    // because user frames are not batched.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].payload_json, "\"\"");
    EXPECT_EQ(Json::parse(ev[1].payload_json),
              "{\"_channel\":\"user\",\"_stream\":\"polymarket\",\"a\":1}\r\n");
    EXPECT_EQ(Json::parse(ev[2].payload_json),
              "{\"_channel\":\"user\",\"_stream\":\"polymarket\",\"payload\":\"pong\"}\r\n");
    EXPECT_EQ(p->sent.back(), "PONG");
    EXPECT_EQ(p->pongs, std::vector<std::string>{"xy"});
    EXPECT_TRUE(has_line("Failed to decode binary websocket payload as UTF-8."));
    EXPECT_EQ(diag_.frames_received, 3u);
}

TEST_F(ChannelTaskTest, OperationsWaitForTheNextSubscribeAndCloseEndsAWait) {
    plan_failure("IO error: Connection refused");
    auto p = peer();
    plan_peer(p);
    start("market", "SUB");
    send(StreamControl::operation("op1"));
    send(StreamControl::operation("op2"));
    advance(1s);
    // Operations sent during the wait are held, then follow the subscribe payload in their
    // original order.
    EXPECT_EQ(p->sent, (std::vector<std::string>{"SUB", "op1", "op2"}));
    send(StreamControl::operation("op3"));
    EXPECT_EQ(p->sent.back(), "op3");
    // A send that fails reconnects; a close message during the wait ends the task silently.
    p->fail_sends_from = p->sent.size();
    // Clears the earlier notices so that the checks below see just what the failed send causes.
    host_.clear_events();
    send(StreamControl::operation("op4"));
    EXPECT_TRUE(has_line("Failed to send control payload."));
    EXPECT_EQ(event_names(), std::vector<std::string>{"stream-reconnecting//main"});
    send(StreamControl::close());
    EXPECT_TRUE(task_.done());
    // Still the one notice from the failed send: closing adds no event.
    EXPECT_EQ(event_names().size(), 1u);
}

TEST_F(ChannelTaskTest, ClosingWindowsReceiveNothing) {
    auto p = peer();
    plan_peer(p);
    start("user", "{}");
    closing_.insert("main");
    p->say(Kind::Text, "{}");
    p->say(Kind::PeerClose, "None");
    settle();
    // Neither the data nor the reconnect notice reaches a closing window, while the diagnostics
    // still record the close.
    EXPECT_TRUE(host_.events().empty());
    EXPECT_EQ(diag_.last_close_reason, "close: None");
}

}  // namespace
}  // namespace qv::stream
