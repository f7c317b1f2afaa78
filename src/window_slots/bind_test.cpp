// The window_slot_* rows through the dispatcher, as a window calls them.
#include <gtest/gtest.h>

#include "src/app/test_support.h"
#include "src/window_slots/window_slots.h"

namespace qv::window_slots {
namespace {

// Gives the handlers a slot state that sees the fixture's own windows, of which "main" is the only
// one added here.
struct Rows : app::testing::AppFixture {
    Rows() {
        host.add_window("main");
        state.put(open_window_slots_state(std::nullopt, {.host = &host}));
    }
};

TEST(SlotRows, EveryRowRefusesTheStatsWindowAndAnswersTheOthers) {
    // Passes is_market_window_label, while "main" does not, which is why claiming for "main" is
    // refused.
    const std::string market = "0x1:::marketView";
    struct Case {
        const char* command;
        Json args;
        // Rows that act on the calling window give an error here because "main" is not the label
        // they name; the "false" rows find no slot or pending claim to act on.
        std::string from_main;  // the answer (or "error: ...") when the main window calls it
    } cases[] = {
        {"window_slot_claim", {{"label", "main"}}, "error: not a market window"},
        {"window_slot_release", {{"label", market}}, "false"},
        {"window_slot_places", {{"slot", 3}}, "[]"},
        {"window_slot_record", {{"label", market}}, "error: a window records only itself"},
        {"window_slot_hint",
         {{"panelLogical", 10}, {"collapsed", false}},
         "error: a window describes only itself"},
        {"window_slot_sorting",
         {{"label", market}, {"begin", true}},
         "error: a window sorts only itself"},
        {"window_slot_unopened", {{"label", market}}, "false"},
        {"window_slot_opening", {{"label", "main"}}, "false"},
        {"window_slot_opener_move", {{"label", market}, {"x", 1}, {"y", 2}}, "false"},
        {"window_slot_placing", {{"label", market}}, "error: a window places only itself"},
        {"window_slot_reveal", Json::object(), "false"},
        {"window_slot_await_shown", {{"label", market}, {"timeoutMs", 0}}, "false"},
        {"window_slot_import", {{"places", Json::object()}}, "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A fresh fixture for each row, so that nothing one command stores can change the next
        // answer.
        Rows f;
        auto refused = f.call("radar-1", c.command, c.args);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->ok() ? refused->value().dump() : refused->error(),
                  "Restricted: not available to the stats window");
        // The call may leave its work with the spawner, so run_all comes before the wait for the
        // answer.
        auto outcome = f.host.call(f.handler(), "main", c.command, c.args);
        f.spawner.run_all();
        auto r = outcome.answer->wait(std::chrono::seconds(5));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok() ? r->value().dump() : "error: " + r->error(), c.from_main);
    }
}

}  // namespace
}  // namespace qv::window_slots
