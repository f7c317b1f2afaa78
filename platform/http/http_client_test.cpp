/*
 * Runs the real libcurl client against a scripted HTTPS peer, then checks the text and URL helpers
 * without a network. One peer serves the whole suite; before each test the fixture points the
 * client's test settings at it and notes how many requests it has logged. Tests can so check both
 * ends: the response that `send` returns and, through `received()`, what actually reached the
 * peer.
 */
#include "platform/http/http_client.h"

#include "tests/fakes/https/fake_https_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace qv::http {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::HasSubstr;


using fakes::route;

// One peer for the whole suite; its routes cover every case below.
class HttpClientTest : public ::testing::Test {
protected:
    // Starts the peer once. /to-b leads from one host name to the other, while the other redirects
    // stay on the host they came from.
    static void SetUpTestSuite() {
        Json routes = {
            {"/plain", route(200, "hello", {{"Set-Cookie", "a=1"}, {"X-Two", "x"}, {"Set-Cookie", "b=2"}})},
            {"/missing", route(404, "nope")},
            {"/stall-head", {{"status", 200}, {"body", "late"}, {"stall_ms", 3000}}},
            {"/stall-body", {{"status", 200}, {"body", "late"}, {"stall_body_ms", 3000}}},
            {"/big", {{"status", 200}, {"repeat", {{"byte", "z"}, {"count", 5000}}}}},
            {"/big-chunked", {{"status", 200}, {"chunked", true}, {"repeat", {{"byte", "z"}, {"count", 5000}}}}},
            {"/cut", {{"status", 200}, {"body", "part"}, {"cut_body", true}}},
            {"/to-b", route(302, "", {{"Location", "https://b.qv.test/landing"}})},
            {"/see-other", route(303, "", {{"Location", "/landing"}})},
            {"/temporary", route(307, "", {{"Location", "/landing"}})},
            {"/loop", route(302, "", {{"Location", "/loop"}})},
            {"/landing", route(200, "landed")},
        };
        // The request and time limits are given for the one peer that all tests share, so they
        // have to cover the suite as a whole.
        auto peer = fakes::FakeHttpsPeer::start({{"routes", routes}}, {"a.qv.test", "b.qv.test"},
                                                {.max_requests = 200, .max_seconds = 60});
        // A failed assertion leaves this function with `peer_` still null; `SetUp` then fails each
        // test instead of using the null pointer.
        ASSERT_TRUE(peer.ok()) << peer.error();
        // The suite owns the peer through a raw static pointer from here until `TearDownTestSuite`
        // deletes it.
        peer_ = std::move(peer).value().release();
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(peer_, nullptr);
        test_seam::set_extra_ca_file(peer_->ca_file());
        // Both names lead to the same peer, so its one log shows both hops of a redirect between
        // hosts.
        test_seam::set_connect_to({peer_->connect_to("a.qv.test"), peer_->connect_to("b.qv.test")});
        seen_before_ = peer_->requests().size();
    }
    // The settings are global to the process and would otherwise carry over into later tests.
    void TearDown() override { test_seam::reset(); }

    // Requests the peer received during this test.
    std::vector<Json> received() const {
        // Drops the first `seen_before_` entries, which relies on the peer's log only growing.
        auto all = peer_->requests();
        return {all.begin() + static_cast<long>(seen_before_), all.end()};
    }

    // Uses shorter limits than the client's defaults, so a peer that does not answer fails a test
    // within 5 seconds.
    static HttpRequest get(std::string url) {
        HttpRequest r;
        r.url = std::move(url);
        r.connect_timeout = std::chrono::milliseconds(2000);
        r.total_timeout = std::chrono::milliseconds(5000);
        return r;
    }

    static fakes::FakeHttpsPeer* peer_;
    // The size of the log at the start of the test; a test with several cases can move it forward
    // for each one.
    std::size_t seen_before_ = 0;
    std::shared_ptr<HttpClient> client_ = make_http_client();
};
fakes::FakeHttpsPeer* HttpClientTest::peer_ = nullptr;

// PATCH with a body takes the custom-method branch of `send_hop`. The two Set-Cookie lines must
// come back as separate values, found by a name in different case.
TEST_F(HttpClientTest, sends_method_headers_and_body_exactly_as_built) {
    auto req = get("https://a.qv.test/plain?q=1");
    req.method = "PATCH";
    // The empty value checks the "Name;" form, since curl would drop a header written as a bare
    // "X-Empty:".
    req.headers = {{"X-Empty", ""}, {"X-Utf8", "caf\xc3\xa9"}, {"Authorization", "Bearer t"}};
    req.body = "{\"k\":1}";
    req.user_agent = "qv-test/1 (unit)";
    auto res = client_->send(req);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hello");
    EXPECT_FALSE(res->body_error);
    EXPECT_THAT(res->header_values("set-cookie"), ElementsAre("a=1", "b=2"));

    auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["method"], "PATCH");
    EXPECT_EQ(got[0]["path"], "/plain?q=1");
    EXPECT_EQ(got[0]["body"], "{\"k\":1}");
    EXPECT_THAT(fakes::recorded_header(got[0], "x-empty"), ElementsAre(""));
    EXPECT_THAT(fakes::recorded_header(got[0], "x-utf8"), ElementsAre("caf\xc3\xa9"));
    EXPECT_THAT(fakes::recorded_header(got[0], "user-agent"), ElementsAre("qv-test/1 (unit)"));
    // A body goes without any content type the caller did not set, and without Expect.
    EXPECT_THAT(fakes::recorded_header(got[0], "content-type"), IsEmpty());
    EXPECT_THAT(fakes::recorded_header(got[0], "expect"), IsEmpty());
}

// A Result error stands for a failed transport only; a 404 is an answer with its body.
TEST_F(HttpClientTest, error_statuses_are_responses) {
    auto res = client_->send(get("https://a.qv.test/missing"));
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "nope");
}

// The peer waits 3000 ms and the request only 300, so no head arrives and the outcome is an error
// without a response.
TEST_F(HttpClientTest, a_stall_before_the_head_is_a_transport_timeout) {
    auto req = get("https://a.qv.test/stall-head");
    req.total_timeout = std::chrono::milliseconds(300);
    auto res = client_->send(req);
    ASSERT_FALSE(res.ok());
    EXPECT_THAT(res.error(), HasSubstr("timed out"));
}

TEST_F(HttpClientTest, body_failures_keep_the_head) {
    // Only the stall waits out its time limit; it is long enough for the head to arrive on a
    // loaded machine, and the other cases end by themselves well inside theirs.
    using std::chrono::milliseconds;
    // /big and /big-chunked both send 5000 bytes against a cap of 4096. A chunked answer announces
    // no length, so only the running count in `on_body` can stop that one.
    struct Case {
        const char* path;
        const char* error_part;
        milliseconds limit;
    } cases[] = {
        {"/stall-body", "timed out", milliseconds(1500)},
        {"/big", "response body exceeds 4096 bytes", milliseconds(20000)},
        {"/big-chunked", "response body exceeds 4096 bytes", milliseconds(20000)},
        {"/cut", "", milliseconds(20000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto req = get(std::string("https://a.qv.test") + c.path);
        req.total_timeout = c.limit;
        req.max_body_bytes = 4096;
        auto res = client_->send(req);
        // This is the point of the test: each of these transfers fails, yet `send` succeeds
        // because the head was complete.
        ASSERT_TRUE(res.ok()) << res.error();
        EXPECT_EQ(res->status, 200);
        ASSERT_TRUE(res->body_error);
        EXPECT_THAT(*res->body_error, HasSubstr(c.error_part));
    }
}

TEST_F(HttpClientTest, redirects_are_not_followed_without_a_policy) {
    auto req = get("https://a.qv.test/to-b");
    req.headers = {{"Authorization", "Bearer secret"}};
    auto res = client_->send(req);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 302);
    // One logged request shows that the target was not contacted, so the Authorization header went
    // no further than the first host.
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(HttpClientTest, redirects_outside_the_check_are_not_followed) {
    auto req = get("https://a.qv.test/to-b");
    // The target is on b.qv.test and fails the prefix test. The slash at the end of the prefix
    // keeps longer host names that merely begin the same way from matching.
    req.follow_redirect_if = [](std::string_view url) { return url.starts_with("https://a.qv.test/"); };
    auto res = client_->send(req);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(HttpClientTest, followed_redirects_drop_credentials_and_keep_the_rest) {
    auto req = get("https://a.qv.test/to-b");
    req.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "qv_refresh=r"},
                   {"Proxy-Authorization", "Basic x"}, {"X-Keep", "k"}};
    req.follow_redirect_if = [](std::string_view) { return true; };
    auto res = client_->send(req);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "landed");
    EXPECT_EQ(res->url, "https://b.qv.test/landing");
    auto got = received();
    ASSERT_EQ(got.size(), 2u);
    // The first hop must still carry the credentials; otherwise their absence on the second would
    // prove nothing.
    EXPECT_THAT(fakes::recorded_header(got[0], "authorization"), ElementsAre("Bearer secret"));
    for (const char* h : {"authorization", "cookie", "proxy-authorization"}) {
        EXPECT_THAT(fakes::recorded_header(got[1], h), IsEmpty()) << h;
    }
    EXPECT_THAT(fakes::recorded_header(got[1], "x-keep"), ElementsAre("k"));
}

TEST_F(HttpClientTest, redirect_methods_follow_the_status) {
    // 303 and 302 turn the POST into a GET without a body, while 307 repeats method and body
    // unchanged.
    struct Case {
        const char* path;
        const char* method_after;
        const char* body_after;
    } cases[] = {{"/see-other", "GET", ""}, {"/to-b", "GET", ""}, {"/temporary", "POST", "{}"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Moves the starting point up for each case, so the count of two below means this case's
        // original request and its one redirect.
        seen_before_ = peer_->requests().size();
        auto req = get(std::string("https://a.qv.test") + c.path);
        req.method = "POST";
        req.body = "{}";
        req.headers = {{"Content-Type", "application/json"}};
        req.follow_redirect_if = [](std::string_view) { return true; };
        auto res = client_->send(req);
        ASSERT_TRUE(res.ok()) << res.error();
        auto got = received();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1]["method"], c.method_after);
        EXPECT_EQ(got[1]["body"], c.body_after);
    }
}

TEST_F(HttpClientTest, redirect_loops_end_with_an_error) {
    auto req = get("https://a.qv.test/loop");
    req.max_redirects = 3;
    req.follow_redirect_if = [](std::string_view) { return true; };
    auto res = client_->send(req);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), "too many redirects");
    // The first request and three followed redirects make four; the fourth redirect meets the
    // limit of 3 and is not sent.
    EXPECT_EQ(received().size(), 4u);
}

TEST_F(HttpClientTest, trust_and_scheme_are_enforced) {
    // Without the test CA the loopback peer is an unknown issuer.
    test_seam::set_extra_ca_file("");
    // An empty path counts as a setting, so the environment variable is not consulted. It also
    // gives another cache key, so the store that already holds the test CA is not reused.
    auto untrusted = client_->send(get("https://a.qv.test/plain"));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_THAT(untrusted.error(), HasSubstr("certificate"));
    // With the CA trusted again, the next failure can only come from the host name.
    test_seam::set_extra_ca_file(peer_->ca_file());

    // A name the certificate does not carry fails the host check.
    test_seam::set_connect_to({peer_->connect_to("other.test")});
    auto wrong_name = client_->send(get("https://other.test/plain"));
    ASSERT_FALSE(wrong_name.ok());

    // The request keeps the default `https_only`, so curl refuses the scheme before it connects.
    auto plain = client_->send(get("http://a.qv.test/plain"));
    ASSERT_FALSE(plain.ok());
    EXPECT_THAT(plain.error(), HasSubstr("http"));
    // The first two attempts end in the TLS handshake and the third before any connection, so no
    // request reaches the peer.
    EXPECT_TRUE(received().empty());
}

TEST_F(HttpClientTest, proxy_variables_are_used_only_when_asked) {
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    // Sent while the variables are set: it succeeds only if `Proxy::none` really keeps curl from
    // reading them.
    auto direct = client_->send(get("https://a.qv.test/plain"));
    auto req = get("https://a.qv.test/plain");
    req.proxy = Proxy::from_environment;
    auto proxied = client_->send(req);
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    // The checks wait until the variables are unset, because a failed ASSERT returns at once and
    // would leave them set for later tests.
    ASSERT_TRUE(direct.ok()) << direct.error();
    EXPECT_FALSE(proxied.ok());  // nothing listens on the discard port
    EXPECT_EQ(received().size(), 1u);
}

TEST(HttpText, method_header_and_value_rules) {
    for (const char* ok : {"GET", "post", "M-SEARCH", "PURGE", "A!#$%&'*+.^_`|~9"}) {
        EXPECT_TRUE(is_method_token(ok)) << ok;
        EXPECT_TRUE(is_header_name(ok)) << ok;
    }
    // Each entry breaks the token rule in its own way: no characters, a space, a tab, a colon,
    // bytes above 127, parentheses.
    for (const char* bad : {"", "GET ", "G\tET", "GE:T", "G\xc3\xa9T", "(GET)"}) {
        EXPECT_FALSE(is_method_token(bad)) << bad;
    }
    EXPECT_TRUE(is_header_value(""));
    EXPECT_TRUE(is_header_value("a\tb c~"));
    EXPECT_TRUE(is_header_value("caf\xc3\xa9\xff"));
    EXPECT_FALSE(is_header_value("a\r\nX-Injected: 1"));
    // The explicit length keeps the zero byte in the string; built from the literal alone it would
    // end after "a" and pass.
    EXPECT_FALSE(is_header_value(std::string("a\0b", 3)));
    EXPECT_FALSE(is_header_value("a\x7f"));
    EXPECT_TRUE(is_credential_header("AUTHORIZATION"));
    EXPECT_FALSE(is_credential_header("x-qv-app"));
}

TEST(HttpText, bodies_become_text_as_browsers_decode_them) {
    // Expected texts from Python's bytes.decode("utf-8", "replace"), which replaces each maximal
    // invalid subpart with one U+FFFD.
    const std::string r = "\xef\xbf\xbd";
    // In E0 80 AF the second byte lies below A0, so the lead is replaced alone, and 80 and AF,
    // which cannot start a sequence, follow with one each: three in all. F0 9F 98 is merely cut
    // short, so its valid prefix gives a single one.
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xff", r},
        {"a\xc3", "a" + r},
        {"\xf0\x9f\x98", r},
        {"\xf0\x9fx", r + "x"},
        {"\xed\xa0\x80", r + r + r},          // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
        {"\xc0\xaf", r + r},                  // an overlong form
        {"\xe0\x80\xaf", r + r + r},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text_from_body(in), out);
}

TEST(HttpUrl, hosts_are_read_as_curl_connects) {
    // The cases cover lower-casing of scheme and host, user information kept out of the host, a
    // written port that equals the scheme's default, and a scheme that the client itself does not
    // send.
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;  // -1: none written
    } cases[] = {
        {"https://Live.Quorvellan.COM/x", "https", "live.quorvellan.com", -1},
        {"HTTPS://a.b:8443/", "https", "a.b", 8443},
        {"https://user:pw@a.b/", "https", "a.b", -1},
        {"http://127.0.0.1:80/", "http", "127.0.0.1", 80},
        {"wss://a.b/", "wss", "a.b", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto p = parse_url(c.url);
        ASSERT_TRUE(p.ok()) << p.error();
        EXPECT_EQ(p->scheme, c.scheme);
        EXPECT_EQ(p->host, c.host);
        // Maps a missing port to -1, so "none written" can be told from any real port number.
        EXPECT_EQ(p->port ? int(*p->port) : -1, c.port);
    }
    // A host that cannot be put into ASCII form is refused rather than compared in another form
    // than the one curl would connect to.
    auto idn = parse_url("https://b\xc3\xbc\x63her.de/");
    // Whether this parses depends on curl's support for international names, so a refusal is
    // accepted too; a success must give exactly the punycode form.
    if (idn.ok()) {
        EXPECT_EQ(idn->host, "xn--bcher-kva.de");
    }
    // Neither a relative reference nor text without a host may yield parts that a caller could go
    // on to compare.
    for (const char* bad : {"", "not a url", "https://", "/relative", "https://a b/"}) {
        EXPECT_FALSE(parse_url(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace qv::http
