/*
 * Checks the guards from the bottom up: first address splitting together with the app-page test,
 * then the two label tests, then the guards themselves against a fake host. The matrix test sets
 * the label, the page and the destroyed flag separately, so a row shows which of them caused a
 * refusal. The last test changes a window's address between calls to show that no earlier answer
 * is kept.
 */
#include "src/app/guards.h"

#include "src/app/test_support.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

using testing::AppFixture;

TEST(AppPageUrl, AcceptsOnlyTheMainPageUnderTheAppOrigins) {
    struct Case {
        const char* url;
        bool app_page;
    } cases[] = {
        {"app://localhost", true},
        {"app://localhost/", true},
        {"app://localhost/index.html", true},
        {"app://localhost/index.html#/market", true},
        {"app://localhost/index.html?x=1#/marketView", true},
        {"app://localhost/index.html/", true},
        {"app://other-host/index.html", true},
        {"APP://localhost/", true},
        {"app://localhost/index.htm", false},
        {"app://localhost/radar.html", false},
        {"app://localhost/index.html/x", false},
        {"app://localhost/Index.html", false},
        {"http://localhost/", true},
        {"http://localhost:1420/index.html", true},
        {"https://LOCALHOST:8443/#/market", true},
        {"http://127.0.0.1:5173/", true},
        {"http://127.0.0.1", true},
        {"http://localhost:1420/index.htm", false},
        {"http://localhost/radar.html", false},
        {"http://evil.example/", false},
        {"https://localhost.evil.example/", false},
        {"http://localhost@evil.example/", false},
        {"http://evil.example\\@localhost/", false},
        {"http://127.0.0.2/", false},
        {"file:///index.html", false},
        {"qvsound://localhost/", false},
        {"ftp://localhost/", false},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.url);
        // Every row here must split, even those that are not the app page; the assertion stops the
        // test before *url is used on a failed result.
        ASSERT_TRUE(url.ok()) << c.url << ": " << url.error();
        EXPECT_EQ(is_app_page_url(*url), c.app_page) << c.url;
    }
    // In order: no colon in the first two, a colon with nothing before it, a letter in the port,
    // an empty http host, and a space. These fail in parse_url itself and never reach the page
    // test.
    for (const char* bad : {"", "index.html", "://x", "http://localhost:12a/", "http:///x",
                            "app://localhost/ index.html"}) {
        EXPECT_FALSE(parse_url(bad).ok()) << bad;
    }
}

// "radar-" counts as a stats label with nothing after it, while "xradar-" does not, as the prefix
// must come first. "m::::sel" passes the gate because four colons contain three; "m::sel" has too
// few.
TEST(LabelTests, StatsLabelAndSoundGate) {
    struct Case {
        const char* label;
        bool stats, gate;
    } cases[] = {
        {"main", false, true},          {"Main", false, false},
        {"mainX", false, false},        {"main:::", false, true},
        {"x:::marketView", false, true}, {"m::::sel", false, true},
        {"m::sel", false, false},       {"radar-", true, false},
        {"radar-12", true, false},      {"radar", false, false},
        {"xradar-", false, false},      {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_stats_label(c.label), c.stats) << c.label;
        EXPECT_EQ(is_main_or_market_window(c.label), c.gate) << c.label;
    }
}

// One row per (label, page): what each guard answers, before and after "main" is destroyed.
TEST(Guards, MatrixOverLabelsPagesAndTheDestroyedMain) {
    // An empty string stands for a guard that passed; the text lambda below turns an ok status
    // into the same value.
    const std::string ok;
    const std::string main_refusal = kRestrictedToMain;
    const std::string on_page = kSigningPageRefusal;
    const std::string stats_sign = kSigningStatsRefusal;
    const std::string stats = kStatsRefusal;
    const std::string no_url = std::string(kSigningUrlPrefix) + "the event loop did not answer";
    // The "Main" and "mainX" rows part the two strong guards: on the app page they fail the exact
    // label test yet may sign.
    struct Case {
        const char* label;
        const char* url;  // null: the address cannot be read
        std::string main, signing, refuse;
    } cases[] = {
        {"main", "app://localhost/index.html#/market", ok, ok, ok},
        {"main", "app://localhost", ok, ok, ok},
        {"main", "app://localhost/", ok, ok, ok},
        {"main", "app://localhost/index.html/", ok, ok, ok},
        {"main", "app://localhost/index.htm", main_refusal, on_page, ok},
        {"main", "app://localhost/radar.html", main_refusal, on_page, ok},
        {"main", "http://localhost:4321/", ok, ok, ok},
        {"main", "http://127.0.0.1:9/index.html", ok, ok, ok},
        {"main", "https://evil.example/index.html", main_refusal, on_page, ok},
        {"main", nullptr, main_refusal, no_url, ok},
        {"Main", "app://localhost/index.html", main_refusal, ok, ok},
        {"mainX", "app://localhost/index.html", main_refusal, ok, ok},
        {"main:::", "app://localhost/index.html", main_refusal, ok, ok},
        {"x:::marketView", "app://localhost/index.html#/marketView", main_refusal, ok, ok},
        {"x:::marketView", "http://evil.example/", main_refusal, on_page, ok},
        {"radar-", "app://localhost/index.html", main_refusal, stats_sign, stats},
        {"radar-1", "app://localhost/radar.html", main_refusal, stats_sign, stats},
        {"radar", "app://localhost/index.html", main_refusal, ok, ok},
        {"xradar-", "app://localhost/index.html", main_refusal, ok, ok},
    };
    auto text = [](const Status& s) { return s.ok() ? std::string() : s.error(); };
    for (bool destroyed : {false, true}) {
        for (const auto& c : cases) {
            // A fresh fixture for each row and flag value keeps windows and flags of one case out
            // of the next.
            AppFixture f;
            f.main_destroyed = destroyed;
            f.host.add_window(c.label, c.url ? c.url : "app://localhost/");
            // The window still has to exist, so it gets a placeholder address first and then loses
            // it; the failure comes from reading the address, not from an unknown label.
            if (!c.url) f.host.set_url_unavailable(c.label);
            // The flag changes the expectation of the main-window guard alone; the signing and
            // stats columns hold for both values.
            const std::string expect_main = destroyed ? main_refusal : c.main;
            EXPECT_EQ(text(require_main_window(f.ctx, c.label)), expect_main)
                << c.label << " " << (c.url ? c.url : "-") << " destroyed=" << destroyed;
            EXPECT_EQ(text(require_main_window_for_signing(f.ctx, c.label)), c.signing)
                << c.label << " " << (c.url ? c.url : "-") << " destroyed=" << destroyed;
            EXPECT_EQ(text(refuse_stats_window(c.label)), c.refuse) << c.label;
            // The quiet check has no column of its own: it must be true in just those rows where
            // the stats guard refuses.
            EXPECT_EQ(ignore_stats_window(c.label), !c.refuse.empty()) << c.label;
        }
    }
}

// The label stays "main" throughout, so only a fresh read of the address can turn the answer to a
// refusal and back.
TEST(Guards, ReadThePageAddressOnEveryCheck) {
    AppFixture f;
    f.host.add_window("main");
    EXPECT_TRUE(require_main_window(f.ctx, "main").ok());
    f.host.set_url("main", "https://evil.example/");
    EXPECT_FALSE(require_main_window(f.ctx, "main").ok());
    f.host.set_url("main", "app://localhost/index.html");
    EXPECT_TRUE(require_main_window_for_signing(f.ctx, "main").ok());
}

}  // namespace
}  // namespace qv::app
