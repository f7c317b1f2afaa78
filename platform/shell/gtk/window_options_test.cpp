/*
 * Checks the option parser, the work area fitting and the WebKit timer settings that GTK windows
 * are built on. The first three tests need no display: they pass plain options or a hand-made
 * monitor list to the functions and compare the resulting config or the exact error text. The last
 * two ask the linked WebKit about its features, and the final one skips itself when no display can
 * be opened. A change to an error message, a default or a clamp has to be matched in the tables
 * here.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "platform/shell/gtk/window_backend.h"

namespace qv::shell::gtk {
namespace {

TEST(WindowOptions, AcceptOnlyTheAppsOwnPagesAndSoundLabels) {
    struct Case {
        Json options;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {{{"label", "0x1:::marketView"}, {"url", "index.html#/marketView"}}, nullptr},
        {{{"label", "radar-7"}, {"url", "radar.html?matchId=7"}}, nullptr},
        {{{"label", "0x1::::9"}, {"url", "app://localhost/index.html"}}, nullptr},
        {{{"label", "0x1::::9"}}, nullptr},
        {{{"label", "radar-sr_match_1"}, {"url", "radar.html?matchId=sr:match:1#x:y"}}, nullptr},
        {{{"label", "a"}, {"url", "HTTPS://example.com/"}},
         "a window may only show the app's own pages, not HTTPS://example.com/"},
        {{{"label", "a"}, {"url", "https://example.com/"}},
         "a window may only show the app's own pages, not https://example.com/"},
        {{{"label", "a"}, {"url", "javascript:alert(1)"}},
         "a window may only show the app's own pages, not javascript:alert(1)"},
        {{{"label", "a"}, {"url", "//example.com/x"}},
         "a window may only show the app's own pages, not //example.com/x"},
        {{{"label", "a"}, {"url", "app://evil/index.html"}},
         "a window may only show the app's own pages, not app://evil/index.html"},
        {{{"label", "a"}, {"url", "app://localhost.evil/x"}},
         "a window may only show the app's own pages, not app://localhost.evil/x"},
        {{{"label", "a"}, {"url", "data:text/html,x"}},
         "a window may only show the app's own pages, not data:text/html,x"},
        {{{"label", "a b"}},
         "invalid window label `a b`: use letters, digits, \"-\", \"/\", \":\" and \"_\""},
        {{{"label", ""}},
         "invalid window label ``: use letters, digits, \"-\", \"/\", \":\" and \"_\""},
        {{{"label", "a"}, {"width", "wide"}},
         "invalid args `options`: width must be a finite number"},
        {{{"label", "a"}, {"width", 0}}, "invalid args `options`: the size must be positive"},
        {{{"label", "a"}, {"visible", 1}}, "invalid args `options`: visible must be a boolean"},
        {Json::array(), "invalid args `options`: expected an object"},
    };
    for (const auto& c : cases) {
        auto r = window_config_from_options(c.options);
        if (c.error) {
            // ASSERT leaves the test here because error() is only worth reading on a failed
            // result.
            ASSERT_FALSE(r.ok()) << c.options.dump();
            EXPECT_EQ(r.error(), c.error);
        } else {
            // The streamed text is evaluated only when the check fails, so error() is not called
            // on an accepted config.
            EXPECT_TRUE(r.ok()) << c.options.dump() << ": " << r.error();
        }
    }
}

TEST(WindowOptions, ReadsPlacementAndDefaults) {
    auto r = window_config_from_options({{"label", "0x1:::marketView"},
                                         {"x", 10},
                                         {"y", 20},
                                         {"width", 300},
                                         {"height", 200},
                                         {"visible", false},
                                         {"alwaysOnTop", true},
                                         {"preventOverflow", true}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->x, 10);
    EXPECT_EQ(r->y, 20);
    EXPECT_EQ(r->width, 300);
    EXPECT_FALSE(r->visible);
    EXPECT_TRUE(r->always_on_top);
    EXPECT_EQ(r->prevent_overflow, true);
    // No title was given, so the label stands in for it, and the missing url becomes the index
    // page.
    EXPECT_EQ(r->title, "0x1:::marketView");
    EXPECT_EQ(r->url, "app://localhost/index.html");
    auto radar =
        window_config_from_options({{"label", "radar-1"}, {"url", "/radar.html?u=https://x"}});
    ASSERT_TRUE(radar.ok());
    // The leading slash is dropped before the prefix is added, and the "https:" in the query is
    // left alone because a "/" comes before its colon.
    EXPECT_EQ(radar->url, "app://localhost/radar.html?u=https://x");
    EXPECT_FALSE(r->create);
}

TEST(WindowOptions, OverflowingWindowsMoveIntoTheNearestWorkArea) {
    std::vector<Monitor> ms(2);
    // The left monitor gives up its top 30 pixels, so its work area runs from y 30 to 1080. The
    // right one starts at x 1920 and is all work area.
    ms[0] = {"LEFT", 0, 0, 1920, 1080, 0, 30, 1920, 1050, 1.0, true};
    ms[1] = {"RIGHT", 1920, 0, 1080, 1200, 1920, 0, 1080, 1200, 1.0, false};
    struct Case {
        std::optional<double> x, y;
        double width, height;
        double want_x, want_y, want_w, want_h;
    } cases[] = {
        {2900, -50, 400, 300, 2600, 0, 400, 300},
        {100, 0, 400, 300, 100, 30, 400, 300},
        {1800, 900, 400, 300, 1520, 780, 400, 300},
        {-500, 100, 3000, 3000, 0, 30, 1920, 1050},
    };
    for (const auto& c : cases) {
        WindowConfig w;
        w.x = c.x;
        w.y = c.y;
        w.width = c.width;
        w.height = c.height;
        // First case: (2900, -50) is 50 pixels above the right monitor but 981 to the right of the
        // left one, so the right one is chosen and x becomes 1920 + 1080 - 400 = 2600.
        keep_inside_work_area(w, ms);
        EXPECT_EQ(*w.x, c.want_x);
        EXPECT_EQ(*w.y, c.want_y);
        EXPECT_EQ(w.width, c.want_w);
        EXPECT_EQ(w.height, c.want_h);
    }
}

// The page runs its timers without a worker only when the web view's timers keep their pace
// while hidden: both throttling features must exist under these names in the WebKit it runs on.
TEST(WebViewSettings, KnowsTheTimerThrottlingFeaturesOfThisWebKit) {
    // With no settings object to change, the return value is all there is to test, so this runs
    // without a display.
    EXPECT_TRUE(keep_page_timers_on_pace(nullptr));
}

TEST(WebViewSettings, SwitchesTheTimerThrottlingOffInAViewsSettings) {
    // Settings objects read the display's defaults.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    WebKitSettings* settings = webkit_settings_new();
    ASSERT_TRUE(keep_page_timers_on_pace(settings));
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // Counts matches, since the checks in the loop would pass unnoticed if no feature had the
    // expected name.
    int seen = 0;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* f = webkit_feature_list_get(features, i);
        for (const char* id : kTimerThrottlingFeatures) {
            if (std::string_view(webkit_feature_get_identifier(f)) != id) continue;
            ++seen;
            // If the feature were off by default, finding it off below would not show that the
            // call had done anything.
            EXPECT_TRUE(webkit_feature_get_default_value(f)) << id << " is on unless switched off";
            EXPECT_FALSE(webkit_settings_get_feature_enabled(settings, f)) << id;
        }
    }
    EXPECT_EQ(seen, 2);
    // Released only after the loop, which reads features and their identifiers out of this list.
    webkit_feature_list_unref(features);
    g_object_unref(settings);
}

}  // namespace
}  // namespace qv::shell::gtk
