// The stream commands through the command bridge against the fake venue over TLS on loopback.
#include <gtest/gtest.h>

#include "platform/http/http_client.h"
#include "src/app/async_runtime.h"
#include "src/app/test_support.h"
#include "src/stream/connection.h"
#include "src/stream/console.h"
#include "src/stream/port.h"
#include "src/stream/test_util.h"
#include "tests/fakes/https/fake_https_peer.h"
#include "tests/fakes/venue/fake_venue.h"

namespace qv::stream {
namespace {

using fakes::FakeVenue;
using testing::eventually;

// Each test drives commands as a window would and then reads what the fake venue recorded. The
// venue numbers its connections from 0 in the order they arrive, and the tests rely on that to
// tell market and user sockets apart.
class StreamBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_console_sink([](std::string_view) {});
        stream::testing::set_extra_trust_roots(FakeVenue::ca_pem());
        auto v = FakeVenue::start({{"tls", true}, {"max_seconds", 60}});
        ASSERT_TRUE(v) << v.error();
        venue_ = std::move(*v);
        // The port is copied into the lambda because the resolver is called long after SetUp has
        // returned.
        const std::uint16_t port = venue_->port();
        // The venue's names lead to the fake on loopback.
        stream::testing::set_resolver_override([port](const std::string&, std::uint16_t) {
            return Result<std::vector<SocketAddress>>(
                std::vector<SocketAddress>{{false, "127.0.0.1", port}});
        });
        f_.host.add_window("main");
        f_.host.add_window("radar-1", "app://localhost/radar.html");
    }
    void TearDown() override {
        // Streams are stopped while the overrides are still in place; otherwise a channel that is
        // reconnecting could look up the venue's real address.
        call("main", "stop_all_streams");
        stream::testing::set_resolver_override({});
        stream::testing::set_extra_trust_roots({});
        set_console_sink({});
    }
    // A call that gets no answer becomes an ordinary error, so a test can check it in the same way
    // as a refusal.
    CommandResult call(const std::string& label, const std::string& command,
                       Json args = Json::object()) {
        auto r = f_.call(label, command, std::move(args));
        if (!r) return make_error("no answer");
        return *r;
    }
    // The URL names the real host, but the resolver override leads it to loopback and the port is
    // the fake's own.
    std::string url(const char* path) const {
        return "wss://ws-subscriptions-clob.polymarket.com:" + std::to_string(venue_->port()) +
               path;
    }
    Json subscribe_args(Json assets, Json conditions = Json::array()) const {
        return {{"assetIds", assets},
                {"conditionIds", conditions},
                {"marketStreamUrl", url("/ws/market")},
                {"userStreamUrl", url("/ws/user")}};
    }
    // Texts the fake received on connection `conn`, once there are at least `n`.
    std::vector<std::string> messages(int conn, std::size_t n) {
        std::vector<std::string> out;
        // The predicate can run several times, each time over the whole record list, so it starts
        // from an empty vector or messages would be counted twice. If the wait runs out, the test
        // is marked as failed and whatever arrived is returned.
        EXPECT_TRUE(venue_->wait_for([&](const std::vector<Json>& rs) {
            out.clear();
            for (auto& r : rs)
                if (r["ev"] == "message" && r["conn"] == conn) out.push_back(r["data"]);
            return out.size() >= n;
        })) << "connection "
            << conn;
        return out;
    }
    // Returns false when the wait runs out, so callers have to check the result.
    bool socket_closed(int conn) {
        return venue_->wait_for([&](const std::vector<Json>& rs) {
            for (auto& r : rs)
                if (r["ev"] == "tcp_closed" && r["conn"] == conn) return true;
            return false;
        });
    }

    app::testing::AppFixture f_;
    std::unique_ptr<FakeVenue> venue_;
};

TEST_F(StreamBridgeTest, SubscriptionsByDifferenceAndTheUserChannelFollowingCredentials) {
    auto r = call("main", "subscribe_polymarket_stream", subscribe_args({"1", "2"}));
    ASSERT_TRUE(r) << r.error();
    // A first subscribe reports no difference, as the whole set travels in the connection's
    // opening message. No credentials are stored yet, so there is no user stream.
    EXPECT_EQ(*r,
              "Polymarket subscription updated [main]. assets=2, markets=0, user_stream=false, "
              "market_diff=(0+,0-), user_diff=(0+,0-)");
    EXPECT_EQ(messages(0, 1)[0],
              R"({"assets_ids":["1","2"],"custom_feature_enabled":true,"type":"market"})");
    EXPECT_EQ(venue_->records("request")[0]["line"], "GET /ws/market HTTP/1.1");

    // Going from {1, 2} to {1, 3} adds 3 and drops 2 on the open connection. The new asset is
    // subscribed before the old one is let go, and asset 1 is not mentioned at all.
    r = call("main", "subscribe_polymarket_stream", subscribe_args({"1", "3"}));
    EXPECT_NE(r->get<std::string>().find("market_diff=(1+,1-)"), std::string::npos) << r->dump();
    auto m = messages(0, 3);
    EXPECT_EQ(m[1], R"({"assets_ids":["3"],"operation":"subscribe"})");
    EXPECT_EQ(m[2], R"({"assets_ids":["2"],"operation":"unsubscribe"})");

    ASSERT_TRUE(call(
        "main", "set_polymarket_auth_session",
        {{"apiKey", " key-one "}, {"apiSecret", "secret-one"}, {"apiPassphrase", "pass-one"}}));
    r = call("main", "subscribe_polymarket_stream", subscribe_args({"1", "3"}, {"c1"}));
    EXPECT_NE(r->get<std::string>().find("user_stream=true"), std::string::npos) << r->dump();
    // The key was stored with spaces around it and is sent trimmed. This is connection 1, because
    // the market socket stayed open as connection 0.
    EXPECT_EQ(
        messages(1, 1)[0],
        R"({"auth":{"apiKey":"key-one","passphrase":"pass-one","secret":"secret-one"},"markets":["c1"],"type":"user"})");
    EXPECT_EQ(venue_->records("request")[1]["line"], "GET /ws/user HTTP/1.1");

    ASSERT_TRUE(
        call("main", "set_polymarket_auth_session",
             {{"apiKey", "key-two"}, {"apiSecret", "secret-two"}, {"apiPassphrase", "pass-two"}}));
    r = call("main", "subscribe_polymarket_stream", subscribe_args({"1", "3"}, {"c1"}));
    // The conditions are the same as before, so the changed credentials alone must open a new user
    // socket, connection 2, and close connection 1.
    EXPECT_NE(messages(2, 1)[0].find("\"apiKey\":\"key-two\""), std::string::npos);
    EXPECT_TRUE(socket_closed(1));

    Json blank = subscribe_args({"1", "3"}, {"c1"});
    blank["apiKey"] = "";
    r = call("main", "subscribe_polymarket_stream", blank);
    EXPECT_NE(r->get<std::string>().find("user_stream=false"), std::string::npos) << r->dump();
    EXPECT_TRUE(socket_closed(2));

    // Nothing secret reaches the report.
    auto report = call("main", "debug_polymarket_subscription_state");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->dump().find("secret-two"), std::string::npos);
    // "key-two" has seven characters, and for so short a value the preview gives the length and
    // none of the text.
    EXPECT_EQ((*report)["stored_auth_preview"]["api_key_preview"], "<7 chars>");
}

// Slow HTTP calls, more of them in flight than any fixed pool here ever had threads, hold nothing
// that a subscribe or a stream connect (its name lookup included) needs.
TEST_F(StreamBridgeTest, SlowHttpCallsDelayNeitherASubscribeNorAStreamConnect) {
    constexpr int kSlow = 12;
    // The peer stalls each answer for 30 seconds, well beyond the 10 seconds the subscribe is
    // given below. A subscribe stuck behind these calls would therefore fail the test and not just
    // slow it down.
    auto peer = fakes::FakeHttpsPeer::start(
        {{"default", {{"status", 200}, {"body", "late"}, {"stall_ms", 30000}}}}, {"quorvellan.com"},
        {.max_requests = 100, .max_seconds = 60});
    ASSERT_TRUE(peer) << peer.error();
    http::test_seam::set_extra_ca_file((*peer)->ca_file());
    http::test_seam::set_connect_to({(*peer)->connect_to("quorvellan.com")});

    app::CommandContext ctx = f_.ctx;
    // The commands must run on the real pools here, since their being used up by slow calls is
    // what the test is about.
    ctx.spawner = &app::ensure_async_runtime();  // the program's own pools
    auto handler = app::make_invoke_handler(ctx);
    std::vector<shell::testing::HeadlessHost::CallOutcome> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(f_.host.call(handler, "main", "net_request",
                                    {{"method", "GET"}, {"url", "https://quorvellan.com/slow"}}));
    }
    // The subscribe may start only after the peer has seen all twelve requests; before that, some
    // might not yet occupy anything.
    ASSERT_TRUE(eventually([&] { return (*peer)->requests().size() == kSlow; }))
        << "every slow call is in flight";

    auto sub = f_.host.call(handler, "main", "subscribe_polymarket_stream", subscribe_args({"1"}));
    auto answer = sub.answer->wait(std::chrono::seconds(10));
    ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "no answer");
    EXPECT_EQ(messages(0, 1)[0],
              R"({"assets_ids":["1"],"custom_feature_enabled":true,"type":"market"})");
    // If any slow call had already finished, the subscribe might have succeeded by waiting for it,
    // and the test would show nothing.
    for (const auto& c : slow) EXPECT_FALSE(c.result()) << "the slow calls were still waiting";
    // The seams are set for the whole process, so they are put back for the tests that follow.
    http::test_seam::reset();
}

TEST_F(StreamBridgeTest, StopsAndRefusals) {
    ASSERT_TRUE(call("main", "set_polymarket_auth_session",
                     {{"apiKey", "k"}, {"apiSecret", "s"}, {"apiPassphrase", "p"}}));
    ASSERT_TRUE(call("main", "subscribe_polymarket_stream", subscribe_args({"1"}, {"c"})));
    // Both sockets must have sent their opening message first, so that the stop has live
    // connections to close.
    messages(0, 1);
    messages(1, 1);
    EXPECT_EQ(call("radar-1", "stop_stream", {{"scope", "main"}}).error(),
              "Restricted: not available to the stats window");
    EXPECT_EQ(call("radar-1", "subscribe_polymarket_stream", subscribe_args({"1"})).error(),
              "Restricted: signing is not available to the stats window");
    // No scope is given, so the stop applies to the calling window's own label.
    EXPECT_EQ(*call("main", "stop_stream"), "Stream stopped for scope 'main'.");
    EXPECT_TRUE(socket_closed(0));
    EXPECT_TRUE(socket_closed(1));

    // No window is called ghost. The command answers normally, but a scope whose window is gone is
    // not registered, as nothing would later stop its stream.
    Json ghost = subscribe_args({"1"});
    ghost["scope"] = "ghost";
    EXPECT_EQ(*call("main", "subscribe_polymarket_stream", ghost),
              "Scope 'ghost' closed during subscribe; not registered.");

    ASSERT_TRUE(call("main", "subscribe_polymarket_stream", subscribe_args({"1"})));
    EXPECT_EQ(*call("main", "stop_all_streams"), "All Polymarket streams stopped.");
    auto report = call("main", "debug_polymarket_subscription_state");
    EXPECT_EQ((*report)["scopes"], Json::object());
    // Stopping every stream keeps the stored credentials; they have a clear command of their own.
    EXPECT_EQ((*report)["stored_auth_present"], true);
    EXPECT_EQ(*call("main", "clear_polymarket_auth_session"), "Polymarket auth session cleared.");
}

TEST_F(StreamBridgeTest, ADestroyedWindowsScopeStopsWithoutTheHandlerWaiting) {
    // The window is added first because a scope without one is refused registration, as with the
    // ghost scope above.
    f_.host.add_window("m1:::marketView");
    Json args = subscribe_args({"7"});
    args["scope"] = "m1:::marketView";
    ASSERT_TRUE(call("main", "subscribe_polymarket_stream", args));
    messages(0, 1);
    auto port = make_stream_port();
    port->stop_destroyed_window_stream("m1:::marketView");
    EXPECT_TRUE(socket_closed(0));
    // The call on the port does not wait for the stream to end, so the scope's disappearance from
    // the report has to be polled for.
    EXPECT_TRUE(eventually([&] {
        return (*call("main", "debug_polymarket_subscription_state"))["scopes"] == Json::object();
    }));
}

TEST_F(StreamBridgeTest, SyntheticPayloadReachesEveryOpenWindowOnce) {
    f_.host.add_window("m2:::marketView");
    // The window is still in the host but has announced that it is closing, and from then on it
    // must get no stream data.
    ASSERT_TRUE(call("main", "notify_window_closing", {{"label", "m2:::marketView"}}));
    EXPECT_EQ(
        *call("main", "emit_polymarket_stream_data", {{"payload", R"({"event_type":"order"})"}}),
        "Synthetic stream payload emitted.");
    std::map<std::string, int> got;
    for (auto& e : f_.host.events())
        if (e.event.rfind("stream-data//", 0) == 0) {
            ++got[e.label];
            // The payload arrives as a JSON string, not as an object, with CR LF added at its end.
            EXPECT_EQ(Json::parse(e.payload_json), "{\"event_type\":\"order\"}\r\n");
        }
    // Comparing the whole map proves two things at once: each open window got the payload exactly
    // once, and the closing one got nothing.
    EXPECT_EQ(got, (std::map<std::string, int>{{"main", 1}, {"radar-1", 1}}));
    EXPECT_EQ(call("radar-1", "emit_polymarket_stream_data", {{"payload", "x"}}).error(),
              "Restricted: signing is not available to the stats window");
}

}  // namespace
}  // namespace qv::stream
