/*
 * Checks the stream connection from the outside against a scripted fake venue, and its pure pieces
 * (URL parsing, address order, the staggered race) with tables of inputs and expected results. A
 * script tells the venue how to treat its connections; the test then connects, reads what arrives,
 * and compares the venue's own records of accepts, requests and messages. Trust roots, the
 * resolver override and the IPv4 preference are process-wide, so the fixture resets them around
 * its tests. Cases that depend on time run on a virtual clock that moves only when the test
 * advances it.
 */
#include "src/stream/connection.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <set>

#include "src/stream/test_util.h"
#include "tests/fakes/venue/fake_venue.h"

namespace qv::stream {
namespace {

using fakes::FakeVenue;
using testing::eventually;
using testing::run_task;
using Kind = Incoming::Kind;

class StreamConnectionTest : public ::testing::Test {
  protected:
    // The IPv4 preference is sticky once set, so without this reset a failure over IPv6 in one
    // test would change the address order in later ones. The fake CA is added here so that venues
    // with TLS can be verified.
    void SetUp() override {
        stream::testing::set_extra_trust_roots(FakeVenue::ca_pem());
        stream::testing::set_resolver_override({});
        stream::testing::reset_prefer_ipv4();
    }
    void TearDown() override {
        stream::testing::set_extra_trust_roots({});
        stream::testing::set_resolver_override({});
        stream::testing::reset_prefer_ipv4();
    }
    // Returns null after recording the failure, because a fatal gtest assertion can't be used in a
    // function that returns a value. Callers check the pointer before using it.
    static std::unique_ptr<FakeVenue> venue(Json script) {
        auto v = FakeVenue::start(script);
        if (!v) ADD_FAILURE() << v.error();
        return v ? std::move(*v) : nullptr;
    }
    static Result<ConnectedStream> connect(std::string url) {
        return run_task(connect_stream_socket(std::move(url)));
    }
    // Blocks until n items have arrived or the channel ends, so the result can be shorter than n
    // and callers check its size before indexing. The coroutine lambda takes parameters instead of
    // captures, since captures live in the lambda object and not in the coroutine frame.
    static std::vector<Incoming> read_n(StreamConnection& c, std::size_t n) {
        return run_task(
            [](StreamConnection& c, std::size_t n) -> async::Task<std::vector<Incoming>> {
                std::vector<Incoming> out;
                while (out.size() < n) {
                    auto m = co_await c.incoming().recv();
                    if (!m) break;
                    out.push_back(std::move(*m));
                }
                co_return out;
            }(c, n));
    }
};

TEST_F(StreamConnectionTest, SendsExactlyTheFiveHeadersWithAFreshKey) {
    auto v = venue({{"connections", {{{"steps", {{{"wait_messages", 1}}}}}}}});
    ASSERT_TRUE(v);
    // Connects twice with the same URL, so that the two requests can differ in nothing but the
    // key.
    for (int i = 0; i < 2; ++i) {
        auto c = connect(v->url("/ws/market?x=1&y=2"));
        ASSERT_TRUE(c) << c.error();
        EXPECT_EQ(c->answer.status_line, "HTTP/1.1 101 Switching Protocols");
    }
    auto reqs = v->records("request");
    ASSERT_EQ(reqs.size(), 2u);
    std::vector<std::string> keys;
    for (auto& r : reqs) {
        EXPECT_EQ(r["line"], "GET /ws/market?x=1&y=2 HTTP/1.1");
        // The headers are compared by index, so their order and the spelling of their names are
        // fixed as well as their values.
        auto h = r["headers"];
        ASSERT_EQ(h.size(), 5u) << h.dump();
        EXPECT_EQ(h[0], Json({"Host", "127.0.0.1:" + std::to_string(v->port())}));
        EXPECT_EQ(h[1], Json({"Connection", "Upgrade"}));
        EXPECT_EQ(h[2], Json({"Upgrade", "websocket"}));
        EXPECT_EQ(h[3], Json({"Sec-WebSocket-Version", "13"}));
        EXPECT_EQ(h[4][0], "Sec-WebSocket-Key");
        std::string key = h[4][1];
        // Sixteen random bytes encode to 24 base64 characters ending in two padding signs.
        // EVP_DecodeBlock counts the padding as output bytes, hence 24 / 4 * 3 = 18 where the key
        // itself has 16.
        unsigned char raw[32];
        EXPECT_EQ(key.size(), 24u);
        EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(key.data()), 24),
                  18);  // 16 + padding
        keys.push_back(key);
    }
    EXPECT_NE(keys[0], keys[1]);
}

TEST_F(StreamConnectionTest, UrlParsing) {
    struct Row {
        const char* url;
        const char* error;  // null: parses
        const char* host_header = "";
        const char* target = "";
        int port = 0;
    };
    const Row rows[] = {
        {"wss://ws.example.com/ws/market", nullptr, "ws.example.com", "/ws/market", 443},
        {"wss://ws.example.com:8443/a?b=1#frag", nullptr, "ws.example.com:8443", "/a?b=1", 8443},
        {"ws://user:pw@[::1]:9/", nullptr, "[::1]:9", "/", 9},
        {"ws://h?q", nullptr, "h", "/?q", 80},
        {"wss://", "URL error: No host name in the URL"},
        {"wss://user@/x", "URL error: URL contains empty host name"},
        {"https://example.com/", "URL error: URL scheme not supported"},
        {"wss://bad host/", "HTTP format error: invalid uri character"},
        {"not a url", "HTTP format error: invalid uri character"},
        {"nourl", "HTTP format error: invalid format"},
        {"wss://h:99999/", "HTTP format error: invalid port"},
    };
    for (const auto& r : rows) {
        auto u = parse_stream_url(r.url);
        if (r.error) {
            ASSERT_FALSE(u) << r.url;
            EXPECT_EQ(u.error(), r.error) << r.url;
            // The connect reports the same text before any lookup.
            auto c = connect(r.url);
            ASSERT_FALSE(c);
            EXPECT_EQ(c.error(), r.error);
        } else {
            ASSERT_TRUE(u) << r.url << ": " << u.error();
            EXPECT_EQ(u->host_header, r.host_header);
            EXPECT_EQ(u->target, r.target);
            EXPECT_EQ(u->port, r.port);
        }
    }
    // The name used for the lookup loses the brackets, while the host header in the table above
    // keeps them.
    EXPECT_EQ(parse_stream_url("ws://[::1]:9/")->host, "::1");
}

TEST_F(StreamConnectionTest, FailuresGiveTheirErrorTexts) {
    struct Row {
        const char* name;
        Json script;
        const char* prefix;
        const char* contains = "";
    };
    // Rows without a contains text give their wording in the prefix. The last four TLS rows pin
    // only the "IO error: " prefix and a fragment of the TLS library's reason, as the text around
    // that fragment isn't part of the check.
    const Row rows[] = {
        {"403",
         {{"connections", {{{"mode", "status"}, {"status", 403}}}}},
         "HTTP error: 403 Forbidden"},
        {"bad accept",
         {{"connections", {{{"mode", "bad_accept"}}}}},
         "WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header"},
        {"close during tls",
         {{"tls", true}, {"connections", {{{"mode", "close_tls"}}}}},
         "IO error: tls handshake eof"},
        {"tls 1.1 only", {{"tls", true}, {"profile", "tls11"}}, "IO error: ", "protocol version"},
        {"cbc only", {{"tls", true}, {"profile", "cbc"}}, "IO error: ", "handshake failure"},
        {"unknown ca",
         {{"tls", true}, {"cert", "unknown"}},
         "IO error: ",
         "certificate verify failed"},
        {"wrong host name",
         {{"tls", true}, {"cert", "wronghost"}},
         "IO error: ",
         "certificate verify failed"},
    };
    for (const auto& r : rows) {
        auto v = venue(r.script);
        ASSERT_TRUE(v) << r.name;
        auto c = connect(v->url());
        ASSERT_FALSE(c) << r.name;
        // rfind with position 0 can match only at the start, which makes it a prefix test. An
        // empty contains string is found in any text, so the next check passes for rows that leave
        // it out.
        EXPECT_EQ(c.error().rfind(r.prefix, 0), 0u) << r.name << ": " << c.error();
        EXPECT_NE(c.error().find(r.contains), std::string::npos) << r.name << ": " << c.error();
    }
    // A port nobody listens on.
    auto v = venue({});
    // The venue is started just to obtain a port number and is destroyed before the connect, so
    // the port is one that was free a moment ago. The URL has to be built first because it asks
    // the venue for the port.
    std::string url = "ws://127.0.0.1:" + std::to_string(v->port()) + "/";
    v.reset();
    auto c = connect(url);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "IO error: Connection refused");
}

// The embedded roots are exactly the Mozilla roots Debian keeps in their own folder: never the
// system bundle, which also holds the CAs a machine adds locally. The folder's side is read by
// Python's own PEM decoder.
TEST(StreamTrust, BuiltInRootsAreTheMozillaFolderByFingerprint) {
    // Sets drop duplicates, so the later comparison with builtin_root_count also fails if a root
    // is embedded twice or a block can't be decoded.
    std::set<std::string> embedded;
    std::string_view pem = builtin_roots_pem();
    // The BIO reads the text in place without copying it, so the view must stay valid until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // Each certificate returned belongs to the loop, which frees it. The read that finds no
    // further block returns null and leaves an error in OpenSSL's thread queue; ERR_clear_error
    // removes it so that later TLS calls on this thread don't see it.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        X509_digest(cert, EVP_sha256(), md, &len);
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (unsigned i = 0; i < len; ++i) {
            // High digit first and in lower case, matching Python's hexdigest: byte 0x0f becomes
            // "0f".
            hex.push_back(digits[md[i] >> 4]);
            hex.push_back(digits[md[i] & 15]);
        }
        embedded.insert(hex);
        X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();
    EXPECT_EQ(embedded.size(), builtin_root_count());

    // The script uses double quotes throughout because the shell receives it inside single quotes.
    // It hashes the DER form, the same bytes X509_digest covers, so the two sets of fingerprints
    // can be compared directly.
    std::string cmd =
        "python3 -c 'import glob, hashlib, ssl, sys\n"
        "for f in sorted(glob.glob(sys.argv[1] + \"/*.crt\")):\n"
        "    print(hashlib.sha256(ssl.PEM_cert_to_DER_cert(open(f).read())).hexdigest())' "
        "'" QV_CA_ROOTS_DIR "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> folder;
    // A line holds 64 hex digits and a newline, so it fits in one read and is never split into two
    // entries.
    char line[128];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && l.back() == '\n') l.pop_back();
        folder.insert(l);
    }
    // pclose gives the exit status, so a missing interpreter or a Python exception fails here. A
    // pattern that matches no file still exits with 0, which is what the minimum of 100 below
    // catches.
    ASSERT_EQ(::pclose(p), 0);
    ASSERT_GE(folder.size(), 100u);
    EXPECT_EQ(embedded, folder);
}

TEST_F(StreamConnectionTest, TrustsTheBuiltInRootsAndTheTestCaOnly) {
    EXPECT_GT(builtin_root_count(), 100u);
    auto v = venue({{"tls", true},
                    {"connections", {{{"steps", {{{"wait_messages", 1}}, {{"send", "ok"}}}}}}}});
    ASSERT_TRUE(v);
    auto c = connect(v->url());
    ASSERT_TRUE(c) << c.error();
    // The venue's script waits for one message before it answers, so the send must come before the
    // read or both sides would wait for each other.
    ASSERT_TRUE(run_task(c->connection->send_text("hello")));
    auto in = read_n(*c->connection, 1);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].data, "ok");
    auto tls = v->records("tls");
    ASSERT_EQ(tls.size(), 1u);
    EXPECT_EQ(tls[0]["protocol"], "TLSv1.3");
    EXPECT_EQ(v->records("request")[0]["headers"][0],
              Json({"Host", "localhost:" + std::to_string(v->port())}));
    // Without the test CA the same peer is refused.
    stream::testing::set_extra_trust_roots({});
    auto refused = connect(v->url());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("certificate verify failed"), std::string::npos)
        << refused.error();
}

TEST_F(StreamConnectionTest, StalledPeersHitTheDeadline) {
    for (Json script : {Json{{"connections", {{{"mode", "stall_tcp"}}}}},
                        Json{{"tls", true}, {"connections", {{{"mode", "stall_tls"}}}}},
                        Json{{"connections", {{{"mode", "stall_ws"}}}}}}) {
        auto v = venue(script);
        ASSERT_TRUE(v);
        async::VirtualClock clock;
        auto out = std::make_shared<std::optional<Result<ConnectedStream>>>();
        // The result goes through a shared pointer held by both the test and the task. The clock
        // is passed by reference, so it has to outlive the connect.
        auto h = async::Runtime::instance().spawn(
            [](std::string url, async::Clock& c, decltype(out) o) -> async::Task<void> {
                o->emplace(co_await connect_stream_socket(url, c));
            }(v->url(), clock, out));
        // Picks the venue record that proves the peer reached the point where it stalls: "tls" for
        // the TLS script, "request" for the unanswered handshake, "accept" for the bare TCP case.
        std::string stage = script.contains("tls")                           ? "tls"
                            : script["connections"][0]["mode"] == "stall_ws" ? "request"
                                                                             : "accept";
        ASSERT_TRUE(v->wait_count(stage, 1)) << script.dump();
        // The deadline must be registered before time moves. A sleeper added after the advance
        // would count its 30 s from the later instant and miss the end checked below.
        ASSERT_TRUE(eventually([&] { return clock.sleepers() >= 1; }));
        // At 29 s the connect must still be pending, checked with a short wait in real time; one
        // more second reaches exactly 30 s and must end it.
        clock.advance(std::chrono::seconds(29));
        EXPECT_FALSE(h.wait_blocking(std::chrono::milliseconds(50)));
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(h.wait_blocking(std::chrono::seconds(5)));
        ASSERT_FALSE(**out);
        EXPECT_EQ((*out)->error(), "IO error: connect did not complete within 30s");
        EXPECT_TRUE(v->wait_count("tcp_closed", 1)) << "the abandoned socket is closed";
    }
}

TEST_F(StreamConnectionTest, DeliversMessagesInOrderAndEnforcesSizeLimits) {
    // The first step holds the venue back until the client's "go" arrives. The three fragments
    // form one message, so these steps yield five items and not seven.
    Json steps = {{{"wait_messages", 1}},
                  {{"send", "t1"}},
                  {{"send_binary_hex", "c3a9"}},
                  {{"send_fragments", {"ab", "cd", "ef"}}},
                  {{"ping", "pp"}},
                  {{"close", {{"code", 1000}, {"reason", "bye"}}}}};
    auto v = venue({{"connections", {{{"steps", steps}}}}});
    ASSERT_TRUE(v);
    auto c = connect(v->url());
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(run_task(c->connection->send_text("go")));
    auto in = read_n(*c->connection, 5);
    ASSERT_EQ(in.size(), 5u);
    EXPECT_EQ(in[0].kind, Kind::Text);
    EXPECT_EQ(in[0].data, "t1");
    EXPECT_EQ(in[1].kind, Kind::Binary);
    // The payload is the two raw bytes c3 a9, not the hex text of the script.
    EXPECT_EQ(in[1].data, "\xc3\xa9");
    EXPECT_EQ(in[2].data, "abcdef");
    EXPECT_EQ(in[3].kind, Kind::Ping);
    EXPECT_EQ(in[3].data, "pp");
    EXPECT_EQ(in[4].kind, Kind::PeerClose);
    EXPECT_EQ(in[4].data, "CloseFrame { code: 1000, reason: \"bye\" }");
    EXPECT_EQ(v->records("message")[0]["data"], "go");

    // A peer that drops the connection without a close frame.
    auto dropping = venue({{"connections", {{{"steps", {{{"send", "last"}}, {{"drop", true}}}}}}}});
    auto dc = connect(dropping->url());
    ASSERT_TRUE(dc) << dc.error();
    auto dropped = read_n(*dc->connection, 2);
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].data, "last");
    EXPECT_EQ(dropped[1].kind, Kind::Error);
    // Depending on how the drop shows up on the socket, the reader sees either an end of stream or
    // a socket error, so both texts are accepted. The message sent before the drop must still come
    // first.
    EXPECT_TRUE(dropped[1].data ==
                    "WebSocket protocol error: Connection reset without closing handshake" ||
                dropped[1].data.rfind("IO error: ", 0) == 0)
        << dropped[1].data;

    struct Limit {
        Json big;
        std::string error;
    };
    // The first case is one frame of 17 MiB (17825792 bytes) against the 16 MiB frame limit. The
    // second stays within that limit with 8 MiB fragments: eight of them add up to exactly 64 MiB,
    // which is still allowed, and the ninth brings the total to 72 MiB, the 75497472 in the error.
    for (const auto& l : {Limit{{{"bytes", 17 << 20}},
                                "Space limit exceeded: Message too long: 17825792 > 16777216"},
                          Limit{{{"bytes", 72 << 20}, {"fragment", 8 << 20}},
                                "Space limit exceeded: Message too long: 75497472 > 67108864"}}) {
        auto big = venue({{"connections", {{{"steps", {{{"send_big", l.big}}}}}}}});
        auto bc = connect(big->url());
        ASSERT_TRUE(bc) << bc.error();
        auto got = read_n(*bc->connection, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, Kind::Error);
        EXPECT_EQ(got[0].data, l.error);
    }
}

TEST(StreamAddresses, OrderAndDuplicates) {
    auto a = [](bool v6, int n) {
        return SocketAddress{v6, v6 ? "::" + std::to_string(n) : "10.0.0." + std::to_string(n),
                             443};
    };
    struct Row {
        std::vector<SocketAddress> in;
        bool prefer_ipv4;
        std::vector<SocketAddress> out;
    };
    // In the third row the single IPv4 address goes second and the remaining IPv6 ones follow in
    // their order. The fourth prefers IPv4 but has none, so nothing moves. The fifth keeps the
    // first of three equal addresses.
    const Row rows[] = {
        {{a(1, 1), a(0, 1), a(1, 2), a(0, 2)}, false, {a(1, 1), a(0, 1), a(1, 2), a(0, 2)}},
        {{a(1, 1), a(0, 1), a(1, 2), a(0, 2)}, true, {a(0, 1), a(1, 1), a(0, 2), a(1, 2)}},
        {{a(1, 1), a(1, 2), a(1, 3), a(0, 1)}, false, {a(1, 1), a(0, 1), a(1, 2), a(1, 3)}},
        {{a(1, 1), a(1, 2)}, true, {a(1, 1), a(1, 2)}},
        {{a(0, 1), a(0, 1), a(1, 1), a(0, 1)}, false, {a(0, 1), a(1, 1)}},
        {{}, false, {}},
    };
    for (const auto& r : rows) EXPECT_EQ(order_stream_addresses(r.in, r.prefer_ipv4), r.out);
}

// The race on virtual time: each fake attempt says when it settles and how.
TEST(StreamRace, StaggersBy250msAndWinsWithTheFirstSuccess) {
    struct Plan {
        std::optional<std::chrono::milliseconds> after;  // none: never answers
        bool ok;
    };
    struct Row {
        const char* name;
        std::vector<Plan> plans;
        std::optional<std::size_t> winner;
        std::vector<long> start_ms;  // when each attempt started
        std::string error;
    };
    using ms = std::chrono::milliseconds;
    // In the third row attempt 1 starts at 250 ms and fails at 350, which starts attempt 2 at
    // once; that one fails at 351. Attempt 0 fails last, at 400, so the error is "e0" although
    // attempt 2 was the last to start. In the fourth, the second attempt starts at 250 but the
    // first still wins at 300.
    const Row rows[] = {
        {"silent first, second accepts", {{std::nullopt, false}, {ms(10), true}}, 1, {0, 250}},
        {"first refused at once", {{ms(0), false}, {ms(5), true}}, 1, {0, 0}},
        {"all refuse: last error",
         {{ms(400), false}, {ms(100), false}, {ms(1), false}},
         std::nullopt,
         {0, 250, 350},
         "e0"},
        {"slow first still wins", {{ms(300), true}, {std::nullopt, false}}, 0, {0, 250}},
    };
    for (const auto& r : rows) {
        async::VirtualClock clock;
        auto t0 = clock.now();
        // Minus one marks an attempt that never started, which a plain 0 would confuse with a
        // start at time zero.
        auto starts = std::make_shared<std::vector<long>>(r.plans.size(), -1);
        std::function<async::Task<Result<std::size_t>>(std::size_t)> attempt =
            [&clock, t0, starts,
             plans = r.plans](std::size_t i) -> async::Task<Result<std::size_t>> {
            // The inner lambda has no captures and receives its plan by value, so the coroutine
            // doesn't depend on the outer lambda's copy of the plans.
            return [](async::Clock& c, async::SteadyTime t0, std::shared_ptr<std::vector<long>> s,
                      Plan p, std::size_t i) -> async::Task<Result<std::size_t>> {
                (*s)[i] = static_cast<long>(std::chrono::duration_cast<ms>(c.now() - t0).count());
                // An hour lies far beyond the end of these races, so a silent attempt is still in
                // this sleep when the winner cancels it.
                if (!p.after) co_await c.sleep_for(std::chrono::hours(1));
                co_await c.sleep_for(*p.after);
                if (!p.ok) co_return make_error("e" + std::to_string(i));
                co_return i;
            }(clock, t0, starts, plans[i], i);
        };
        auto out = std::make_shared<std::optional<Result<std::size_t>>>();
        auto h = async::Runtime::instance().spawn([](std::size_t n, decltype(attempt) fn,
                                                     async::Clock& c,
                                                     decltype(out) o) -> async::Task<void> {
            o->emplace(co_await race_attempts<std::size_t>(n, fn, c));
        }(r.plans.size(), attempt, clock, out));
        // Step virtual time one sleeper at a time until the race ends. Before each step the
        // runtime's threads must have settled (the same sleepers and deadline for a while), or a
        // sleeper registered late would be timed from a later instant.
        auto settle = [&] {
            eventually([&] { return h.done() || clock.sleepers() > 0; }, std::chrono::seconds(2));
            auto seen = std::make_pair(clock.sleepers(), clock.next_deadline());
            // Needs three equal samples in a row, 10 ms apart, and gives up after 200 rounds. The
            // next deadline is compared too, because one sleeper can replace another without
            // changing their number.
            for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 200 && !h.done(); ++rounds) {
                std::this_thread::sleep_for(ms(10));
                auto now_seen = std::make_pair(clock.sleepers(), clock.next_deadline());
                quiet = now_seen == seen ? quiet + 1 : 0;
                seen = now_seen;
            }
        };
        // For the third row the clock stops at 250, 350, 351 and 400 ms. The bound of 100 steps
        // turns a race that never ends into a failed wait below instead of an endless loop.
        for (int guard = 0; guard < 100 && !h.done(); ++guard) {
            settle();
            if (!h.done()) clock.advance_to_next();
        }
        ASSERT_TRUE(h.wait_blocking(std::chrono::seconds(2))) << r.name;
        if (r.winner) {
            ASSERT_TRUE(**out) << r.name;
            // The three dereferences go through the shared pointer, the optional and the Result to
            // the winning index.
            EXPECT_EQ(***out, *r.winner) << r.name;
        } else {
            ASSERT_FALSE(**out) << r.name;
            EXPECT_EQ((*out)->error(), r.error) << r.name;
        }
        for (std::size_t i = 0; i < r.start_ms.size(); ++i)
            EXPECT_EQ((*starts)[i], r.start_ms[i]) << r.name << " #" << i;
    }
}

TEST_F(StreamConnectionTest, FailureOverIpv6TeachesIpv4First) {
    auto v =
        venue({{"hosts", {"::1", "127.0.0.1"}},
               {"connections",
                {{{"mode", "status"}, {"status", 403}}, {{"steps", {{{"wait_messages", 1}}}}}}}});
    ASSERT_TRUE(v);
    // Gives the made-up host name both loopback addresses, IPv6 first, without a system lookup.
    // Both connects get the same answer, so a change in the order tried comes from the preference
    // alone.
    stream::testing::set_resolver_override([](const std::string&, std::uint16_t port) {
        return Result<std::vector<SocketAddress>>(
            std::vector<SocketAddress>{{true, "::1", port}, {false, "127.0.0.1", port}});
    });
    std::string url = "ws://venue.test:" + std::to_string(v->port()) + "/";
    EXPECT_FALSE(stream_prefer_ipv4());
    // The TCP connect over IPv6 succeeds and the 403 comes afterwards, so the whole connect fails
    // having reached an IPv6 peer, which is what sets the preference.
    auto first = connect(url);
    ASSERT_FALSE(first);
    EXPECT_TRUE(stream_prefer_ipv4());
    auto second = connect(url);
    ASSERT_TRUE(second) << second.error();
    auto accepts = v->records("accept");
    // Exactly two accepts show that neither connect also reached the venue over its other address.
    ASSERT_EQ(accepts.size(), 2u);
    EXPECT_EQ(accepts[0]["family"], "IPv6");
    EXPECT_EQ(accepts[1]["family"], "IPv4");
    EXPECT_EQ(v->records("request")[0]["headers"][0][1], "venue.test:" + std::to_string(v->port()));
}

}  // namespace
}  // namespace qv::stream
