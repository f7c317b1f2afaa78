/*
 * Tests the forwarder and the window relays at two levels. The first tests need no network: a
 * recording client takes the place of curl, so a refusal can be shown to send nothing and an
 * accepted request can be examined field by field. The LivePeerTest cases send through the shared
 * client to one loopback HTTPS peer, which the suite starts once and each test's setup maps the
 * maker's host names to. The peer's log grows over the whole suite, so a test marks its length
 * first and reads only what came later. The relay tests use a headless window host that records
 * the events it delivers.
 */
#include "src/live/live.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/shell/testing/headless_host.h"
#include "tests/fakes/https/fake_https_peer.h"

namespace qv::live {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Hands out a copy of whatever the test last stored, so one instance can play a good, malformed or
// missing token in turn; a fresh one has none.
struct FixedToken : BearerTokenSource {
    std::optional<std::string> token;
    std::optional<std::string> bearer_token() override { return token; }
};

// Keeps a copy of each request and answers 200 with an otherwise default response. Nothing here
// acts on the limits, proxy or scheme settings, so they can only be inspected as net_request
// filled them in.
struct RecordingClient : http::HttpClient {
    std::vector<http::HttpRequest> seen;
    Result<http::HttpResponse> send(const http::HttpRequest& r) override {
        seen.push_back(r);
        http::HttpResponse res;
        res.status = 200;
        return res;
    }
};

TEST(LiveAllowList, hosts_are_the_domains_and_their_subdomains) {
    // The dot before the domain is what separates a subdomain from a longer name such as
    // "evilquorvellan.live". ".quorvellan.live" does end in "." plus the domain but has no label
    // in front, so a bare suffix comparison is not enough. The trailing-dot form is refused too,
    // although DNS would treat it as the same name.
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"quorvellan.live", true},           {"relay.quorvellan.live", true},
        {"a.b.quorvellan.live", true},       {"evilquorvellan.live", false},
        {"quorvellan.live.evil.net", false}, {".quorvellan.live", false},
        {"relay.quorvellan.live.", false},   {"live", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_under_domain(c.host, "quorvellan.live"), c.allowed) << c.host;
}

TEST(LiveForwarder, refusals_are_checked_host_first_and_send_nothing) {
    // The expected texts fix the order of the checks: "GE T" to a foreign host gives the host
    // error, and the same method to an allowed host gives the method error. The odd URLs contain
    // the allowed domain outside the real host: before "@" it is user information, after "#" it is
    // a fragment. "get" is a well-formed method but is refused, so the comparison is
    // case-sensitive.
    struct Case {
        const char* method;
        const char* url;
        const char* error;
    } cases[] = {
        {"GET", "http://relay.quorvellan.live/tennis", kHostRefused},
        {"GET", "ftp://quorvellan.com/", kHostRefused},
        {"GET", "https://evilquorvellan.live/", kHostRefused},
        {"GET", "https://quorvellan.com.evil.net/", kHostRefused},
        {"GET", "https://relay.quorvellan.live./", kHostRefused},
        {"GET", "https://relay.quorvellan.live@evil.test/", kHostRefused},
        {"GET", "https://evil.test#.quorvellan.live/", kHostRefused},
        {"GET", "https://evil.test%2F.quorvellan.live/", kHostRefused},
        {"GET", "not a url", kHostRefused},
        {"GET", "https:///tennis", kHostRefused},
        {"GE T", "https://evil.test/", kHostRefused},
        {"GE T", "https://relay.quorvellan.live/", kInvalidMethod},
        {"", "https://relay.quorvellan.live/", kInvalidMethod},
        {"PUT", "https://relay.quorvellan.live/", kOnlyGetPost},
        {"get", "https://relay.quorvellan.live/", kOnlyGetPost},
        {"DELETE", "https://quorvellan.com/", kOnlyGetPost},
    };
    RecordingClient client;
    FixedToken tokens;
    // A token is available, so the refusals below cannot come from its absence.
    tokens.token = "tok";
    for (const auto& c : cases) {
        auto r = net_request({c.method, c.url, std::nullopt}, client, tokens);
        ASSERT_FALSE(r.ok()) << c.method << " " << c.url;
        EXPECT_EQ(r.error(), c.error) << c.method << " " << c.url;
    }
    // One client serves the whole table, so this single check covers each case.
    EXPECT_TRUE(client.seen.empty());
    // The table compares the constant with itself; only this literal notices a change in the
    // wording.
    EXPECT_EQ(std::string(kHostRefused), "net_request: refused \u2014 host is not allowed");
}

TEST(LiveForwarder, the_shared_client_sends_with_the_built_in_limits) {
    RecordingClient client;
    FixedToken tokens;
    // No settings are passed, so the values checked below come from the default argument. The
    // token source is empty, and the request must still succeed: a missing token is not an error.
    ASSERT_TRUE(
        net_request({"GET", "https://relay.quorvellan.live/tennis", std::nullopt}, client, tokens)
            .ok());
    ASSERT_EQ(client.seen.size(), 1u);
    const auto& sent = client.seen[0];
    EXPECT_EQ(sent.connect_timeout, std::chrono::seconds(8));
    EXPECT_EQ(sent.total_timeout, std::chrono::seconds(15));
    EXPECT_EQ(sent.proxy, http::Proxy::none);
    EXPECT_TRUE(sent.proxy_url.empty());
    EXPECT_EQ(sent.schemes, http::Schemes::https_only);
    EXPECT_EQ(sent.user_agent, "quorvellan-polymarket/0.1.0 (live-data client)");
    // Checks only that a redirect rule is set; what it decides is tested against the peer further
    // down.
    EXPECT_TRUE(sent.follow_redirect_if);
}

using fakes::route;

// The maker's hosts on one loopback peer.
class LivePeerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Some figures are tied to the error test: the 3000 ms stall must outlast its 400 ms
        // limit, and the 5000-byte body must exceed its 4096-byte cap. "/in" has a relative
        // Location, which resolves to the host that was asked.
        Json routes = {
            {"/score", route(200, "{\"found\":true}")},
            {"/missing", route(404, "{\"found\":false}")},
            {"/stall", {{"status", 200}, {"body", "late"}, {"stall_ms", 3000}}},
            {"/big", {{"status", 200}, {"repeat", {{"byte", "z"}, {"count", 5000}}}}},
            {"/cut", {{"status", 200}, {"body", "par"}, {"cut_body", true}}},
            {"/out", route(302, "", {{"Location", "https://evil.test/score"}})},
            {"/in", route(302, "", {{"Location", "/score"}})},
        };
        auto peer = fakes::FakeHttpsPeer::start({{"routes", routes}},
                                                {"quorvellan.com", "www.quorvellan.com",
                                                 "relay.quorvellan.live", "scores.quorvellan.live"},
                                                {.max_requests = 100, .max_seconds = 60});
        // A failed assertion returns from this function at once and leaves peer_ null, which SetUp
        // then detects.
        ASSERT_TRUE(peer.ok()) << peer.error();
        // Ownership passes to the raw static pointer, and TearDownTestSuite deletes it.
        peer_ = std::move(peer).value().release();
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure here keeps the test body from running; without it the next line would
        // dereference null.
        ASSERT_NE(peer_, nullptr);
        http::test_seam::set_extra_ca_file(peer_->ca_file());
        // The mapping is made per host and port, so the relay needs a second entry for 8443. Any
        // new host or port used in a test needs its own entry here.
        http::test_seam::set_connect_to({peer_->connect_to("quorvellan.com"),
                                         peer_->connect_to("www.quorvellan.com"),
                                         peer_->connect_to("relay.quorvellan.live"),
                                         peer_->connect_to("relay.quorvellan.live", 8443),
                                         peer_->connect_to("scores.quorvellan.live")});
        seen_before_ = peer_->requests().size();
        tokens_.token = "tok-1";
    }
    // The overrides are set through free functions, not held by the fixture, so they would
    // otherwise carry over into later tests.
    void TearDown() override { http::test_seam::reset(); }

    // Returns the log's tail after the mark: with seen_before_ at 5 and 7 requests logged, the
    // last two. A test that makes several calls must move the mark itself.
    std::vector<Json> received() const {
        auto all = peer_->requests();
        return {all.begin() + static_cast<long>(seen_before_), all.end()};
    }
    CommandResult call(std::string method, std::string url,
                       std::optional<std::string> body = std::nullopt,
                       const ForwarderSettings& s = default_forwarder_settings()) {
        return net_request({std::move(method), std::move(url), std::move(body)},
                           tennis_http_client(), tokens_, s);
    }

    // Static because the suite's setup runs without a fixture object, while each test gets a new
    // fixture with its own mark and token.
    static fakes::FakeHttpsPeer* peer_;
    std::size_t seen_before_ = 0;
    FixedToken tokens_;
};
fakes::FakeHttpsPeer* LivePeerTest::peer_ = nullptr;

TEST_F(LivePeerTest, relay_headers_and_the_token_go_where_they_belong) {
    // The app header depends on the domain alone, so it goes to each relay subdomain and port
    // listed. The token also needs the exact host and port 443: "scores" and port 8443 lose it,
    // while an explicit ":443" or a host in capitals does not.
    struct Case {
        const char* url;
        bool app_header;
        bool token;
    } cases[] = {
        {"https://relay.quorvellan.live/score?m=1", true, true},
        {"https://RELAY.Quorvellan.LIVE/score", true, true},
        {"https://relay.quorvellan.live:443/score", true, true},
        {"https://relay.quorvellan.live:8443/score", true, false},
        {"https://scores.quorvellan.live/score", true, false},
        {"https://quorvellan.com/score", false, false},
        {"https://www.quorvellan.com/score", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Moves the mark for this case, so that received() must hold exactly one request.
        seen_before_ = peer_->requests().size();
        auto res = call("GET", c.url);
        ASSERT_TRUE(res.ok()) << res.error();
        EXPECT_EQ(*res, (Json{{"status", 200}, {"body", "{\"found\":true}"}}));
        auto got = received();
        ASSERT_EQ(got.size(), 1u);
        const Json& q = got[0];
        EXPECT_EQ(q["method"], "GET");
        EXPECT_THAT(fakes::recorded_header(q, "accept"), ElementsAre("application/json"));
        EXPECT_THAT(fakes::recorded_header(q, "content-type"), IsEmpty());
        EXPECT_THAT(fakes::recorded_header(q, "user-agent"),
                    ElementsAre("quorvellan-polymarket/0.1.0 (live-data client)"));
        // Comparing whole lists checks the count as well: the header must appear exactly once, or
        // not at all.
        EXPECT_EQ(fakes::recorded_header(q, "x-qv-app"),
                  c.app_header ? std::vector<std::string>{"d/2.0.51"} : std::vector<std::string>{});
        EXPECT_EQ(fakes::recorded_header(q, "authorization"),
                  c.token ? std::vector<std::string>{"Bearer tok-1"} : std::vector<std::string>{});
    }
}

TEST_F(LivePeerTest, bodies_go_as_json_and_unusable_tokens_stay_home) {
    // A token with CR LF would end the header line early and let the rest be read as another
    // header. It is left out, as a missing one is, and the request itself still goes. The GET case
    // shows that a body is sent with that method too.
    struct Case {
        const char* method;
        std::optional<std::string> token;
        std::vector<std::string> authorization;
    } cases[] = {
        {"POST", "tok-2", {"Bearer tok-2"}},
        {"GET", std::nullopt, {}},
        {"POST", "bad\r\ntoken", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        seen_before_ = peer_->requests().size();
        tokens_.token = c.token;
        auto res = call(c.method, "https://relay.quorvellan.live/score", "{\"ids\":[1]}");
        ASSERT_TRUE(res.ok()) << res.error();
        auto got = received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]["method"], c.method);
        EXPECT_EQ(got[0]["body"], "{\"ids\":[1]}");
        EXPECT_THAT(fakes::recorded_header(got[0], "content-type"),
                    ElementsAre("application/json"));
        EXPECT_EQ(fakes::recorded_header(got[0], "authorization"), c.authorization);
    }
}

TEST_F(LivePeerTest, error_statuses_are_answers_and_failures_have_their_texts) {
    auto missing = call("GET", "https://relay.quorvellan.live/missing");
    ASSERT_TRUE(missing.ok()) << missing.error();
    // A 404 is a successful result here; an error is kept for cases where no complete answer was
    // obtained.
    EXPECT_EQ(*missing, (Json{{"status", 404}, {"body", "{\"found\":false}"}}));

    // Only the stall waits out a short time limit; the body failures keep the usual one, so a
    // loaded machine's slow handshake does not turn them into time-outs.
    ForwarderSettings small = default_forwarder_settings();
    small.max_body_bytes = 4096;
    ForwarderSettings quick = small;
    quick.total_timeout = std::chrono::milliseconds(400);
    struct Case {
        const char* path;
        const char* error;
        // A reference, so `small` and `quick` must outlive the table.
        const ForwarderSettings& settings;
    } cases[] = {
        {"/stall", kRequestFailed, quick},
        {"/big", kBodyFailed, small},
        {"/cut", kBodyFailed, small},
    };
    for (const auto& c : cases) {
        auto r = call("GET", std::string("https://relay.quorvellan.live") + c.path, std::nullopt,
                      c.settings);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
    // Done last, because the peer's certificate no longer verifies from here on; the next SetUp
    // sets the CA file again. The failed handshake gets the same text as a time-out.
    http::test_seam::set_extra_ca_file("");
    auto untrusted = call("GET", "https://relay.quorvellan.live/score");
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error(), kRequestFailed);
}

TEST_F(LivePeerTest, redirects_stay_on_allowed_hosts_without_the_token) {
    auto out = call("GET", "https://relay.quorvellan.live/out");
    ASSERT_TRUE(out.ok()) << out.error();
    // The target host is not allowed, so the 302 itself comes back as the answer and only one
    // request was made.
    EXPECT_EQ((*out)["status"], 302);
    EXPECT_EQ(received().size(), 1u);

    // Without a new mark the "/out" request would be counted as well, giving three instead of two.
    seen_before_ = peer_->requests().size();
    auto in = call("GET", "https://relay.quorvellan.live/in");
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ((*in)["status"], 200);
    auto got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_THAT(fakes::recorded_header(got[0], "authorization"), ElementsAre("Bearer tok-1"));
    // The redirect leads back to the same relay host, and even there the token is not sent a
    // second time.
    EXPECT_THAT(fakes::recorded_header(got[1], "authorization"), IsEmpty());
}

struct RelayFixture {
    shell::testing::HeadlessHost host;
    // The transparent comparison lets count() take a string_view without building a string.
    std::set<std::string, std::less<>> closing;
    // The lambda holds this fixture's address, so a copied or moved fixture would still consult
    // the old one's set.
    ClosingCheck is_closing = [this](std::string_view l) { return closing.count(l) > 0; };
};

TEST(LiveRelays, emit_to_window_if_open_skips_closing_and_missing_windows) {
    RelayFixture f;
    f.host.add_window("main");
    f.host.add_window("chart-1");
    f.host.add_window("chart-2");
    f.closing.insert("chart-2");
    const Json payload = {{"ticks", Json::array({1, 2})}};
    EXPECT_TRUE(emit_to_window_if_open(f.host, f.is_closing, "chart-1", "chart-ticks", payload));
    EXPECT_FALSE(emit_to_window_if_open(f.host, f.is_closing, "chart-2", "chart-ticks", payload));
    EXPECT_FALSE(emit_to_window_if_open(f.host, f.is_closing, "chart-9", "chart-ticks", payload));
    // An event name the rule rejects is never delivered, so it is not reported as delivered.
    EXPECT_FALSE(emit_to_window_if_open(f.host, f.is_closing, "chart-1", "chart ticks", payload));
    // Four calls, one delivery: "chart-2" is closing, "chart-9" was never added and the last event
    // name contains a space.
    auto events = f.host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "chart-1");
    EXPECT_EQ(events[0].event, "chart-ticks//chart-1");
    EXPECT_EQ(Json::parse(events[0].payload_json), payload);
}

TEST(LiveRelays, livescores_reach_every_open_window_under_its_own_name) {
    RelayFixture f;
    // The ":::" in these labels must come through unchanged in the event names.
    for (const char* l : {"main", "m1:::marketView", "closing:::marketView", "radar-1"})
        f.host.add_window(l);
    f.closing.insert("closing:::marketView");
    const Json payload = {{"123", {{"score", "1-0"}}}};
    emit_livescores_sync(f.host, f.is_closing, payload);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : f.host.events()) {
        got.emplace_back(e.label, e.event);
        EXPECT_EQ(Json::parse(e.payload_json), payload);
    }
    // ElementsAre also checks order, so the events must follow the order in which the windows were
    // added, with the closing one left out.
    EXPECT_THAT(
        got,
        ElementsAre(std::pair<std::string, std::string>{"main", "sync-livescores//main"},
                    std::pair<std::string, std::string>{"m1:::marketView",
                                                        "sync-livescores//m1:::marketView"},
                    std::pair<std::string, std::string>{"radar-1", "sync-livescores//radar-1"}));
}

}  // namespace
}  // namespace qv::live
