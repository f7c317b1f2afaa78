/*
 * Checks the crash client without a network, and the recognition of the crash-dump server's
 * argument. Options are built from a map in place of the real environment, and a fake HTTP client
 * behind the real transport records the requests. The envelope test therefore covers the whole
 * path from the breadcrumbs and a fatal exception to the posted body, which it splits and parses
 * again.
 */
#include "platform/crash/crash_client.h"
#include "platform/crash/crash_dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace qv::crash {
namespace {

// Has neither port nor path, so the expected envelope URL goes straight from the host to
// "/api/42/".
const std::string kDsn = "https://0123456789abcdef0123456789abcdef@ingest.qv.test/42";

EnvLookup env_of(std::map<std::string, std::string> vars) {
    // Captures the map by value, so the lookup stays valid after env_of has returned.
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The rows cover precedence and exact matching: upper-case proxy names win, an HTTP proxy alone
// also serves https, and only the exact text "false" turns verify_tls off. SENTRY_RELEASE is set
// in one row to show that it has no effect on the release.
TEST(CrashClientOptions, FollowTheEnvironmentVariables) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string environment;
        std::optional<std::string> http_proxy, https_proxy;
        bool verify;
    } cases[] = {
        {{}, "production", std::nullopt, std::nullopt, true},
        {{{"SENTRY_ENVIRONMENT", "staging"}, {"SENTRY_RELEASE", "other@1"}}, "staging",
         std::nullopt, std::nullopt, true},
        {{{"http_proxy", "http://p:1"}}, "production", "http://p:1", "http://p:1", true},
        {{{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:1"}, {"https_proxy", "http://c:1"}},
         "production", "http://a:1", "http://c:1", true},
        {{{"HTTPS_PROXY", "http://d:1"}, {"https_proxy", "http://c:1"}}, "production",
         std::nullopt, "http://d:1", true},
        {{{"SSL_VERIFY", "false"}}, "production", std::nullopt, std::nullopt, false},
        {{{"SSL_VERIFY", "FALSE"}}, "production", std::nullopt, std::nullopt, true},
        {{{"SSL_VERIFY", "0"}}, "production", std::nullopt, std::nullopt, true},
        {{{"SSL_VERIFY", "true"}}, "production", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto o = crash_client_options(kDsn, nullptr, env_of(c.env));
        EXPECT_EQ(o.dsn, kDsn);
        EXPECT_EQ(o.release, "quorvellan-polymarket@2.0.51");
        EXPECT_EQ(o.server_name, "desktop");
        EXPECT_EQ(o.max_breadcrumbs, 100u);
        EXPECT_EQ(o.environment, c.environment);
        EXPECT_EQ(o.http_proxy, c.http_proxy);
        EXPECT_EQ(o.https_proxy, c.https_proxy);
        EXPECT_EQ(o.verify_tls, c.verify);
    }
    // The environment's address is used only when the built-in one does not parse.
    auto env = env_of({{"SENTRY_DSN", "https://ffffffffffffffffffffffffffffffff@other.test/7"}});
    EXPECT_EQ(crash_client_options(kDsn, nullptr, env).dsn, kDsn);
    EXPECT_EQ(crash_client_options("not an address", nullptr, env).dsn,
              "https://ffffffffffffffffffffffffffffffff@other.test/7");
}

// The address comes from the QV_CRASH_DSN setting, so the outcome depends on how the build is
// configured.
TEST(CrashClientOptions, BuiltInAddressParses) { EXPECT_TRUE(parse_dsn(built_in_dsn())); }

TEST(Dsn, ParsesTheServiceAddressForm) {
    auto d = parse_dsn("https://0123456789abcdef0123456789abcdef@o1.ingest.qv.test:8443/sub/42");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->public_key, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(d->host, "o1.ingest.qv.test");
    EXPECT_EQ(d->port, 8443);
    EXPECT_EQ(d->envelope_url(), "https://o1.ingest.qv.test:8443/sub/api/42/envelope/");
    // In order, these fail on a missing scheme (twice), an unsupported scheme, a missing key, a
    // missing project, a project that is not a number, a port above 65535 and an empty host.
    for (const char* bad : {"", "ingest.qv.test/42", "ftp://k@h/1", "https://h/1", "https://k@h",
                            "https://k@h/abc", "https://k@h:99999/1", "https://k@/1"}) {
        EXPECT_FALSE(parse_dsn(bad)) << bad;
    }
}

// Records what the transport was asked to send.
struct FakeHttp : http::HttpClient {
    std::vector<http::HttpRequest> sent;
    // An error status still comes back as a successful exchange, so the refusal has to come from
    // the transport's own status check.
    std::uint16_t status = 200;
    Result<http::HttpResponse> send(const http::HttpRequest& r) override {
        sent.push_back(r);
        http::HttpResponse resp;
        resp.status = status;
        return resp;
    }
};

TEST(CrashClient, SendsOneEnvelopeThroughTheProxyOfItsScheme) {
    auto http = std::make_shared<FakeHttp>();
    auto options = crash_client_options(
        kDsn, nullptr, env_of({{"HTTP_PROXY", "http://plain:3128"}, {"HTTPS_PROXY", "http://tls:3128"}}));
    Client client(options, make_http_transport(http));
    // 150 crumbs against a cap of 100 drop numbers 0 to 49, which is why the first one in the
    // envelope is expected to be "crumb 50".
    for (int i = 0; i < 150; ++i) client.add_breadcrumb({{"message", "crumb " + std::to_string(i)}});
    EXPECT_EQ(client.breadcrumbs().size(), 100u);

    auto id = client.capture_fatal_exception("std::runtime_error", "boom");
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(http->sent.size(), 1u);
    const auto& req = http->sent[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.url, "https://ingest.qv.test/api/42/envelope/");
    // The address is https, so the proxy from HTTPS_PROXY is expected even though HTTP_PROXY is
    // set too.
    EXPECT_EQ(req.proxy_url, "http://tls:3128");
    EXPECT_THAT(req.headers, ::testing::Contains(http::Header{"Content-Type",
                                                              "application/x-sentry-envelope"}));

    std::vector<std::string> lines;
    std::string body = *req.body;
    // Each envelope line, the last included, ends with a line break, so find succeeds every time
    // and the loop stops exactly at the end of the body.
    for (std::size_t at = 0; at < body.size();) {
        auto nl = body.find('\n', at);
        lines.push_back(body.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 3u);
    Json header = Json::parse(lines[0]);
    Json item = Json::parse(lines[1]);
    Json event = Json::parse(lines[2]);
    EXPECT_EQ(header["event_id"], *id);
    EXPECT_EQ(item["type"], "event");
    // The announced length must equal the event line's size in bytes, without its line break.
    EXPECT_EQ(item["length"], lines[2].size());
    EXPECT_EQ(event["release"], "quorvellan-polymarket@2.0.51");
    EXPECT_EQ(event["server_name"], "desktop");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["breadcrumbs"]["values"].size(), 100u);
    EXPECT_EQ(event["breadcrumbs"]["values"][0]["message"], "crumb 50");

    // The client stays usable after a refusal; the failure reaches the caller as an error result.
    http->status = 429;
    EXPECT_FALSE(client.capture_event({{"message", "again"}}));
}

// A working transport is supplied on purpose, so that the missing address alone accounts for the
// disabled state. Nothing may reach the fake.
TEST(CrashClient, WithoutAnAddressItRunsDisabled) {
    auto http = std::make_shared<FakeHttp>();
    Client client(ClientOptions{}, make_http_transport(http));
    EXPECT_FALSE(client.enabled());
    client.add_breadcrumb({{"message", "dropped"}});
    EXPECT_TRUE(client.breadcrumbs().empty());
    EXPECT_FALSE(client.capture_event({{"message", "dropped"}}));
    EXPECT_TRUE(http->sent.empty());
}

// The match is on a prefix of a whole argument: extra text after it is accepted, while text before
// it or a missing last letter is not. The program name at index 0 counts as well.
TEST(CrashReporterServerArgument, IsAPrefixOfAnyArgument) {
    struct Case {
        std::vector<std::string> args;
        bool server;
    } cases[] = {
        {{"/bin/app"}, false},
        {{"/bin/app", "--crash-reporter-server"}, true},
        {{"/bin/app", "--crash-reporter-server=9", "/tmp/d"}, true},
        {{"--crash-reporter-serverX"}, true},
        {{"/bin/app", "x--crash-reporter-server"}, false},
        {{"/bin/app", "--crash-reporter-serve"}, false},
    };
    for (auto c : cases) {
        std::vector<char*> argv;
        // The pointers lead into the strings of c, which outlives argv within this pass of the
        // loop.
        for (auto& a : c.args) argv.push_back(a.data());
        EXPECT_EQ(is_crash_reporter_server(argv), c.server) << c.args.back();
    }
}

}  // namespace
}  // namespace qv::crash
