/*
 * Checks request handling against a table of embedded fixture files, comparing what is served with
 * the same files read from the fixture folder on disk. The path rules are tested on their own
 * first, then whole requests. Nonces come from plain counters, which makes the values in a served
 * page predictable.
 */
#include "config/asset_server.h"

#include "config/test_util.h"

#include <gtest/gtest.h>

namespace qv::config {
// Declared outside the unnamed namespace, where it would get internal linkage and no longer refer
// to the table defined elsewhere.
extern const EmbeddedTable qv_fixture_files;
namespace {

Result<shell::Asset> serve(std::string_view uri) {
    static const EmbeddedFiles files(qv_fixture_files);
    // The count restarts at 100 for each call, so nonces repeat between calls; use a shared
    // counter, as the last test does, where they must differ.
    std::uint64_t n = 100;
    return serve_app_request(files, content_security_policy(), uri,
                             [&]() -> Result<std::uint64_t> { return n++; });
}

std::string header(const shell::Asset& a, std::string_view name) {
    for (const auto& [k, v] : a.headers) {
        if (k == name) return v;
    }
    // An absent header and an empty one look the same to callers.
    return "";
}

TEST(AssetServer, RequestPathRules) {
    struct Case {
        const char* uri;
        const char* path;
    } cases[] = {
        {"app://localhost", "index.html"},
        {"app://localhost/", "index.html"},
        {"app://localhost/radar", "radar"},
        {"app://localhost/radar-frame/", "radar-frame"},
        {"app://localhost/index.html?x=1#/market", "index.html"},
        {"app://localhost/assets/a%20b.css", "assets/a b.css"},
        {"app://localhost/%ff", "\xef\xbf\xbd"},
        {"app://localhost/%zz", "%zz"},
        {"app://otherhost/radar.html", "index.html"},
    };
    // The %ff row decodes to the lone byte FF and then to U+FFFD, while %zz is no escape and stays
    // as typed.
    for (const auto& c : cases) EXPECT_EQ(request_path(c.uri), c.path) << c.uri;
}

TEST(AssetServer, PathsFindTheirFileOrFallBackToTheMainPage) {
    auto index = test::read_file(std::string(QV_FIXTURE_DIST) + "/index.html");
    struct Case {
        const char* uri;
        const char* expect_body_from;  // fixture file whose bytes are served (HTML: its start)
        const char* type;
        // Follows the file served, not the name asked for: missing.js falls back to the main page
        // and so carries a policy.
        bool policy;
    } cases[] = {
        {"app://localhost/", "/index.html", "text/html", true},
        {"app://localhost/radar", "/radar.html", "text/html", true},
        {"app://localhost/radar-frame/", "/radar-frame.html", "text/html", true},
        {"app://localhost/index.html?q#f", "/index.html", "text/html", true},
        {"app://localhost/assets/missing.js", "/index.html", "text/javascript", true},
        {"app://localhost/assets/entry.js", "/assets/entry.js", "text/javascript", false},
        {"app://localhost/assets/a%20b.css", "/assets/a b.css", "text/css", false},
        {"app://localhost/assets/font.woff2", "/assets/font.woff2", "font/woff2", false},
        {"app://localhost/assets/click.wav", "/assets/click.wav", "audio/wav", false},
        {"app://localhost/icon.svg", "/icon.svg", "image/svg+xml", false},
    };
    for (const auto& c : cases) {
        auto a = serve(c.uri);
        ASSERT_TRUE(a.ok()) << c.uri;
        EXPECT_EQ(a->content_type, c.type) << c.uri;
        EXPECT_EQ(!header(*a, "Content-Security-Policy").empty(), c.policy) << c.uri;
        std::string source = test::read_file(std::string(QV_FIXTURE_DIST) + c.expect_body_from);
        if (!c.policy) EXPECT_EQ(a->body, source) << c.uri;
        else EXPECT_EQ(a->body.substr(0, 15), source.substr(0, 15)) << c.uri;
    }
}

TEST(AssetServer, TwoRequestsForOnePageCarryDifferentNonces) {
    static const EmbeddedFiles files(qv_fixture_files);
    // One counter serves both requests. Finding nonce 2 in the second page also shows that the
    // first request drew exactly one value.
    std::uint64_t n = 1;
    auto nonce = [&]() -> Result<std::uint64_t> { return n++; };
    auto a = serve_app_request(files, content_security_policy(), "app://localhost/radar.html", nonce);
    auto b = serve_app_request(files, content_security_policy(), "app://localhost/radar.html", nonce);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->body.find("nonce=\"1\""), std::string::npos);
    EXPECT_NE(b->body.find("nonce=\"2\""), std::string::npos);
    EXPECT_NE(header(*a, "Content-Security-Policy").find("'nonce-1'"), std::string::npos);
    EXPECT_NE(header(*b, "Content-Security-Policy").find("'nonce-2'"), std::string::npos);
}

}  // namespace
}  // namespace qv::config
