/*
 * Drives the stream's subscription code against in-memory connections and a virtual clock, so that
 * neither a network nor real delays are needed. The first tests call the plain input and message
 * functions directly. The fixture then runs whole updates and stops: the core calls the fake
 * connect, each connection made is kept as a Peer in order of creation, and a test reads what the
 * task sent or speaks as the venue. Tasks run beside the test thread, so outcomes are polled with
 * a deadline, and time moves only when a test advances the clock. The lock and cancellation tests
 * use their own io_context, polled by hand, which makes their order of events exact.
 */
#include "src/stream/subscription.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <set>

#include "platform/shell/testing/headless_host.h"
#include "src/stream/console.h"
#include "src/stream/test_fakes.h"
#include "src/stream/test_util.h"

namespace qv::stream {
namespace {

using testing::eventually;
using testing::FakeConnection;
using testing::run_task;
using Peer = FakeConnection::Peer;

TEST(SubscriptionInputs, NormaliseCheckAndDiff) {
    // Trimming comes before unquoting and duplicates are dropped last, so the plain, padded and
    // quoted forms of 123 end as one id. Blank entries vanish.
    EXPECT_EQ(normalize_stream_ids({" 123 ", "\"123\"", "'456'", "", "   ", "123"}),
              (std::vector<std::string>{"123", "456"}));
    // The text inside the quotes is not trimmed again: the spaces around 7 belong to the id.
    EXPECT_EQ(normalize_stream_ids({"\" 7 \""}), std::vector<std::string>{" 7 "});
    // Only the outer pair of quotes goes here; the double quotes inside the single ones stay in
    // the id.
    EXPECT_EQ(normalize_stream_ids({"'\"7\"'"}), std::vector<std::string>{"\"7\""});
    // Ids differ by case, and the trimming covers Unicode spaces: U+2003 before the x and U+00A0
    // after it.
    EXPECT_EQ(normalize_stream_ids({"a", "A", "\xe2\x80\x83x\xc2\xa0"}),
              (std::vector<std::string>{"a", "A", "x"}));

    // The scheme must be exactly lower-case wss, while the host is compared without regard to
    // case. The host has to be the venue domain or end in a dot followed by it, which is why
    // evilpolymarket.com fails. Port, user info, path and outer spaces do not count: in the last
    // row the text before the @ is user info and the host is evil.net.
    const std::pair<const char*, bool> urls[] = {
        {"wss://polymarket.com/any/path", true},
        {"wss://ws-subscriptions-clob.polymarket.com/ws/market?x=1", true},
        {"wss://WS.POLYMARKET.COM/ws", true},
        {"wss://ws.polymarket.com:8443/ws", true},
        {"wss://user:pw@ws.polymarket.com/ws", true},
        {"  wss://ws.polymarket.com/ws  ", true},
        {"wss://.polymarket.com/", true},
        {"ws://ws.polymarket.com/ws", false},
        {"WSS://ws.polymarket.com/ws", false},
        {"https://ws.polymarket.com/ws", false},
        {"wss://evilpolymarket.com/ws", false},
        {"wss://polymarket.com.evil.net/ws", false},
        {"wss://", false},
        {"wss://polymarket.com@evil.net/", false},
    };
    for (const auto& [url, ok] : urls) EXPECT_EQ(is_allowed_stream_url(url), ok) << url;

    // The first list holds ids to add and the second ids to remove. Order plays no part: a and c
    // change places here and appear in neither list.
    auto d = diff_subscription_ids({"a", "b", "c"}, {"c", "d", "a"});
    EXPECT_EQ(d.first, std::vector<std::string>{"d"});
    EXPECT_EQ(d.second, std::vector<std::string>{"b"});
    auto e = diff_subscription_ids({}, {"x", "y"});
    EXPECT_EQ(e.first, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(e.second.empty());
}

TEST(VenueMessages, CompactWithKeysInByteOrder) {
    SubscriptionRequest r;
    r.asset_ids = {"1", "2"};
    EXPECT_EQ(market_subscribe_message(r),
              R"({"assets_ids":["1","2"],"custom_feature_enabled":true,"type":"market"})");
    r.custom_feature_enabled = false;
    EXPECT_EQ(market_subscribe_message(r),
              R"({"assets_ids":["1","2"],"custom_feature_enabled":false,"type":"market"})");
    EXPECT_EQ(market_operation_message("subscribe", {"3"}),
              R"({"assets_ids":["3"],"operation":"subscribe"})");
    // Ids go through JSON escaping, so a quote inside one cannot end the string early.
    EXPECT_EQ(user_operation_message("unsubscribe", {"c\"1"}),
              R"({"markets":["c\"1"],"operation":"unsubscribe"})");

    r.condition_ids = {"c1"};
    // The trailing space is deliberate: the message carries the key exactly as given, and trimming
    // serves only to decide whether a credential is blank.
    r.api_key = SecretText("key ");
    r.secret = SecretText("sec");
    r.passphrase = SecretText("pass");
    EXPECT_EQ(
        user_subscribe_message(r),
        R"({"auth":{"apiKey":"key ","passphrase":"pass","secret":"sec"},"markets":["c1"],"type":"user"})");
    // The address is trimmed for the message, but the fingerprint below keeps its spaces. Two
    // requests that differ only in such spaces therefore have different fingerprints.
    r.funder_address = "  0xAbC  ";
    EXPECT_EQ(
        user_subscribe_message(r),
        R"({"address":"0xAbC","auth":{"apiKey":"key ","passphrase":"pass","secret":"sec"},"markets":["c1"],"type":"user"})");
    EXPECT_EQ(credentials_fingerprint(r)->str(), "key :sec:pass:  0xAbC  ");
    // A blank address drops the whole "address" key rather than sending it empty, so "auth"
    // becomes the first key.
    r.funder_address = "   ";
    EXPECT_EQ(user_subscribe_message(r)->rfind("{\"auth\":", 0), 0u);
    // Whitespace counts as blank, and one blank credential is enough to withhold both the message
    // and the fingerprint.
    r.secret = SecretText(" \t");
    EXPECT_FALSE(user_subscribe_message(r));
    EXPECT_FALSE(credentials_fingerprint(r));
    // The secret is made valid again so that the empty condition list is the only reason left for
    // having no message.
    r.secret = SecretText("sec");
    r.condition_ids.clear();
    EXPECT_FALSE(user_subscribe_message(r));
}

// Gives each test a fresh core with one open window, "main", a fake venue and a clock that stands
// still until advanced. Connections are numbered from 0 across all scopes and both channels, so a
// test must know the order in which its tasks connect.
class SubscriptionTest : public ::testing::Test {
  protected:
    SubscriptionTest() : core_(*new StreamCore()) {  // left to the tasks that may outlive a test
        core_.clock = &clock_;
        core_.connect = [this](std::string url) -> async::Task<Result<ConnectedStream>> {
            auto p = std::make_shared<Peer>();
            {
                // Tasks connect from runtime threads. Adding the peer and its URL under one lock
                // keeps the two lists in step, so index n means the same connection in both.
                std::lock_guard lock(mu_);
                // The flag is read once per connection: setting it later affects new connections
                // only, and clearing it does not free a send that already hangs.
                if (hang_sends_) p->hang_sends_on = &clock_;
                peers_.push_back(p);
                urls_.push_back(url);
            }
            ConnectedStream c;
            c.connection = std::make_unique<FakeConnection>(p);
            co_return c;
        };
        // An update registers its scope only if a window of that label exists, so without this
        // line the default updates would leave nothing behind.
        host_.add_window("main");
        set_console_sink([](std::string_view) {});
    }
    ~SubscriptionTest() override {
        hang_sends_ = false;
        // The core is passed as a parameter, not captured: the lambda object is gone at the end of
        // this statement, while the coroutine keeps its own parameters for as long as it runs.
        auto h = async::Runtime::instance().spawn(
            [](StreamCore& c) -> async::Task<void> { co_await stop_all_streams(c); }(core_));
        // Stopping may wait up to 3 s of virtual time for a stuck task, and nobody else moves the
        // clock now. Each failed wait of 20 ms adds one virtual second, so a hung send cannot
        // block the teardown for good.
        while (!h.wait_blocking(std::chrono::milliseconds(20)))
            clock_.advance(std::chrono::seconds(1));
        set_console_sink({});
    }

    // Builds the window side of the core from the fixture. Both callbacks work on closing_, so a
    // label the core forgets is at once no longer reported as closing.
    StreamApp app() {
        StreamApp a;
        a.host = &host_;
        a.is_closing = [this](std::string_view l) {
            std::lock_guard lock(mu_);
            return closing_.count(std::string(l)) > 0;
        };
        a.forget_closing = [this](std::string_view l) {
            std::lock_guard lock(mu_);
            closing_.erase(std::string(l));
        };
        return a;
    }
    Result<std::string> update(SubscribeArgs a, std::string caller = "main") {
        return run_task(update_stream_subscription(core_, app(), std::move(caller), std::move(a)));
    }
    static SubscribeArgs assets(std::vector<std::string> ids,
                                std::vector<std::string> conditions = {}) {
        SubscribeArgs a;
        a.asset_ids = std::move(ids);
        a.condition_ids = std::move(conditions);
        return a;
    }
    // The n-th connection made, once it has sent `count` texts.
    std::shared_ptr<Peer> peer(std::size_t n, std::size_t count = 1) {
        std::shared_ptr<Peer> p;
        // The peer is listed before its FakeConnection exists, and it is that constructor which
        // fills to_task. Waiting for a sent text as well means the returned peer can already be
        // spoken through with say().
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(mu_);
            if (peers_.size() <= n) return false;
            p = peers_[n];
            return true;
        }));
        if (p)
            EXPECT_TRUE(eventually([&] { return p->sent_copy().size() >= count; }))
                << "connection " << n;
        return p;
    }
    std::size_t connections() {
        std::lock_guard lock(mu_);
        return peers_.size();
    }
    std::string url(std::size_t n) {
        std::lock_guard lock(mu_);
        return urls_.at(n);
    }
    bool has_scope(const std::string& s) {
        return core_.with_state([&](StreamState& st) { return st.scopes.count(s) > 0; });
    }

    // Allocated with new and never deleted, so a task still running after the test does not refer
    // to a dead core.
    StreamCore& core_;
    async::VirtualClock clock_;
    shell::testing::HeadlessHost host_;
    // Guards closing_, peers_ and urls_, which the test thread and the stream tasks both touch.
    // Each Peer has its own mutex for its contents.
    std::mutex mu_;
    std::set<std::string> closing_;
    std::vector<std::shared_ptr<Peer>> peers_;
    std::vector<std::string> urls_;
    // Atomic because tests set it without holding mu_ while a connecting task may be reading it.
    std::atomic<bool> hang_sends_{false};
};

TEST_F(SubscriptionTest, SendsOnlyTheDifferenceOnTheRunningSocket) {
    auto r = update(assets({"1", "2"}));
    ASSERT_TRUE(r) << r.error();
    // A first update reports no difference, since the new task puts both ids into its opening
    // message.
    EXPECT_EQ(*r,
              "Polymarket subscription updated [main]. assets=2, markets=0, user_stream=false, "
              "market_diff=(0+,0-), user_diff=(0+,0-)");
    auto p = peer(0);
    EXPECT_EQ(url(0), BUILTIN_MARKET_STREAM_URL);
    EXPECT_EQ(p->sent_copy()[0],
              R"({"assets_ids":["1","2"],"custom_feature_enabled":true,"type":"market"})");

    // From {1, 2} to {1, 3} the difference is 3 added and 2 removed. It goes out as two texts on
    // the same socket, subscribe before unsubscribe, making three texts in all with the opening
    // one.
    r = update(assets({"1", "3"}));
    EXPECT_EQ(*r,
              "Polymarket subscription updated [main]. assets=2, markets=0, user_stream=false, "
              "market_diff=(1+,1-), user_diff=(0+,0-)");
    p = peer(0, 3);
    EXPECT_EQ(p->sent_copy()[1], R"({"assets_ids":["3"],"operation":"subscribe"})");
    EXPECT_EQ(p->sent_copy()[2], R"({"assets_ids":["2"],"operation":"unsubscribe"})");
    // Repeating the same list gives an empty difference and leaves the connection alone.
    r = update(assets({"1", "3"}));
    EXPECT_NE(r->find("market_diff=(0+,0-)"), std::string::npos);
    EXPECT_EQ(connections(), 1u);

    // After a reconnect the full message holds the new list.
    p->say(Incoming::Kind::PeerClose, "None");
    // Advancing the clock before the task has begun its reconnect delay would leave that delay
    // still to run, so the test waits for a sleeper first.
    ASSERT_TRUE(eventually([&] { return p->is_released() && clock_.sleepers() > 0; }));
    clock_.advance(std::chrono::seconds(1));
    EXPECT_EQ(peer(1)->sent_copy()[0],
              R"({"assets_ids":["1","3"],"custom_feature_enabled":true,"type":"market"})");

    // A changed flag replaces the task; an empty list stops the market side.
    SubscribeArgs flagged = assets({"1", "3"});
    // The flag travels only in the opening message, so it cannot be changed on a running socket. A
    // third connection is made, and the difference reads zero because its opening message carries
    // the full list.
    flagged.custom_feature_enabled = false;
    EXPECT_NE(update(std::move(flagged))->find("market_diff=(0+,0-)"), std::string::npos);
    EXPECT_EQ(peer(2)->sent_copy()[0],
              R"({"assets_ids":["1","3"],"custom_feature_enabled":false,"type":"market"})");
    EXPECT_EQ(*update(assets({})), "Polymarket stream stopped for scope 'main'.");
    EXPECT_FALSE(has_scope("main"));
}

TEST_F(SubscriptionTest, UserChannelFollowsTheCredentials) {
    // Credentials are trimmed when stored: the message below carries the key without its outer
    // spaces.
    ASSERT_TRUE(set_polymarket_auth_session(core_, "  key-0123456789  ", "secret-abc", "pass-x"));
    auto r = update(assets({"1"}, {"c1"}));
    EXPECT_EQ(*r,
              "Polymarket subscription updated [main]. assets=1, markets=1, user_stream=true, "
              "market_diff=(0+,0-), user_diff=(0+,0-)");
    // Market then user: the user task is the second connection.
    auto user = peer(1);
    EXPECT_EQ(url(1), BUILTIN_USER_STREAM_URL);
    EXPECT_EQ(
        user->sent_copy()[0],
        R"({"auth":{"apiKey":"key-0123456789","passphrase":"pass-x","secret":"secret-abc"},"markets":["c1"],"type":"user"})");

    SubscribeArgs funder = assets({"1"}, {"c1", "c2"});
    // The address is part of the credentials fingerprint, so adding it replaces the user task
    // instead of sending c2 as a difference.
    funder.funder_address = "0xF";
    r = update(std::move(funder));
    EXPECT_NE(r->find("user_stream=true"), std::string::npos);
    auto replaced = peer(2);
    // Checked without polling: the old user connection must already be gone by the time its
    // replacement has sent its first text.
    EXPECT_TRUE(user->is_released());
    EXPECT_EQ(replaced->sent_copy()[0].rfind(R"({"address":"0xF","auth")", 0), 0u);

    SubscribeArgs blank = assets({"1"}, {"c1"});
    // A key that is given but empty overrides the stored one instead of falling back to it. That
    // leaves the credentials incomplete and ends the user side.
    blank.api_key = SecretText("");
    r = update(std::move(blank));
    EXPECT_NE(r->find("user_stream=false"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return replaced->is_released(); }));
    // One market and two user connections: neither the new address nor the blank key touched the
    // market socket.
    EXPECT_EQ(connections(), 3u);
}

TEST_F(SubscriptionTest, ChecksUrlsTrimmedAndConnectsToThatText) {
    SubscribeArgs bad = assets({"1"});
    bad.market_stream_url = "wss://evil.example/ws";
    EXPECT_EQ(update(std::move(bad)).error(), "Refusing non-Polymarket market stream URL.");
    SubscribeArgs bad_user = assets({"1"});
    // The user URL is checked even though this update names no condition ids and would start no
    // user task.
    bad_user.user_stream_url = "ws://ws.polymarket.com/ws/user";
    EXPECT_EQ(update(std::move(bad_user)).error(), "Refusing non-Polymarket user stream URL.");
    EXPECT_EQ(connections(), 0u);
    SubscribeArgs spaced = assets({"1"});
    spaced.market_stream_url = "  wss://ws.polymarket.com/ws/market ";
    ASSERT_TRUE(update(std::move(spaced)));
    peer(0);
    EXPECT_EQ(url(0), "wss://ws.polymarket.com/ws/market");
}

TEST_F(SubscriptionTest, MarketFramesChoiceFollowsEachUpdateOnTheRunningSocket) {
    SubscribeArgs bad = assets({"1"});
    bad.market_frames = "books";
    EXPECT_EQ(update(std::move(bad)).error(), "marketFrames must be \"all\" or \"essential\".");
    EXPECT_EQ(connections(), 0u);
    // Reads the choice from the payload held in the scope's state. A market side with no payload
    // reads as false, and a scope that is not registered throws from at().
    auto essential = [&] {
        return core_.with_state([](StreamState& st) {
            const auto& p = st.scopes.at("main").market.payload;
            return p && p->essential_frames_only.load();
        });
    };
    SubscribeArgs only = assets({"1"});
    only.market_frames = "essential";
    ASSERT_TRUE(update(std::move(only)));
    peer(0);
    EXPECT_TRUE(essential());
    // Left out, the choice is "all"; either way the socket stays.
    ASSERT_TRUE(update(assets({"1", "2"})));
    EXPECT_FALSE(essential());
    SubscribeArgs again = assets({"1", "2"});
    again.market_frames = "essential";
    ASSERT_TRUE(update(std::move(again)));
    EXPECT_TRUE(essential());
    EXPECT_EQ(connections(), 1u);
}

TEST_F(SubscriptionTest, StopsEndBothTasksAndCancelAHungOneAt3s) {
    ASSERT_TRUE(set_polymarket_auth_session(core_, "k", "s", "p"));
    ASSERT_TRUE(update(assets({"1"}, {"c"})));
    auto market = peer(0), user = peer(1);
    EXPECT_EQ(run_task(stop_stream(core_, "main")), "Stream stopped for scope 'main'.");
    EXPECT_TRUE(eventually([&] { return market->is_released() && user->is_released(); }));
    EXPECT_FALSE(has_scope("main"));

    // A task stuck in a send never reads its close message: it is cancelled 3 s later.
    hang_sends_ = true;
    ASSERT_TRUE(update(assets({"1"})));
    // peer() cannot be used here, as it waits for a sent text and a hanging send records none. Two
    // connections came from the first half, so the hung one is the third.
    ASSERT_TRUE(eventually([&] { return connections() == 3; }));
    auto h = async::Runtime::instance().spawn(
        [](StreamCore& c) -> async::Task<void> { co_await stop_stream(c, "main"); }(core_));
    ASSERT_TRUE(eventually([&] { return clock_.sleepers() >= 2; }));  // the send and the 3 s wait
    // The limit is exact: at 2999 ms the stop must still be waiting, and one more millisecond lets
    // it finish.
    clock_.advance(std::chrono::milliseconds(2999));
    EXPECT_FALSE(h.wait_blocking(std::chrono::milliseconds(20)));
    clock_.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(h.wait_blocking(std::chrono::seconds(5)));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mu_);
        return peers_[2]->released;
    }));
}

TEST_F(SubscriptionTest, AScopeWithoutAWindowIsNotRegistered) {
    SubscribeArgs a = assets({"1"});
    // args.scope takes precedence over the caller, and no window named "ghost" was added to the
    // host.
    a.scope = "ghost";
    EXPECT_EQ(*update(std::move(a)), "Scope 'ghost' closed during subscribe; not registered.");
    EXPECT_FALSE(has_scope("ghost"));
    {
        std::lock_guard lock(mu_);
        closing_.insert("main");
    }
    // A subscription that names ids takes its window out of the closing set first.
    EXPECT_NE(update(assets({"1"}))->find("updated [main]"), std::string::npos);
}

TEST_F(SubscriptionTest, StopAllClearsScopesAndKeepsTheStoredCredentials) {
    host_.add_window("m1:::marketView");
    ASSERT_TRUE(set_polymarket_auth_session(core_, "k", "s", "p"));
    ASSERT_TRUE(update(assets({"1"})));
    SubscribeArgs other = assets({"2"});
    other.scope = "m1:::marketView";
    ASSERT_TRUE(update(std::move(other)));
    EXPECT_EQ(run_task(stop_all_streams(core_)), "All Polymarket streams stopped.");
    auto report = debug_polymarket_subscription_state(core_);
    // Stopping everything also forgets the last parameters, while the stored credentials go only
    // with the explicit clear below.
    EXPECT_EQ(report["scopes"], Json::object());
    EXPECT_EQ(report["stored_auth_present"], true);
    EXPECT_EQ(report["last_params_present"], false);
    EXPECT_EQ(clear_polymarket_auth_session(core_), "Polymarket auth session cleared.");
    EXPECT_EQ(debug_polymarket_subscription_state(core_)["stored_auth_present"], false);
}

TEST_F(SubscriptionTest, DestroyedWindowCleanUpStopsItsScope) {
    ASSERT_TRUE(update(assets({"1"})));
    auto p = peer(0);
    async::Runtime::instance().spawn(stop_destroyed_window_stream(core_, "main")).release();
    EXPECT_TRUE(eventually([&] { return !has_scope("main") && p->is_released(); }));
    // A label that never had a stream leaves an empty registry entry.
    run_task(stop_destroyed_window_stream(core_, "never"));
    // The entries are "main" and "never": stopping a scope removes its stream state but keeps its
    // registry entry.
    EXPECT_EQ(core_.registry_size(), 2u);
}

TEST_F(SubscriptionTest, DebugReportShowsCredentialsOnlyAsPreviews) {
    ASSERT_TRUE(set_polymarket_auth_session(core_, "12345678-abcd-efgh-ijkl-1234567890ab",
                                            "s3cr3t-secret", "pass12"));
    SubscribeArgs a = assets({"1", "2"}, {"c1"});
    // The empty passphrase overrides the stored one, so no user task starts. That is why the
    // report shows one condition in the last parameters but none on the user side.
    a.api_passphrase = SecretText("");
    ASSERT_TRUE(update(std::move(a)));
    auto m = peer(0);
    // The fake records a text before its send returns, so having seen the text does not prove that
    // the success has been counted. The report is compared only after the counter reaches 1.
    EXPECT_TRUE(eventually([&] {
        return debug_polymarket_subscription_state(
                   core_)["scopes"]["main"]["market"]["diag"]["subscribe_send_ok"] == 1;
    }));
    // Shows the preview forms: the 36-character key and the 13-character secret keep four
    // characters at each end plus their length, the 6-character passphrase shows only its length,
    // and an empty value has its own mark.
    const char* golden =
        R"G({"last_params_present":true,"last_params_preview":{"api_key_preview":"1234...90ab (len=36)","api_passphrase_preview":"<empty>","api_secret_preview":"s3cr...cret (len=13)","asset_count":2,"condition_count":1,"first_condition":"c1"},"scopes":{"main":{"market":{"asset_count":2,"control_alive":true,"custom_feature_enabled":true,"diag":{"connect_attempts":1,"connect_success":1,"frames_received":0,"last_close_reason":null,"last_error":null,"last_frame_at_unix_ms":null,"last_frame_preview":null,"subscribe_send_err":0,"subscribe_send_ok":1},"task_present":true,"url":"wss://ws-subscriptions-clob.polymarket.com/ws/market"},"user":{"auth_fingerprint_present":false,"condition_count":0,"control_alive":false,"diag":{"connect_attempts":0,"connect_success":0,"frames_received":0,"last_close_reason":null,"last_error":null,"last_frame_at_unix_ms":null,"last_frame_preview":null,"last_subscribe_payload_redacted":null,"subscribe_send_err":0,"subscribe_send_ok":0},"task_present":false,"url":null}}},"stored_auth_present":true,"stored_auth_preview":{"api_key_preview":"1234...90ab (len=36)","api_passphrase_preview":"<6 chars>","api_secret_preview":"s3cr...cret (len=13)"}})G";
    EXPECT_EQ(debug_polymarket_subscription_state(core_).dump(), golden);
}

TEST_F(SubscriptionTest, UserFramePreviewsHideTheApiKey) {
    const std::string key = "12345678-abcd-efgh-ijkl-1234567890ab";
    ASSERT_TRUE(set_polymarket_auth_session(core_, key, "secret-value", "pass12"));
    // With no asset ids there is no market task, so the user connection is number 0.
    ASSERT_TRUE(update(assets({}, {"c1"})));
    auto user = peer(0);
    user->say(Incoming::Kind::Text, R"({"event_type":"order","owner":")" + key + R"(","id":"o1"})");
    std::string preview;
    ASSERT_TRUE(eventually([&] {
        auto d = debug_polymarket_subscription_state(core_)["scopes"]["main"]["user"]["diag"];
        // The preview is null until the task has handled the frame, and converting null to a
        // string would throw.
        if (!d["last_frame_preview"].is_string()) return false;
        preview = d["last_frame_preview"];
        return true;
    }));
    EXPECT_EQ(preview.find(key), std::string::npos) << preview;
    EXPECT_NE(preview.find("1234...90ab (len=36)"), std::string::npos) << preview;
    // The search covers the whole report, including the redacted copy of the subscribe payload,
    // whose source does contain the secret.
    EXPECT_EQ(debug_polymarket_subscription_state(core_).dump().find("secret-value"),
              std::string::npos);
}

TEST(StreamLocks, ScopeLocksAndFifoControlLock) {
    StreamCore core;
    // The same scope must always yield the same lock, or two updates of it would not exclude each
    // other. Names are compared exactly, so case and a trailing space make separate scopes, and
    // the empty name has an entry too.
    EXPECT_EQ(core.stream_registry_get_or_insert("A"), core.stream_registry_get_or_insert("A"));
    EXPECT_NE(core.stream_registry_get_or_insert("A"), core.stream_registry_get_or_insert("a"));
    EXPECT_NE(core.stream_registry_get_or_insert("A"), core.stream_registry_get_or_insert("A "));
    EXPECT_TRUE(core.stream_registry_get_or_insert(""));

    boost::asio::io_context ioc;
    // Without the guard, a poll that finds no work left would stop the context, and later polls
    // would run nothing.
    auto work = boost::asio::make_work_guard(ioc);
    std::vector<std::string> order;
    auto& lock = core.stream_control_lock();
    // Each holder keeps the lock until its channel says go.
    auto holder = [&order, &lock](std::string name, bool exclusive,
                                  std::shared_ptr<async::Receiver<int>> go) -> async::Task<void> {
        // Declared outside the branches so that the lock is held until the coroutine ends, after
        // its go has arrived.
        async::AsyncRwLock::Guard g;
        if (exclusive) {
            g = co_await lock.lock_exclusive();
        } else {
            g = co_await lock.lock_shared();
        }
        order.push_back(name);
        co_await go->recv();
    };
    std::vector<async::Sender<int>> gos;
    std::vector<async::TaskHandle> tasks;
    auto start = [&](std::string name, bool exclusive) {
        auto [tx, rx] = async::make_channel<int>();
        gos.push_back(std::move(tx));
        tasks.push_back(async::spawn(
            ioc.get_executor(),
            holder(name, exclusive, std::make_shared<async::Receiver<int>>(std::move(rx)))));
        // Running everything that is ready after each spawn puts this holder in the lock's queue
        // before the next one starts, which fixes the order of arrival.
        while (ioc.poll() > 0) {
        }
    };
    start("s1", false);
    start("x", true);
    start("s2", false);
    start("s3", false);
    // s2 and s3 could share the lock with s1, but x is already waiting and they must not overtake
    // it. Otherwise a steady flow of shared holders could keep an exclusive one out for ever.
    EXPECT_EQ(order, std::vector<std::string>{"s1"});
    gos[0].send(1);
    while (ioc.poll() > 0) {
    }
    EXPECT_EQ(order, (std::vector<std::string>{"s1", "x"}));
    gos[1].send(1);
    while (ioc.poll() > 0) {
    }
    // Shared holders queued behind the exclusive waiter run after it, side by side, in order.
    EXPECT_EQ(order, (std::vector<std::string>{"s1", "x", "s2", "s3"}));
    // s2 and s3 were never sent a go. Their senders are dropped and the context is polled once
    // more while order and the core still exist, because the holders refer to both.
    gos.clear();
    while (ioc.poll() > 0) {
    }
}

TEST(AwaitTaskOrCancel, EndsWithTheTaskOrCancelsItAt3s) {
    boost::asio::io_context ioc;
    auto work = boost::asio::make_work_guard(ioc);
    async::VirtualClock clock;
    auto settle = [&] {
        while (ioc.poll() > 0) {
        }
    };
    // One case: how long the task runs, how much virtual time the wait should take, and whether
    // the task should end by cancellation.
    struct Row {
        std::optional<std::chrono::seconds> task_runs;  // none: never ends
        long waited_ms;
        bool cancelled;
    };
    for (const Row& r : {Row{std::chrono::seconds(1), 1000, false}, Row{std::nullopt, 3000, true},
                         Row{std::chrono::seconds(0), 0, false}}) {
        auto ended = std::make_shared<int>(0);  // 1 ran out, 2 cancelled
        auto task = async::spawn(ioc.get_executor(),
                                 [](async::Clock& c, std::optional<std::chrono::seconds> d,
                                    std::shared_ptr<int> e) -> async::Task<void> {
                                     // Tells the two endings apart. Cancelling destroys the
                                     // coroutine's locals before done is set, so the destructor
                                     // writes 2; after a normal end it leaves the 1 alone.
                                     struct Mark {
                                         std::shared_ptr<int> e;
                                         bool done = false;
                                         ~Mark() {
                                             if (!done) *e = 2;
                                         }
                                     } mark{e};
                                     // An hour stands for a task that never ends, as it lies far
                                     // beyond the 3 s limit.
                                     co_await c.sleep_for(d ? *d : std::chrono::hours(1));
                                     mark.done = true;
                                     *e = 1;
                                 }(clock, r.task_runs, ended));
        // Lets the task reach its sleep before the start time is taken. The clock is shared by all
        // rows, so each row measures from its own start.
        settle();
        const auto t0 = clock.now();
        auto done = std::make_shared<bool>(false);
        async::spawn(
            ioc.get_executor(),
            [](async::TaskHandle h, async::Clock& c, std::shared_ptr<bool> d) -> async::Task<void> {
                co_await await_task_or_cancel(std::move(h), c);
                *d = true;
            }(std::move(task), clock, done));
        // Runs what is ready, then jumps to the next wake-up. For the 1 s task that is 1 s, before
        // the limit; for the endless one it is the 3 s limit, before the hour. The cap of ten
        // rounds turns a wait that never finishes into a failed check.
        for (int i = 0; i < 10 && !*done; ++i) {
            settle();
            if (!*done) clock.advance_to_next();
        }
        settle();
        ASSERT_TRUE(*done);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - t0).count(),
                  r.waited_ms);
        EXPECT_EQ(*ended, r.cancelled ? 2 : 1);
    }
}

TEST(SyntheticPayload, ReachesEveryOpenWindowOnceWithCrLf) {
    shell::testing::HeadlessHost host;
    // Only the first two should receive the payload: "closing-one" is reported as closing, and
    // "bad.label" gets no event although its window is open.
    for (const char* l : {"main", "m1:::marketView", "closing-one", "bad.label"})
        host.add_window(l);
    StreamApp app;
    app.host = &host;
    app.is_closing = [](std::string_view l) { return l == "closing-one"; };
    std::vector<std::string> lines;
    set_console_sink([&](std::string_view l) { lines.emplace_back(l); });
    // A payload of nothing but whitespace is refused before any window or the console is reached.
    EXPECT_EQ(emit_polymarket_stream_data(app, " \r\n \n").error(), "Empty stream payload");
    EXPECT_TRUE(host.events().empty());
    EXPECT_TRUE(lines.empty());
    // Seven messages separated by CRLF, the last without one, so the delivered text must gain
    // exactly one CRLF at its end.
    const std::string payload = R"({"_channel":"user","event_type":"price_change"})"
                                "\r\n"
                                R"({"event_type":"Heartbeat"})"
                                "\r\n"
                                R"({"error":null})"
                                "\r\n"
                                R"([1])"
                                "\r\n"
                                R"({"event_type":"book"})"
                                "\r\n"
                                "not json\r\n"
                                R"({"type":"TRADE"})";
    EXPECT_EQ(*emit_polymarket_stream_data(app, payload), "Synthetic stream payload emitted.");
    // The sink refers to the local lines, so it is removed before they go out of scope.
    set_console_sink({});
    auto ev = host.events();
    ASSERT_EQ(ev.size(), 2u);
    std::set<std::string> got;
    for (auto& e : ev) {
        got.insert(e.event);
        // A window gets the whole payload as a single JSON string in one event, not one event per
        // message.
        EXPECT_EQ(Json::parse(e.payload_json), payload + "\r\n");
    }
    EXPECT_EQ(got, (std::set<std::string>{"stream-data//main", "stream-data//m1:::marketView"}));
    // One opening line plus one per message makes eight. The user channel makes the first an ORDER
    // despite its price_change type, an "error" key counts even when null, and text that is not
    // JSON is an ERROR. Types match in either case, as Heartbeat and TRADE show.
    const std::vector<std::string> tags = {
        "[34m[POLYMARKET][CONNECTION:synthetic] Emitting synthetic stream payload.",
        "[32m[POLYMARKET][ORDER]",
        "[90m[POLYMARKET][HEARTBEAT]",
        "[31m[POLYMARKET][ERROR:synthetic]",
        "[94m[POLYMARKET][MARKET] [1]",
        "[94m[POLYMARKET][MARKET]",
        "[31m[POLYMARKET][ERROR:synthetic] not json",
        "[32m[POLYMARKET][ORDER]"};
    // Ends the test on a count mismatch, so the loop below cannot index past the end of lines.
    ASSERT_EQ(lines.size(), tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(lines[i].find("\x1b" + tags[i]), 0u) << lines[i];
}

}  // namespace
}  // namespace qv::stream
