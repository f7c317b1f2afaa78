/*
 * Covers the window notices, the shell's window events and the closing set, using fakes that
 * record what they are asked to do. Notices go in through f.call as commands, so argument reading
 * and the stats check are exercised too, while events go straight to on_window_event. Spawned jobs
 * wait in the fake spawner until run_all, which lets a test look at the state before and after the
 * stream is stopped.
 */
#include "src/app/lifecycle.h"

#include "src/app/guards.h"
#include "src/app/test_support.h"
#include "src/keys/signer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::app {
namespace {

using testing::AppFixture;
using Phase = testing::RecordingJournal::Phase;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

shell::WindowEvent destroyed(std::string label) {
    return shell::WindowEvent{shell::WindowEventKind::Destroyed, std::move(label)};
}

// The closing set holds a label once however often it is added, so one closed notice undoes two
// closing ones. The journal does not merge them: it gets two "closing" phases and nothing for
// "closed".
TEST(Notices, ClosingTwiceThenClosedOnceLeavesTheLabelNotClosing) {
    AppFixture f;
    f.host.add_window("main");
    const std::string m = "m1:::marketView";
    EXPECT_EQ(f.call("main", "notify_window_closing", {{"label", m}})->value(), Json(nullptr));
    EXPECT_EQ(f.call("main", "notify_window_closing", {{"label", m}})->value(), Json(nullptr));
    EXPECT_TRUE(f.closing.is_closing(m));
    EXPECT_EQ(f.call("main", "notify_window_closed", {{"label", m}})->value(), Json(nullptr));
    EXPECT_FALSE(f.closing.is_closing(m));
    EXPECT_THAT(f.journal.phases, ElementsAre(Phase{m, "closing", std::nullopt},
                                              Phase{m, "closing", std::nullopt}));
}

TEST(Notices, WriteTheirPhaseAndKeepTheSlotsRight) {
    AppFixture f;
    f.host.add_window("main");
    const std::string m = "m2::::sel";
    f.call("main", "notify_window_opening", {{"label", m}});
    f.call("main", "notify_window_opened", {{"label", m}});
    f.call("main", "notify_window_open_failed", {{"label", m}});
    // A closed notice for a label nobody announced is accepted, and leaves neither a phase nor a
    // slot call behind.
    f.call("main", "notify_window_closed", {{"label", "never-announced"}});
    EXPECT_THAT(f.journal.phases, ElementsAre(Phase{m, "opening", std::nullopt},
                                              Phase{m, "opened", std::nullopt},
                                              Phase{m, "open-failed", std::nullopt}));
    // The opening notice is missing here because it goes to the journal alone; only opened and
    // open-failed reach the slots.
    EXPECT_THAT(f.slots.calls, ElementsAre("opened:" + m, "open-failed:" + m));
}

// The caller's label decides, not the label in the arguments: "radar-1" names a market window and
// still changes nothing. It gets the same null answer as an accepted notice, so the test has to
// look at the set, the journal and the slots.
TEST(Notices, FromAStatsWindowChangeNothing) {
    AppFixture f;
    f.host.add_window("radar-1", "app://localhost/radar.html");
    for (const char* n : {"notify_window_opening", "notify_window_opened",
                          "notify_window_open_failed", "notify_window_closing",
                          "notify_window_closed"}) {
        EXPECT_EQ(f.call("radar-1", n, {{"label", "m1:::marketView"}})->value(), Json(nullptr)) << n;
    }
    EXPECT_FALSE(f.closing.is_closing("m1:::marketView"));
    EXPECT_THAT(f.journal.phases, IsEmpty());
    EXPECT_THAT(f.slots.calls, IsEmpty());
    // The label is still read first: a stats window's bad notice gets the argument error.
    EXPECT_THAT(f.call("radar-1", "notify_window_closing", {{"label", 3}})->error(),
                ::testing::StartsWith("invalid args `label`"));
}

// Five events go in and four placements come out; Focused is the one that leaves no trace. None of
// them may write a phase or queue a job.
TEST(WindowEvents, PlacementEventsGoToTheSlotsOthersNowhere) {
    AppFixture f;
    using K = shell::WindowEventKind;
    for (K k : {K::Moved, K::Resized, K::CloseRequested, K::ScaleFactorChanged, K::Focused}) {
        on_window_event(f.ctx, shell::WindowEvent{k, "w:::marketView"});
    }
    EXPECT_THAT(f.slots.calls, ElementsAre("place:w:::marketView", "place:w:::marketView",
                                           "place:w:::marketView", "place:w:::marketView"));
    EXPECT_THAT(f.journal.phases, IsEmpty());
    EXPECT_EQ(f.spawner.pending(), 0u);
}

TEST(WindowEvents, DestroyedWindowIsReleasedAndItsStreamStoppedWithoutWaiting) {
    AppFixture f;
    f.host.add_window("main");
    const std::string m = "m1:::marketView";
    f.host.add_window(m);
    f.call("main", "notify_window_closing", {{"label", m}});
    // Drops the "closing" phase so that the later check sees only what the destroyed event wrote.
    f.journal.phases.clear();

    // The host must lose the window before the event is sent, since the handler counts the labels
    // still there: two windows less this one gives the 1 expected below.
    f.host.remove_window(m);
    on_window_event(f.ctx, destroyed(m));
    EXPECT_FALSE(f.closing.is_closing(m));
    EXPECT_THAT(f.slots.calls, ElementsAre("release:" + m));
    EXPECT_THAT(f.journal.phases, ElementsAre(Phase{m, "destroyed", 1}));
    // The clean-up is queued as a task, not run inside the event handler.
    EXPECT_THAT(f.streams.stopped, IsEmpty());
    EXPECT_EQ(f.spawner.run_all(), 1u);
    EXPECT_THAT(f.streams.stopped, ElementsAre(m));
    EXPECT_FALSE(f.main_destroyed.load());
}

TEST(WindowEvents, AfterMainIsDestroyedMainCommandsAreRefusedSigningStillWorks) {
    AppFixture f;
    f.host.add_window("main");
    f.host.add_window("m1:::marketView", "app://localhost/index.html#/marketView");
    // This error comes from the command itself, past the guard, and so shows that the main window
    // was let through while it lived.
    EXPECT_EQ(f.call("main", "clipboard_read_for_paste", {{"clear", false}})->error(),
              "The clipboard is read here only for the Paste button on the sign-in page.");

    f.host.remove_window("main");
    on_window_event(f.ctx, destroyed("main"));
    EXPECT_TRUE(f.main_destroyed.load());
    // The one window still counted is the market window.
    EXPECT_THAT(f.journal.phases, ElementsAre(Phase{"main", "destroyed", 1}));

    // A late call from the destroyed main window (and any new one of that label) is refused.
    f.host.add_window("main");
    for (auto [name, args] : std::vector<std::pair<const char*, Json>>{
             {"clipboard_read_for_paste", {{"clear", false}}},
             {"signer_load", {{"privateKey", "0x1"}}},
             {"keychain_clear_pk", Json::object()},
             {"rewards_ledger_read", {{"wallet", "0x1"}}}}) {
        // The refusal must be the guard's own text; an error from the clipboard, signer, keychain
        // or ledger command would mean that the call got past the guard.
        EXPECT_EQ(f.call("main", name, args)->error(), "Restricted to main window") << name;
    }
    // The signing guard does not look at the flag: a market window on the app page passes it
    // and reaches the signer, which has no key loaded.
    f.state.put(std::make_shared<keys::SignerState>());
    EXPECT_EQ(f.call("m1:::marketView", "signer_sign_hash", {{"digestHex", "0x00"}})->error(),
              "No signer loaded; call signer_load first");
    EXPECT_TRUE(require_main_window_for_signing(f.ctx, "m1:::marketView").ok());
}

// The predicate is taken while the set is still empty and must see later changes, so it follows
// the live set and not a snapshot. Labels match whole: "a:::marketVie", one letter short, is not
// closing. Forgetting an unknown label does no harm.
TEST(ClosingWindows, PredicateFollowsTheSet) {
    ClosingWindows set;
    auto closing = set.predicate();
    set.add("a:::marketView");
    EXPECT_TRUE(closing("a:::marketView"));
    EXPECT_FALSE(closing("a:::marketVie"));
    set.forget("a:::marketView");
    set.forget("never-there");
    EXPECT_FALSE(closing("a:::marketView"));
}

}  // namespace
}  // namespace qv::app
