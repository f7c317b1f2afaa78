/*
 * Tests the account API request at three depths. The rule tests call the helpers directly or use a
 * client that records requests and a store in memory, so they need no network. The peer tests send
 * through the shared client to a fake HTTPS server and compare what it received with what the
 * caller and the store got. The last test runs the keychain store against a keychain in memory.
 * The peer is shared by its whole suite, so each of those tests counts only the requests that
 * arrived after its own starting mark.
 */
#include "src/keys/account/account_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/keychain/memory_store.h"
#include "src/keys/account/keychain_refresh_store.h"
#include "tests/fakes/https/fake_https_peer.h"

namespace qv::account {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A store in memory that records what the request did to it.
struct MemoryRefreshStore : RefreshCookieStore {
    std::optional<std::string> value;
    // The order of calls is kept as well as the value, so a test can tell a store that was left
    // alone from one that was read or rewritten.
    std::vector<std::string> ops;
    std::optional<std::string> load_refresh() override {
        ops.push_back("load");
        return value;
    }
    void store_refresh(std::string_view v) override {
        ops.push_back("store");
        value = std::string(v);
    }
    void clear_refresh() override {
        ops.push_back("clear");
        value.reset();
    }
};

// Records the request it was given and answers 200 without a network.
struct RecordingClient : http::HttpClient {
    // Holds copies. The request code wipes its own header values after send returns, and the
    // copies keep theirs.
    std::vector<http::HttpRequest> seen;
    Result<http::HttpResponse> send(const http::HttpRequest& r) override {
        seen.push_back(r);
        http::HttpResponse res;
        res.status = 200;
        return res;
    }
};

// Leaves the headers and body empty and the cookie flag off, so a test sets just what it is about.
AccountApiRequest get(std::string url) {
    AccountApiRequest r;
    r.method = "GET";
    r.url = std::move(url);
    return r;
}

TEST(AccountApiRules, allow_check_compares_the_base_without_letter_case) {
    const std::string base = ACCOUNT_API_BASE;
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {base, true},
        {base + "/", true},
        {"HTTPS://API.Quorvellan.COM/v1/traders/0xAb", true},
        {base + "x", false},
        {base + ".evil.net/", false},
        {base + "@evil.net/", false},
        {base + ":8443/", false},
        {"http://api.quorvellan.com/", false},
        {"https://api.quorvellan.co", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_account_api_url(c.url, base), c.allowed) << c.url;
    // A look-alike letter (the Kelvin sign) never stands for an ASCII one of the base.
    EXPECT_FALSE(is_account_api_url("https://\xE2\x84\xAA.test/", "https://k.test"));
}

TEST(AccountApiRules, methods_are_upper_cased_then_read_as_tokens) {
    const std::pair<const char*, const char*> ok[] = {
        {"post", "POST"},         {"Post", "POST"},        {"POST", "POST"},
        {"m-search", "M-SEARCH"}, {"po\xC5\xBFt", "POST"},  // long s upper-cases to S
        {"purge", "PURGE"},
    };
    for (const auto& [in, out] : ok)
        EXPECT_EQ(normalize_method(in), std::optional<std::string>(out)) << in;
    // The accented letter fails in the mapping, since its bytes are not in the table. The others
    // are plain ASCII and reach the token check, which refuses the empty text, spaces, line ends
    // and brackets.
    for (const char* bad : {"", "GET ", "G ET", "G\xC3\x89T", "GET\r\n", "(GET)"}) {
        EXPECT_EQ(normalize_method(bad), std::nullopt) << bad;
    }
}

TEST(AccountApiRules, refusals_come_before_any_request) {
    RecordingClient client;
    MemoryRefreshStore store;
    // The first 26 bytes equal the base apart from letter case, so the refusal rests on the "."
    // that follows them.
    auto foreign = get("https://API.quorvellan.com.evil.net/x");
    auto r = quorvellan_api_request(foreign, client, store);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "quorvellan_api_request: refused \u2014 url is not a Quorvellan affiliate "
              "host: https://API.quorvellan.com.evil.net/x");
    // The address is allowed here, so the call gets past the first check and fails on the trailing
    // space in the method. The error quotes the method as given, with its space.
    auto bad_method = get(std::string(ACCOUNT_API_BASE) + "/me");
    bad_method.method = "GET ";
    r = quorvellan_api_request(bad_method, client, store);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Invalid HTTP method: GET ");
    // Covers both calls above: neither the refused address nor the refused method reached the
    // client.
    EXPECT_TRUE(client.seen.empty());
}

TEST(AccountApiRules, headers_argument_must_map_names_to_strings) {
    // The braces build an object with one key, not an array, so this passes the object check and
    // goes on to the check of the value.
    auto ok = headers_from_json("quorvellan_api_request", Json{{"Accept", "x"}});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->size(), 1u);
    EXPECT_TRUE(headers_from_json("quorvellan_api_request", std::nullopt)->empty());
    auto bad = headers_from_json("quorvellan_api_request", Json{{"Accept", 1}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(),
              "invalid args `headers` for command `quorvellan_api_request`: expected a string, "
              "found a number 1");
}

TEST(AccountApiRules, each_address_gets_its_client) {
    AccountApiSettings settings = default_account_api_settings();
    // The base moves to the loopback address, otherwise the allow check would refuse both cases
    // before a profile is chosen.
    settings.base = "http://127.0.0.1:9";
    // Both addresses pass the allow check, which ignores letter case. The upper-case one then
    // misses the loopback prefix and gets the standard profile.
    struct Case {
        std::string url;
        bool loopback;
    } cases[] = {
        {"http://127.0.0.1:9/a", true},
        {"HTTP://127.0.0.1:9/a", false},  // the prefix is compared byte for byte
    };
    for (const auto& c : cases) {
        // A new client for each case keeps the count at one and the request at index 0.
        RecordingClient client;
        MemoryRefreshStore store;
        ASSERT_TRUE(quorvellan_api_request(get(c.url), client, store, settings).ok());
        ASSERT_EQ(client.seen.size(), 1u);
        const auto& sent = client.seen[0];
        EXPECT_EQ(sent.user_agent, c.loopback ? "quorvellan-polymarket/0.1.0 (account-api-loopback)"
                                              : "quorvellan-polymarket/0.1.0 (account-api)");
        EXPECT_EQ(sent.connect_timeout, std::chrono::seconds(c.loopback ? 4 : 8));
        EXPECT_EQ(sent.total_timeout, std::chrono::seconds(c.loopback ? 10 : 20));
        EXPECT_EQ(sent.schemes,
                  c.loopback ? http::Schemes::http_and_https : http::Schemes::https_only);
        EXPECT_EQ(sent.proxy, http::Proxy::none);
        EXPECT_TRUE(sent.proxy_url.empty());
    }
    // Covers the second loopback spelling. The base has to change with it, because the address
    // must still continue the base.
    RecordingClient client;
    MemoryRefreshStore store;
    ASSERT_TRUE(quorvellan_api_request(get("http://localhost:9/a"), client, store,
                                       AccountApiSettings{.base = "http://localhost:9",
                                                          .standard = settings.standard,
                                                          .loopback = settings.loopback})
                    .ok());
    // Ten seconds is the loopback limit and the standard one is 20, so this one value shows which
    // profile was used.
    EXPECT_EQ(client.seen.at(0).total_timeout, std::chrono::seconds(10));
}

using fakes::route;

// The account API on a loopback peer: its host name is routed there and its CA trusted.
class AccountApiPeerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The cookie route sends eight lines, of which five give a name. The line without "=", the
        // one without a name and the one with byte 0x7F are skipped. The other routes supply an
        // error status, a body cut short, a slow answer, a body of 5000 bytes, and one redirect
        // leaving the base and one staying under it.
        Json routes = {
            {"/echo", route(200, "{\"ok\":true}")},
            {"/cookies",
             route(200, "",
                   {{"Set-Cookie", "qv_refresh=new-value; Path=/auth; HttpOnly; Secure"},
                    {"Set-Cookie", "QV_REFRESH=caps"},
                    {"Set-Cookie", "no-equals-sign"},
                    {"Set-Cookie", " other = x ; Max-Age=5"},
                    {"Set-Cookie", "=nameless"},
                    {"Set-Cookie", "del=a\x7f"},
                    {"Set-Cookie", "dup=1"},
                    {"Set-Cookie", "dup=2"}})},
            {"/clear", route(200, "", {{"Set-Cookie", "qv_refresh=; Max-Age=0; Path=/"}})},
            {"/unauthorized", route(401, "{\"error\":\"expired\"}")},
            {"/cut",
             {{"status", 200},
              {"body", "par"},
              {"cut_body", true},
              {"headers", Json::array({Json::array({"Set-Cookie", "qv_refresh=kept"})})}}},
            {"/stall", {{"status", 200}, {"body", "late"}, {"stall_ms", 3000}}},
            {"/big", {{"status", 200}, {"repeat", {{"byte", "z"}, {"count", 5000}}}}},
            {"/out", route(302, "", {{"Location", "https://evil.test/x"}})},
            {"/in", route(302, "", {{"Location", "/echo"}})},
        };
        auto peer = fakes::FakeHttpsPeer::start({{"routes", routes}}, {"api.quorvellan.com"},
                                                {.max_requests = 100, .max_seconds = 60});
        ASSERT_TRUE(peer.ok()) << peer.error();
        // Ownership passes to the raw static pointer, so TearDownTestSuite has to delete it.
        peer_ = std::move(peer).value().release();
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        // The pointer is null when the peer did not start. The assertion ends the test here,
        // before the pointer is used below.
        ASSERT_NE(peer_, nullptr);
        http::test_seam::set_extra_ca_file(peer_->ca_file());
        http::test_seam::set_connect_to({peer_->connect_to("api.quorvellan.com")});
        // The peer's record grows over the whole suite, so this mark separates a test's own
        // requests from earlier ones.
        seen_before_ = peer_->requests().size();
    }
    // The CA file and the host routing are set outside the fixture object, so they would otherwise
    // outlast the test.
    void TearDown() override { http::test_seam::reset(); }

    std::vector<Json> received() const {
        auto all = peer_->requests();
        return {all.begin() + static_cast<long>(seen_before_), all.end()};
    }
    // Uses the real shared client, so the request goes through actual TLS and HTTP, while the
    // cookie goes to this test's own store.
    CommandResult call(const AccountApiRequest& r,
                       const AccountApiSettings& s = default_account_api_settings()) {
        return quorvellan_api_request(r, affiliate_http_client(), store_, s);
    }
    static AccountApiRequest at(std::string path) {
        return get(std::string(ACCOUNT_API_BASE) + path);
    }

    static fakes::FakeHttpsPeer* peer_;
    std::size_t seen_before_ = 0;
    // GoogleTest builds a new fixture object for each test, so the value and the list of
    // operations start empty.
    MemoryRefreshStore store_;
};
fakes::FakeHttpsPeer* AccountApiPeerTest::peer_ = nullptr;

TEST_F(AccountApiPeerTest, forwards_allowed_headers_and_never_the_commands_own) {
    // A value is stored but the cookie flag stays off, so any cookie the peer saw would be a leak
    // from the store or from the page.
    store_.value = "stored-secret";
    auto r = at("/echo?x=1");
    r.method = "post";
    r.body = "{\"nickname\":\"n\"}";
    // The first three headers must pass, including one with bytes beyond ASCII. The next five use
    // reserved names in several letter cases. The last three have a space in the name, a line
    // break in the value and a NUL byte in the value; the length of 3 is given because a plain
    // literal would end at the NUL.
    r.headers = {{"Authorization", "Bearer page-token"},
                 {"Content-Type", "application/json"},
                 {"X-High", "caf\xC3\xA9"},
                 {"cookie", "qv_refresh=forged"},
                 {"COOKIE", "a=b"},
                 {"User-Agent", "forged/1"},
                 {"HOST", "evil.test"},
                 {"Content-Length", "1"},
                 {"Bad Name", "x"},
                 {"X-Split", "a\r\nX-Injected: 1"},
                 {"X-Nul", std::string("a\0b", 3)}};
    auto res = call(r);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(
        *res,
        (Json{{"status", 200}, {"body", "{\"ok\":true}"}, {"set_cookie_names", Json::array()}}));

    auto got = received();
    ASSERT_EQ(got.size(), 1u);
    const Json& q = got[0];
    EXPECT_EQ(q["method"], "POST");
    EXPECT_EQ(q["path"], "/echo?x=1");
    EXPECT_EQ(q["body"], "{\"nickname\":\"n\"}");
    EXPECT_THAT(fakes::recorded_header(q, "authorization"), ElementsAre("Bearer page-token"));
    EXPECT_THAT(fakes::recorded_header(q, "content-type"), ElementsAre("application/json"));
    EXPECT_THAT(fakes::recorded_header(q, "x-high"), ElementsAre("caf\xC3\xA9"));
    EXPECT_THAT(fakes::recorded_header(q, "user-agent"),
                ElementsAre("quorvellan-polymarket/0.1.0 (account-api)"));
    EXPECT_THAT(fakes::recorded_header(q, "host"), ElementsAre("api.quorvellan.com"));
    // The body is 16 bytes long, so the header was computed from it and the page's "1" was
    // dropped.
    EXPECT_THAT(fakes::recorded_header(q, "content-length"), ElementsAre("16"));
    // Without the flag the stored cookie stays home, and a page's own Cookie never passes.
    EXPECT_THAT(fakes::recorded_header(q, "cookie"), IsEmpty());
    for (const char* h : {"bad name", "x-split", "x-injected", "x-nul"}) {
        EXPECT_THAT(fakes::recorded_header(q, h), IsEmpty()) << h;
    }
    // With the flag off the store is not even read, and the answer has no Set-Cookie line that
    // would write to it.
    EXPECT_THAT(store_.ops, IsEmpty());
}

TEST_F(AccountApiPeerTest, carries_the_stored_refresh_cookie_only_when_usable) {
    // The last three cases all send no cookie, each for its own reason: an empty value, nothing
    // stored, and a line break that may not stand in a header. The request itself succeeds in all
    // four.
    struct Case {
        std::optional<std::string> stored;
        std::vector<std::string> cookie;
    } cases[] = {
        {"r-1.abc", {"qv_refresh=r-1.abc"}},
        {"", {}},
        {std::nullopt, {}},
        {"bad\nvalue", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<none>"));
        // Moves the mark forward for each case, since this one test sends four requests.
        seen_before_ = peer_->requests().size();
        store_.value = c.stored;
        auto r = at("/echo");
        r.include_refresh_cookie = true;
        ASSERT_TRUE(call(r).ok());
        auto got = received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(fakes::recorded_header(got[0], "cookie"), c.cookie);
    }
}

TEST_F(AccountApiPeerTest, lists_cookie_names_and_keeps_only_the_refresh_value) {
    store_.value = "old";
    auto res = call(at("/cookies"));
    ASSERT_TRUE(res.ok()) << res.error();
    // Names keep the order of the answer, and a repeated name is listed each time. "QV_REFRESH" is
    // listed like any other cookie.
    EXPECT_EQ((*res)["set_cookie_names"],
              (Json{"qv_refresh", "QV_REFRESH", "other", "dup", "dup"}));
    EXPECT_EQ(store_.value, "new-value");
    // A single write shows that the upper-case name was not taken for the refresh cookie, and that
    // nothing was loaded without the flag.
    EXPECT_THAT(store_.ops, ElementsAre("store"));

    // This route sends the refresh cookie with an empty value, which clears the store. The empty
    // value decides this; Max-Age is not read.
    res = call(at("/clear"));
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ((*res)["set_cookie_names"], Json{"qv_refresh"});
    EXPECT_EQ(store_.value, std::nullopt);
    EXPECT_THAT(store_.ops, ElementsAre("store", "clear"));
}

TEST_F(AccountApiPeerTest, error_statuses_are_answers) {
    // A 401 is a complete HTTP answer, so the result is ok and the caller reads the status from
    // it. Errors are kept for requests that were refused or lost.
    auto res = call(at("/unauthorized"));
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ((*res)["status"], 401);
    EXPECT_EQ((*res)["body"], "{\"error\":\"expired\"}");
}

TEST_F(AccountApiPeerTest, transport_and_body_failures_have_their_texts) {
    // Only the stall waits out a short time limit; the body failures keep the usual one, so a
    // loaded machine's slow handshake does not turn them into time-outs.
    AccountApiSettings small = default_account_api_settings();
    // The route sends 5000 bytes, which is over this limit of 4096 but far below the built-in 4
    // MiB.
    small.max_body_bytes = 4096;
    AccountApiSettings quick = small;
    // The peer is reached by its https address, so the standard profile applies and the loopback
    // one can stay as it is. The 400 ms limit runs out well before the 3000 ms stall ends.
    quick.standard.total_timeout = std::chrono::milliseconds(400);

    auto stalled = call(at("/stall"), quick);
    ASSERT_FALSE(stalled.ok());
    EXPECT_THAT(stalled.error(), StartsWith("HTTP request failed: "));
    EXPECT_THAT(stalled.error(), HasSubstr("timed out"));

    auto big = call(at("/big"), small);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), "Failed to read response body: response body exceeds 4096 bytes");

    // The cookie of an answer whose body is lost stays stored.
    auto cut = call(at("/cut"), small);
    ASSERT_FALSE(cut.ok());
    EXPECT_THAT(cut.error(), StartsWith("Failed to read response body: "));
    // The header arrived before the body broke off, and cookies are handled ahead of the body
    // error, so the value was stored although the call failed.
    EXPECT_EQ(store_.value, "kept");

    // Without the extra CA the peer's certificate does not verify. The failure comes from sending,
    // so it has the request prefix and not the body one.
    http::test_seam::set_extra_ca_file("");
    auto untrusted = call(at("/echo"));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_THAT(untrusted.error(), StartsWith("HTTP request failed: "));
}

TEST_F(AccountApiPeerTest, redirects_stay_under_the_base_and_drop_the_cookie) {
    store_.value = "secret";
    auto out = at("/out");
    out.include_refresh_cookie = true;
    auto res = call(out);
    ASSERT_TRUE(res.ok()) << res.error();
    // The target lies outside the base, so the redirect is not followed and the 302 itself becomes
    // the answer.
    EXPECT_EQ((*res)["status"], 302);
    EXPECT_EQ(received().size(), 1u);

    // The first half of the test left one request in the record, and the count of two below must
    // not include it.
    seen_before_ = peer_->requests().size();
    auto in = at("/in");
    in.include_refresh_cookie = true;
    in.headers = {{"Authorization", "Bearer page-token"}};
    res = call(in);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ((*res)["status"], 200);
    auto got = received();
    // One request for the redirect and one for its target, which lies under the base. The first
    // carries the cookie; the second has neither the cookie nor the page's Authorization.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_THAT(fakes::recorded_header(got[0], "cookie"), ElementsAre("qv_refresh=secret"));
    EXPECT_THAT(fakes::recorded_header(got[1], "cookie"), IsEmpty());
    EXPECT_THAT(fakes::recorded_header(got[1], "authorization"), IsEmpty());
}

TEST(KeychainRefreshStore, keeps_the_value_in_the_secrets_bundle) {
    auto keychain = std::make_shared<keychain::MemoryKeychain>();
    // The second argument runs each job at once on the calling thread, so a write is finished
    // before the next line looks into the keychain.
    keys::SecretsCache cache(keychain, [](std::function<void()> job) { job(); });
    auto store = make_refresh_cookie_store(cache);
    EXPECT_EQ(store->load_refresh(), std::nullopt);
    store->store_refresh("v1");
    EXPECT_EQ(store->load_refresh(), "v1");
    // Reads the keychain directly, past the cache, to show that the value was written out and in
    // what form.
    EXPECT_EQ(keychain->peek(keys::kKeychainService, keys::kSecretsAccount),
              "{\"refresh\":\"v1\"}");
    store->clear_refresh();
    EXPECT_EQ(store->load_refresh(), std::nullopt);
    // Clearing the last field removes the whole keychain entry and does not leave an empty object
    // behind.
    EXPECT_EQ(keychain->peek(keys::kKeychainService, keys::kSecretsAccount), std::nullopt);
    // A keychain that cannot be written loses the new value but never fails the caller.
    keychain->fail(keychain::MemoryKeychain::Op::Write, "locked");
    // Nothing is checked afterwards: the test passes here if the call returns without throwing.
    store->store_refresh("v2");
}

}  // namespace
}  // namespace qv::account
