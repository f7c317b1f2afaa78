// The three rows as the dispatcher runs them: argument errors first, then the signing guard with
// each row's own refused answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/app/test_support.h"
#include "src/live/live.h"

namespace qv::app {
namespace {

using testing::AppFixture;

// Two kinds of refused caller are covered: a radar window of the app and a window showing an
// outside page. Each gets its own refusal text from net_request.
TEST(LiveCommands, refused_callers_get_each_rows_answer_and_nothing_is_sent) {
    AppFixture f;
    f.host.add_window("main");
    f.host.add_window("radar-1", "app://localhost/radar.html");
    f.host.add_window("m1:::marketView", "https://evil.test/index.html");

    EXPECT_EQ(
        f.call("radar-1", "net_request", {{"method", "GET"}, {"url", "https://quorvellan.com/"}})
            ->error(),
        "Restricted: signing is not available to the stats window");
    EXPECT_EQ(f.call("m1:::marketView", "net_request",
                     {{"method", "GET"}, {"url", "https://quorvellan.com/"}})
                  ->error(),
              "Restricted: signing is only available from the main application window");
    // The missing url is reported even to a caller the guard would refuse, which shows that
    // arguments are read first.
    EXPECT_EQ(f.call("radar-1", "net_request", {{"method", "GET"}})->error(),
              "invalid args `url` for command `net_request`: missing required key `url`");
    // A refused sync answers null, just as a successful one does, so only the event list checked
    // at the end tells them apart.
    EXPECT_EQ(f.call("radar-1", "emit_livescores_sync", {{"payload", {{"a", 1}}}})->value(),
              Json(nullptr));
    // The target window is open here, so false comes from the refusal and not from a missing
    // window.
    EXPECT_EQ(f.call("radar-1", "emit_to_window_if_open",
                     {{"label", "main"}, {"event", "chart-ticks"}, {"payload", 1}})
                  ->value(),
              Json(false));
    EXPECT_TRUE(f.host.events().empty());
}

TEST(LiveCommands, relays_and_the_forwarder_run_for_allowed_callers) {
    AppFixture f;
    f.host.add_window("main");
    f.host.add_window("chart-1", "app://localhost/index.html#/charts");
    f.host.add_window("chart-2", "app://localhost/index.html#/charts");
    // chart-2 stays in the host but counts as closing, so both emitters must pass over it.
    f.closing.add("chart-2");

    // The plain http address makes net_request itself refuse, proving that the guard let main
    // through without any network traffic.
    EXPECT_EQ(
        f.call("main", "net_request", {{"method", "GET"}, {"url", "http://relay.quorvellan.live/"}})
            ->error(),
        live::kHostRefused);
    EXPECT_EQ(f.call("chart-1", "emit_to_window_if_open",
                     {{"label", "chart-2"}, {"event", "chart-ticks"}, {"payload", 1}})
                  ->value(),
              Json(false));
    EXPECT_EQ(f.call("main", "emit_to_window_if_open",
                     {{"label", "chart-1"}, {"event", "chart-ticks"}, {"payload", {1, 2}}})
                  ->value(),
              Json(true));
    EXPECT_EQ(f.call("chart-1", "emit_livescores_sync", {{"payload", {{"e1", 0}}}})->value(),
              Json(nullptr));
    std::vector<std::string> names;
    for (const auto& e : f.host.events()) names.push_back(e.event);
    // The order matters: the direct emit comes first, then the sync in window order. The sync also
    // reaches chart-1, which sent it, but not chart-2.
    EXPECT_THAT(names, ::testing::ElementsAre("chart-ticks//chart-1", "sync-livescores//main",
                                              "sync-livescores//chart-1"));
}

}  // namespace
}  // namespace qv::app
