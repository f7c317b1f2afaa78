/*
 * Checks the command table against name lists kept by hand, then sends calls through a test host
 * to check routing, argument errors, guards and answers. A synchronous command answers during the
 * call, while a task waits in the fixture's spawner. f.host.call leaves that task queued for the
 * test to run, whereas f.call comes back with its answer. The fixture holds no window slots
 * record, so slot commands that pass their arguments and guard end in the not-built error.
 */
#include "src/app/dispatcher.h"

#include "src/app/clipboard_paste.h"
#include "src/app/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace qv::app {
namespace {

using testing::AppFixture;

// The 69 names, written out independently of the binding files.
const std::set<std::string> kAllNames = {
    "net_request", "signer_load", "stop_stream", "aux_slot_set", "signer_clear", "aux_slot_clear",
    "signer_address", "aux_slot_status", "relayer_key_get", "relayer_key_set", "custom_sound_put",
    "keychain_save_pk", "signer_is_loaded", "signer_sign_hash", "stop_all_streams",
    "window_slot_hint", "custom_sound_list", "keychain_clear_pk", "relayer_key_clear",
    "signer_sign_stats", "window_slot_claim", "record_market_open", "window_slot_import",
    "window_slot_places", "window_slot_record", "window_slot_reveal", "custom_sound_delete",
    "export_crash_report", "keychain_pk_address", "rewards_ledger_read", "window_slot_opening",
    "window_slot_placing", "window_slot_release", "window_slot_sorting", "emit_livescores_sync",
    "notify_window_closed", "notify_window_opened", "record_window_memory", "rewards_ledger_merge",
    "window_slot_unopened", "notify_window_closing", "notify_window_opening",
    "emit_to_window_if_open", "quorvellan_api_request", "quorvellan_session_get",
    "quorvellan_session_set", "record_egress_counters", "record_shutdown_intent",
    "relayer_wallet_key_get", "relayer_wallet_key_set", "signer_preview_address",
    "prepare_updater_install", "window_slot_await_shown", "window_slot_opener_move",
    "clipboard_read_for_paste", "quorvellan_session_clear", "record_health_breadcrumb",
    "relayer_wallet_key_adopt", "relayer_wallet_key_clear", "notify_window_open_failed",
    "record_main_thread_stalls", "signer_load_from_keychain", "emit_polymarket_stream_data",
    "set_polymarket_auth_session", "subscribe_polymarket_stream", "signer_sign_personal_message",
    "clear_polymarket_auth_session", "quorvellan_refresh_cookie_clear",
    "debug_polymarket_subscription_state"};

// The commands bound as Mode::Async. The list also decides which calls the routing test expects to
// be unanswered on return, so a command that changes mode must be changed here too.
const std::set<std::string> kAsyncNames = {
    "clipboard_read_for_paste", "quorvellan_api_request", "subscribe_polymarket_stream",
    "stop_stream", "stop_all_streams", "rewards_ledger_read", "rewards_ledger_merge",
    "window_slot_await_shown", "net_request", "export_crash_report"};

TEST(CommandTable, HoldsExactlyTheSixtyNineNamesWithTheTenTasks) {
    // A set silently drops repeats, so a name typed twice above would show up here as a count of
    // 68.
    ASSERT_EQ(kAllNames.size(), 69u);
    std::set<std::string> names, async;
    for (const auto& row : CommandTable::instance().rows()) {
        // insert reports false for a name already seen. Two rows with one name would leave one of
        // them out of reach, since find returns a single row.
        EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
        if (row.mode == Mode::Async) async.insert(row.name);
    }
    // Comparing whole sets catches a row missing from the table as well as one that the list does
    // not know.
    EXPECT_EQ(names, kAllNames);
    EXPECT_EQ(async, kAsyncNames);
}

// Covers routing and settling, not success. The arguments are empty, so a command such as
// window_slot_claim, which needs a label, settles with an argument error, and that counts as an
// answer.
TEST(Dispatcher, EveryNameRoutesAndSettlesItsCallOnce) {
    AppFixture f;
    f.host.add_window("main");
    for (const auto& name : kAllNames) {
        auto outcome = f.host.call(f.handler(), "main", name, Json::object());
        EXPECT_TRUE(outcome.handled) << name;
        // A synchronous command has answered before the dispatcher returns; a task has not run.
        EXPECT_EQ(outcome.result().has_value(), !kAsyncNames.contains(name)) << name;
        // Runs the queued task, if there is one. For window_slot_await_shown the missing label
        // ends the body before its reply is moved out, so no wait starts.
        f.spawner.run_all();
        // The stream commands answer later still, from a task of the runtime.
        EXPECT_TRUE(outcome.result() || outcome.answer->wait(std::chrono::seconds(10))) << name;
    }
}

TEST(Dispatcher, NamesNotInTheTableAreLeftToTheShell) {
    AppFixture f;
    f.host.add_window("main");
    // Near misses for the length-then-bytes lookup. "window_slot_places_" has 19 bytes and lands
    // on "window_slot_placing", also 19, so only the byte comparison refuses it. The runs of 13,
    // 26 and 30 letters have lengths that no command has. The run of 36 is longer than the longest
    // name (35), so the search ends past the last row, and the empty name stops at the first row.
    const std::string not_names[] = {"Signer_load", "signer_load ", "signer_loa",
                                     std::string(1, 'a'), std::string(13, 'a'),
                                     "window_slot_places_", std::string(26, 'x'),
                                     std::string(30, 'y'), std::string(36, 'z'),
                                     "debug_polymarket_subscription_stat", ""};
    for (const auto& name : not_names) {
        auto outcome = f.host.call(f.handler(), "main", name);
        // Not handled means that invoke_handler returned false and left the reply alone; the
        // result checked next is the shell's own rejection.
        EXPECT_FALSE(outcome.handled) << name;
        ASSERT_TRUE(outcome.result().has_value());
        EXPECT_EQ(outcome.result()->error(), shell::unknown_command_error(name));
    }
    // An unknown name must not leave a task behind either.
    EXPECT_EQ(f.spawner.pending(), 0u);
}

// The caller check sits in run_row, so it covers both modes: stop_all_streams meets it inside its
// task, the other two during the call.
TEST(Dispatcher, CallFromAViewThatIsNotAWindowGetsTheShellsError) {
    AppFixture f;
    for (const char* name : {"signer_load", "stop_all_streams", "notify_window_closing"}) {
        // No caller is given, but the label and key are, so the error cannot be put down to a
        // missing argument.
        auto r = f.call(std::nullopt, name, {{"label", "x"}, {"privateKey", "0x1"}});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->error(), shell::not_a_window_error(name));
    }
    // notify_window_closing was sent the label "x"; its absence from the set shows that the body
    // never ran.
    EXPECT_FALSE(f.closing.is_closing("x"));
}

// Uses values just outside each range: 4294967296 is one above the largest 32-bit value, and 256
// is one above the largest byte. The radar-1 rows pair a bad argument with a caller that the guard
// would refuse, which proves the order of the two checks.
TEST(Dispatcher, ArgumentsAreReadByKindBeforeTheGuard) {
    AppFixture f;
    f.host.add_window("main");
    f.host.add_window("radar-1", "app://localhost/radar.html");
    const std::string bad = "invalid args `";
    struct Case {
        const char* caller;
        const char* command;
        Json args;
        std::string expect;  // the start of the error text
    } cases[] = {
        {"main", "window_slot_places", {{"slot", 4294967296ull}},
         "invalid args `slot` for command `window_slot_places`: expected an unsigned 32-bit integer"},
        {"main", "window_slot_places", {{"slot", -1}},
         "invalid args `slot` for command `window_slot_places`: expected an unsigned 32-bit integer"},
        {"main", "custom_sound_put", {{"name", "a"}, {"bytes", {1, 256}}},
         "invalid args `bytes` for command `custom_sound_put`: expected a byte"},
        {"main", "window_slot_await_shown", {{"label", "a"}, {"timeoutMs", 1.5}},
         "invalid args `timeoutMs` for command `window_slot_await_shown`: expected an unsigned 64-bit"},
        {"main", "signer_load", {{"privateKey", nullptr}},
         "invalid args `privateKey` for command `signer_load`: missing required key"},
        {"main", "record_window_memory", {{"memory", "x"}},
         "invalid args `memory` for command `record_window_memory`: expected an object"},
        // The argument error wins over the refusal the stats window would get.
        {"radar-1", "signer_sign_hash", Json::object(),
         "invalid args `digestHex` for command `signer_sign_hash`: missing required key"},
        {"radar-1", "clipboard_read_for_paste", {{"clear", "yes"}},
         "invalid args `clear` for command `clipboard_read_for_paste`: expected a boolean"},
    };
    for (const auto& c : cases) {
        auto r = f.call(c.caller, c.command, c.args);
        ASSERT_TRUE(r.has_value()) << c.command;
        ASSERT_FALSE(r->ok()) << c.command;
        // Only the start is compared because some expected texts are cut short, such as the one
        // for `timeoutMs`.
        EXPECT_THAT(r->error(), ::testing::StartsWith(c.expect)) << c.command;
    }
}

TEST(Dispatcher, NullOptionalIsAbsentAndExtraKeysAreIgnored) {
    AppFixture f;
    f.host.add_window("main");
    // Reaching this error proves that the arguments were read and the guard passed, since the
    // state lookup comes after both.
    const std::string unbuilt = "window_slot_record: the window slots subsystem is not built";
    for (const Json& args : {Json::object(), Json{{"label", nullptr}, {"placed", nullptr}},
                             Json{{"label", "m:::marketView"}, {"placed", true}, {"extra", 1}}}) {
        auto r = f.call("main", "window_slot_record", args);
        ASSERT_TRUE(r.has_value());
        EXPECT_THAT(r->error(), ::testing::StartsWith(unbuilt)) << args.dump();
    }
    // Being optional excuses only an absent or null value. The number 1 is not taken for true, and
    // the error names the argument rather than the subsystem.
    auto wrong = f.call("main", "window_slot_record", {{"placed", 1}});
    EXPECT_THAT(wrong->error(), ::testing::StartsWith("invalid args `placed`"));
}

// The command must fail with the full not-built sentence. An ok result would make a page believe
// that the slot had been claimed.
TEST(Dispatcher, UnbuiltRowsNameTheirSubsystemAndNeverPretend) {
    AppFixture f;
    f.host.add_window("main");
    struct Case {
        const char* command;
        Json args;
        const char* text;
    } cases[] = {
        {"window_slot_claim", {{"label", "m:::marketView"}},
         "window_slot_claim: the window slots subsystem is not built into this program yet"},
    };
    for (const auto& c : cases) {
        // The label is supplied so that the call gets past its argument check and reaches the
        // state lookup.
        auto r = f.call("main", c.command, c.args);
        ASSERT_TRUE(r.has_value());
        ASSERT_FALSE(r->ok());
        EXPECT_EQ(r->error(), c.text);
    }
}

// Refusals differ by command, and pages see the difference: some answer with a harmless value
// (false, an empty array or null), custom_sound_put gives a short code, and others give the full
// sentence.
TEST(Dispatcher, StatsCallersGetTheirQuietAnswers) {
    AppFixture f;
    f.host.add_window("radar-7", "app://localhost/radar.html");
    EXPECT_EQ(f.call("radar-7", "signer_is_loaded")->value(), Json(false));
    EXPECT_EQ(f.call("radar-7", "custom_sound_list")->value(), Json::array());
    // Well-formed arguments are needed here, because an argument error would otherwise come before
    // the refusal.
    EXPECT_EQ(f.call("radar-7", "custom_sound_put", {{"name", "n"}, {"bytes", {1}}})->error(),
              "restricted_window");
    EXPECT_EQ(f.call("radar-7", "record_window_memory", {{"memory", Json::object()}})->value(),
              Json(nullptr));
    EXPECT_EQ(f.call("radar-7", "prepare_updater_install")->value(), Json(nullptr));
    // The fixture has no slots record, yet the refusal is what comes back, so the guard runs ahead
    // of the lookup.
    EXPECT_EQ(f.call("radar-7", "window_slot_claim", {{"label", "x"}})->error(),
              "Restricted: not available to the stats window");
    EXPECT_EQ(f.call("radar-7", "stop_all_streams")->error(),
              "Restricted: not available to the stats window");
}

TEST(Clipboard, MainWindowGetsTheNoticeOthersTheGuard) {
    AppFixture f;
    f.host.add_window("main");
    f.host.add_window("m1:::marketView", "app://localhost/index.html#/marketView");
    // Both values of `clear` must give the same notice, since the flag has no effect.
    for (bool clear : {true, false}) {
        auto outcome = f.host.call(f.handler(), "main", "clipboard_read_for_paste", {{"clear", clear}});
        EXPECT_TRUE(outcome.handled);
        EXPECT_FALSE(outcome.result().has_value());  // answered from its task
        f.spawner.run_all();
        EXPECT_EQ(outcome.result()->error(), kClipboardNotice);
    }
    // Pins the length of the notice, so a change to its wording has to be made here as well.
    EXPECT_EQ(std::string(kClipboardNotice).size(), 73u);
    // A market window is an ordinary window of the program, yet it is refused: this guard admits
    // by window, not merely by excluding stats callers.
    EXPECT_EQ(f.call("m1:::marketView", "clipboard_read_for_paste", {{"clear", true}})->error(),
              "Restricted to main window");
    // `clear` has no effect but is still required, so leaving it out is an argument error even for
    // the main window.
    EXPECT_THAT(f.call("main", "clipboard_read_for_paste")->error(),
                ::testing::StartsWith("invalid args `clear`"));
}

TEST(Dispatcher, BytePayloadRunsOnlyCommandsWithoutArguments) {
    AppFixture f;
    f.host.add_window("radar-1", "app://localhost/radar.html");
    // The call is built by hand because it carries raw bytes in place of JSON arguments.
    shell::Invocation inv;
    inv.command = "notify_window_closing";
    inv.payload = shell::BytePayload{1, 2, 3};
    inv.caller = shell::Caller{"radar-1"};
    std::optional<CommandResult> got;
    // The callback writes to a local by reference, which works because the reply is settled before
    // the test ends.
    inv.reply = shell::Reply([&](CommandResult r) { got = std::move(r); });
    // True although the command fails: the result says that the name was found, not that the work
    // succeeded. The command is synchronous, so `got` is filled by the time this returns.
    EXPECT_TRUE(invoke_handler(inv, f.ctx));
    ASSERT_TRUE(got.has_value());
    // The command needs a label, which cannot be read from bytes, so the error speaks of the
    // payload.
    EXPECT_THAT(got->error(), ::testing::HasSubstr("byte payload"));
    EXPECT_EQ(f.call("radar-1", "prepare_updater_install")->value(), Json(nullptr));
}

}  // namespace
}  // namespace qv::app
