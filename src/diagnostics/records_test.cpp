/*
 * Exercises the diagnostics journal from payload to written line: readers turn JSON into typed
 * counts, record commands turn those into journal records, and the tests compare the resulting
 * text. Counter, memory and window records are taken back out of the journal's channel, while
 * intent, exit, environment, watchdog and panic records are read from the file. A shared fixture
 * fixes the clock and the start instants, so the session id and the times come out constant. The
 * last group lets a forked child die and then reads what it left in the journal file.
 */
#include "src/diagnostics/journal_detail.h"
#include "src/diagnostics/startup.h"
#include "src/diagnostics/test_support.h"

#include "platform/crash/crash_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <stdexcept>

namespace qv::diag {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::lines_of;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// "main" must match whole, while "radar-" matches as a prefix, with or without a number after it.
// For the rest the "::::" separators decide: one gives singleLadder, two give the kind named by
// the middle part or "other", and three fall back to marketUndock, as the plain ":::" label does.
TEST(WindowKinds, ClassifiesEveryLabelShape) {
    struct Case {
        const char* label;
        const char* kind;
    } cases[] = {
        {"main", "main"},
        {"mainX", "unknown"},
        {"radar-", "radar"},
        {"radar-12", "radar"},
        {"abc:::marketView", "marketUndock"},
        {"abc::::42", "singleLadder"},
        {"abc::::marketChartsView::::42", "marketChartsView"},
        {"abc::::marketInsightView::::42", "marketInsightView"},
        {"abc::::marketView::::42", "marketView"},
        {"abc::::foo::::42", "other"},
        {"a::::b::::c::::d", "marketUndock"},
        {"a::::b::::c::::d:", "marketUndock"},
        {"", "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(window_kind_of_label(c.label), c.kind) << c.label;
}

// Time moves only when a test advances the clock. The expected sid "4711-23456" joins the number
// given to the Journal and the last five digits of 1765000123456. "t" is 750 because SetUp
// advances the clock by 750 ms after the start instants are set.
struct RecordsFixture : ::testing::Test {
    // Members are built in declaration order: j takes clock and file takes its path from dir, so
    // neither pair may be swapped.
    ManualClock clock;
    Journal j{clock, 4711};
    TempDir dir;
    fs::path file = journal_file_in(dir.path());

    void SetUp() override {
        j.set_start_instants(clock.steady_now(), 1765000123456);
        fs::create_directories(file.parent_path());
        j.publish_path(file);
        ASSERT_TRUE(j.create_channel());
        clock.advance(750ms);
    }
    // The records queued for the writer, as lines.
    std::vector<std::string> queued() {
        // Drains the channel, so a second call returns only what was queued since. The size check
        // means an item is already there and a deadline of now costs no wait. std::get throws if
        // the item is not a Json record.
        std::vector<std::string> out;
        while (j.channel()->size() > 0) {
            auto item = j.channel()->pop_until(std::chrono::steady_clock::now());
            out.push_back(journal_line_text(std::get<Json>(item)));
        }
        return out;
    }
};

TEST_F(RecordsFixture, EgressCountersMapEveryFieldAndDefaultToZero) {
    // An empty object is a valid payload: the counts become 0, the mode "direct" and the missing
    // stream "x".
    auto empty = read_egress_counts("record_egress_counters", "counts", Json::object());
    ASSERT_TRUE(empty);
    ASSERT_TRUE(record_egress_counters(j, "main", *empty));
    // The counters hold the distinct values 1 to 20, so two swapped fields would show up in the
    // expected line. The four ping buckets end up together as "pB":[3,4,5,6], "seq" becomes "n",
    // and the unknown key is dropped without an error.
    auto full = read_egress_counts(
        "record_egress_counters", "counts",
        {{"modeProxy", true},      {"warmOk", 1},           {"warmFail", 2},
         {"pingLt100", 3},         {"pingLt300", 4},        {"pingLt1000", 5},
         {"pingGe1000", 6},        {"orderOk", 7},          {"orderTimeout", 8},
         {"blockShaped", 9},       {"degraded", 10},        {"otherReject", 11},
         {"rateLimited", 12},      {"gatewayWarmOk", 13},   {"gatewayWarmFail", 14},
         {"gatewayWarmLatched", 15}, {"readBackoff", 16},   {"standdownArmed", 17},
         {"standdownSkips", 18},   {"staleHeld", 19},       {"stream", "00c0ffee"},
         {"seq", 20},              {"unknownKey", "ignored"}});
    ASSERT_TRUE(full);
    ASSERT_TRUE(record_egress_counters(j, "main", *full));
    EXPECT_THAT(
        queued(),
        ::testing::ElementsAre(
            R"({"blk":0,"deg":0,"gwFail":0,"gwL":0,"gwOk":0,"k":"egress","mode":"direct","n":0,"oOk":0,"oTo":0,"oth":0,"pB":[0,0,0,0],"rb":0,"rl":0,"s":"x","sdA":0,"sdS":0,"sid":"4711-23456","stale":0,"t":750,"wFail":0,"wOk":0})",
            R"({"blk":9,"deg":10,"gwFail":14,"gwL":15,"gwOk":13,"k":"egress","mode":"proxy","n":20,"oOk":7,"oTo":8,"oth":11,"pB":[3,4,5,6],"rb":16,"rl":12,"s":"00c0ffee","sdA":17,"sdS":18,"sid":"4711-23456","stale":19,"t":750,"wFail":2,"wOk":1})"));
}

TEST_F(RecordsFixture, StallMemoryAndOpenRecordsCarryTheirKeys) {
    ASSERT_TRUE(record_main_thread_stalls(
        j, "main", *read_stall_counts("c", "counts", {{"count", 2}, {"worstMs", 900}, {"severe", 1}})));
    // The stream id is in upper case here and comes out as "x", whereas the lower-case "00c0ffee"
    // in the egress test is kept.
    ASSERT_TRUE(record_window_memory(
        j, "abc:::marketView",
        *read_window_memory("c", "memory", {{"heapMb", 40}, {"stream", "00C0FFEE"}, {"seq", 3}})));
    ASSERT_TRUE(record_market_open(j, "abc:::marketView",
                                   *read_market_open_phases("c", "phases", {{"navMs", 5}, {"owed", 1}})));
    EXPECT_THAT(
        queued(),
        ::testing::ElementsAre(
            R"({"k":"stall","n":2,"severe":1,"sid":"4711-23456","t":750,"totalMs":0,"windowMs":0,"worstMs":900})",
            R"({"busyMs":0,"dom":0,"heap":40,"heapLim":0,"heapTot":0,"k":"mem","kind":"marketUndock","n":3,"q":0,"s":"x","sid":"4711-23456","t":750,"tq":0,"wRe":0,"wSendFail":0})",
            R"({"k":"open","navMs":5,"owed":1,"paintMs":0,"readsMs":0,"seedMs":0,"sid":"4711-23456","t":750})"));
}

TEST(RecordReaders, RejectWrongTypesNegativesFractionsAndOverflow) {
    struct Case {
        // Whole numbers count even when written as 12.0, but 12.5, -1 and the text "12" are
        // refused. The payload itself must be an object, so an array or null fails as well.
        Json value;
        bool ok;
    } cases[] = {
        {{{"heapMb", 12}}, true},
        {{{"heapMb", 12.0}}, true},
        {{{"heapMb", 12.5}}, false},
        {{{"heapMb", -1}}, false},
        {{{"heapMb", "12"}}, false},
        {{{"stream", 5}}, false},
        {Json::array(), false},
        {Json(nullptr), false},
    };
    // The error has to name the command that was passed in, so that a caller can tell which
    // payload was refused.
    for (const auto& c : cases) {
        auto r = read_window_memory("record_window_memory", "memory", c.value);
        EXPECT_EQ(r.ok(), c.ok) << c.value.dump();
        if (!r.ok()) {
            EXPECT_THAT(r.error(), ::testing::HasSubstr("record_window_memory"));
        }
    }
    // 4294967295 is the largest 32-bit unsigned value. One more must be refused, not wrapped round
    // to 0.
    EXPECT_TRUE(read_health_breadcrumb("c", "payload", {{"listener_count", 4294967295u}}));
    EXPECT_FALSE(read_health_breadcrumb("c", "payload", {{"listener_count", 4294967296u}}));
    // A flag has to be a JSON boolean; the number 1 does not stand for true.
    EXPECT_FALSE(read_egress_counts("c", "counts", {{"modeProxy", 1}}));
}

TEST_F(RecordsFixture, StatsWindowsAreAnsweredNullAndNothingIsRecorded) {
    WindowMemory m;
    // Success with a null value is what the commands answer here, so a "radar-" window sees no
    // error although nothing was kept.
    auto answered_null = [](const CommandResult& r) { return r.ok() && r.value().is_null(); };
    EXPECT_TRUE(answered_null(record_window_memory(j, "radar-1", m)));
    EXPECT_TRUE(answered_null(record_egress_counters(j, "radar-12", {})));
    EXPECT_TRUE(answered_null(record_main_thread_stalls(j, "radar-12", {})));
    EXPECT_TRUE(answered_null(record_market_open(j, "radar-12", {})));
    EXPECT_TRUE(answered_null(record_shutdown_intent(j, "radar-12", "eula-declined")));
    EXPECT_TRUE(answered_null(prepare_updater_install(j, "radar-12")));
    // Both places are checked because the commands differ: counters go to the channel, while
    // intents go straight to the file.
    EXPECT_EQ(j.channel()->size(), 0u);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(RecordsFixture, IntentsAreWrittenBeforeAnsweringAndKeepKeysOut) {
    // Nothing drains the channel in this test, so the line can be in the file only if the command
    // wrote it before returning.
    ASSERT_TRUE(prepare_updater_install(j, "main"));
    std::string key = "0x" + std::string(64, 'a');
    ASSERT_TRUE(record_shutdown_intent(j, "main", "pasted " + key));
    EXPECT_EQ(read_file(file),
              "{\"k\":\"intent\",\"reason\":\"updater-install\",\"sid\":\"4711-23456\",\"t\":750}\n"
              "{\"k\":\"intent\",\"reason\":\"pasted [REDACTED-PK]\",\"sid\":\"4711-23456\",\"t\":750}\n");
}

TEST_F(RecordsFixture, WindowPhasesCountFromZeroAndOnlyDestroyedCarriesAlive) {
    auto port = make_journal_port(j);
    // A missing alive count is written as null, so the key is there in both records. "w" numbers
    // the phases from 0 across windows, which leaves the activity count at 2 after two calls.
    port->window_phase("main", "opening", std::nullopt);
    port->window_phase("abc::::42", "destroyed", 2);
    EXPECT_THAT(queued(), ::testing::ElementsAre(
                              R"({"alive":null,"k":"win","kind":"main","ph":"opening","sid":"4711-23456","t":750,"w":0})",
                              R"({"alive":2,"k":"win","kind":"singleLadder","ph":"destroyed","sid":"4711-23456","t":750,"w":1})"));
    EXPECT_EQ(j.window_activity_count.load(), 2u);
    // The exit record goes to the file directly and does not wait in the channel for a writer.
    port->write_exit_record("session-end");
    EXPECT_EQ(read_file(file),
              "{\"k\":\"exit\",\"reason\":\"session-end\",\"sid\":\"4711-23456\",\"t\":750}\n");
}

TEST_F(RecordsFixture, RepeatedEnvironmentIsMarked) {
    journal_env_record(j, "2.0.51", false);
    journal_env_record(j, "2.0.51", true);
    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 2u);
    // Indexing a parsed object with an absent key yields null, so this accepts a record without
    // "ra" as well as one with a null "ra".
    EXPECT_EQ(Json::parse(lines[0])["ra"], nullptr);
    EXPECT_EQ(Json::parse(lines[1])["ra"], true);
    EXPECT_EQ(Json::parse(lines[0])["wv2"], nullptr) << "no web view version was handed in";
}

TEST(HealthBreadcrumbs, AddAScrubbedSummaryWithTheWindowKindButNotTheLabel) {
    crash::ClientOptions options;
    options.dsn = "https://0123456789abcdef0123456789abcdef@ingest.qv.test/42";
    // The client needs a transport to be built; this one answers with a default Status and sends
    // nothing.
    struct NoTransport : crash::Transport {
        Status send_envelope(const crash::Dsn&, const crash::ClientOptions&,
                             const std::string&) override {
            return {};
        }
    };
    crash::Client client(options, std::make_unique<NoTransport>());
    HealthBreadcrumb b{3, 61, 2, "abc:::marketView"};
    // A "radar-" window gets a success answer, yet no breadcrumb is added.
    EXPECT_TRUE(record_health_breadcrumb(client, "radar-5", b));
    EXPECT_TRUE(client.breadcrumbs().empty());
    EXPECT_TRUE(record_health_breadcrumb(client, "abc:::marketView", b));
    auto crumbs = client.breadcrumbs();
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0]["category"], "app.health");
    EXPECT_EQ(crumbs[0]["level"], "info");
    EXPECT_EQ(crumbs[0]["message"], "listeners=3 uptime=61s windows=2");
    EXPECT_EQ(crumbs[0]["data"],
              Json({{"listener_count", 3}, {"uptime_sec", 61}, {"window_count", 2},
                    {"window_kind", "marketUndock"}}));
    // Searching the whole dump covers the message and the data alike: only the kind "marketUndock"
    // may appear, not the label it came from.
    EXPECT_EQ(crumbs[0].dump().find("abc:::"), std::string::npos);
}

// ---- Watchdog ----

TEST_F(RecordsFixture, WatchdogNotesAMissingWindowAfterTwelveSeconds) {
    // The cases are setup after 3 s, no setup at all, and setup at 12.5 s, which is too late for
    // the 12 s wait. Only the first leaves the file without a record.
    struct Case {
        std::optional<std::chrono::milliseconds> setup_at;
        std::size_t records;
    } cases[] = {{3s, 0}, {std::nullopt, 1}, {12500ms, 1}};
    for (const auto& c : cases) {
        // The cases share one path, so a record left by the case before would be counted again.
        fs::remove(file);
        // A fresh clock and journal hide the fixture's own. That is why "t" is 12000 here and not
        // 12750.
        ManualClock clock;
        Journal wj(clock, 4711);
        wj.set_start_instants(clock.steady_now(), 1765000123456);
        wj.publish_path(file);
        std::atomic<bool> setup_ran{false};
        // This callback stands in for sleeping. It moves the manual clock on by the requested
        // time, so the test does not really wait 12 seconds.
        no_window_watchdog(wj, setup_ran, [&](std::chrono::milliseconds d) {
            // A setup that falls inside the wait splits it in two: with 3 s out of 12 s the clock
            // moves 3 s, the flag is set, and the other 9 s follow. The total stays the same as in
            // the other cases.
            if (c.setup_at && *c.setup_at < d) {
                clock.advance(*c.setup_at);
                setup_ran = true;
                clock.advance(d - *c.setup_at);
            } else {
                clock.advance(d);
            }
        });
        auto lines = lines_of(read_file(file));
        ASSERT_EQ(lines.size(), c.records);
        if (c.records) {
            EXPECT_EQ(lines[0], R"({"after":12,"k":"nowindow","sid":"4711-23456","t":12000})");
        }
    }
}

// ---- Export ----

TEST_F(RecordsFixture, ExportCopiesTheJournalByteForByteUnderTheRunName) {
    TempDir home;
    // The folder has to exist beforehand: without it the export answers "copy-failed", as the next
    // test shows.
    fs::create_directories(home.path() / "Downloads");
    std::string content = "{\"k\":\"env\"}\n{\"k\":\"hb\"}\n";
    write_file(file, content);

    auto first = export_crash_report(j, "main", home.path());
    ASSERT_TRUE(first) << first.error();
    fs::path expected = home.path() / "Downloads" / "pm-crash-4711-23456.jsonl";
    EXPECT_EQ(first.value(), expected.string());
    EXPECT_EQ(read_file(expected), content);

    // The journal has grown between the two exports. The file name depends on the run alone, so
    // the second export replaces the first copy under the same path.
    write_file(file, content + "{\"k\":\"exit\"}\n");
    auto second = export_crash_report(j, "main", home.path());
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value(), first.value());
    EXPECT_EQ(read_file(expected), read_file(file));
    EXPECT_EQ(read_file(file), content + "{\"k\":\"exit\"}\n") << "the journal is unchanged";
}

TEST_F(RecordsFixture, ExportFailuresAnswerTheirCodes) {
    TempDir home;  // no Downloads folder in it
    ManualClock clock;
    Journal no_path(clock, 1);
    no_path.publish_path(std::nullopt);
    // A success turns into "ok", so an export that unexpectedly works shows up as a plain text
    // mismatch.
    auto error_of = [](const CommandResult& r) { return r.ok() ? std::string("ok") : r.error(); };

    // The order of the checks shows in the answers. The journal file does not exist yet, but a
    // missing home folder is reported first. With a home folder the answer is "empty", although
    // Downloads is missing too. Only once there is content does the copy itself fail.
    EXPECT_EQ(error_of(export_crash_report(j, "radar-3", home.path())),
              "Restricted: not available to the stats window");
    EXPECT_EQ(error_of(export_crash_report(j, "main", std::nullopt)), "no-destination");
    EXPECT_EQ(error_of(export_crash_report(no_path, "main", home.path())), "unavailable");
    EXPECT_EQ(error_of(export_crash_report(j, "main", home.path())), "empty");
    write_file(file, "{}\n");
    EXPECT_EQ(error_of(export_crash_report(j, "main", home.path())), "copy-failed");
}

// ---- Fatal errors ----

// Death tests fork at the statement, so the child writes into this test's journal.
using RecordsDeathTest = RecordsFixture;

// Has to equal the line of the fatal_error call below, which the panic record reports as its
// place. The call sits exactly two lines down, so adding or removing a line in between breaks the
// expected "at" value.
constexpr int kRaiseLine = __LINE__ + 2;
[[noreturn]] void raise_formatted(const std::string& what) {
    fatal_error("order book lost for " + what);
}

TEST_F(RecordsDeathTest, FatalErrorAppendsAPanicRecordWithItsPlaceAndMessage) {
    std::string key = "0x" + std::string(64, 'b');
    // The hook is installed inside the statement and so exists only in the forked child, leaving
    // the test process as it was. The file is on disk, so the parent can read the child's line
    // afterwards. The empty pattern accepts whatever the child prints.
    EXPECT_DEATH(
        {
            install_journal_panic_hook(j);
            raise_formatted(key);
        },
        "");
    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0],
        R"({"at":"src/diagnostics/records_test.cpp:)" + std::to_string(kRaiseLine) +
            R"(","k":"panic","msg":"order book lost for [REDACTED-PK]","sid":"4711-23456","t":750})");
}

// Same two-line distance as kRaiseLine, here to the throw statement. noinline keeps the throw in a
// function of its own instead of merging it into the calling lambda.
constexpr int kThrowLine = __LINE__ + 2;
[[noreturn, gnu::noinline]] void throw_uncaught(const std::string& what) {
    throw std::runtime_error(what);
}

TEST_F(RecordsDeathTest, UncaughtExceptionRecordsWhereItWasThrown) {
    // An exception that tries to leave a noexcept function ends in std::terminate. Without the
    // noexcept lambda it would reach the death test's own handling and not count as uncaught.
    EXPECT_DEATH(
        {
            install_journal_panic_hook(j);
            []() noexcept { throw_uncaught("book feed lost"); }();
        },
        "");
    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 1u);
    Json rec = Json::parse(lines[0]);
    EXPECT_EQ(rec["at"], "src/diagnostics/records_test.cpp:" + std::to_string(kThrowLine));
    EXPECT_EQ(rec["msg"], "book feed lost");
}

TEST_F(RecordsDeathTest, FatalErrorWhileThisThreadHoldsTheJournalStillWrites) {
    // The dying thread already owns the file mutex, and the guard is not released before the
    // process ends. The hook therefore has to get its line out without waiting for that release.
    EXPECT_DEATH(
        {
            install_journal_panic_hook(j);
            std::lock_guard held(j.file_mutex());
            fatal_error("inside an append");
        },
        "");
    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Json::parse(lines[0])["msg"], "inside an append");
}

TEST_F(RecordsDeathTest, NonTextPayloadGivesANullMessage) {
    EXPECT_DEATH(
        {
            install_journal_panic_hook(j);
            try {
                // An int has no what() text to record, so the message is null. Calling
                // std::terminate inside the handler keeps the int as the current exception while
                // the hook runs.
                throw 42;
            } catch (...) {
                std::terminate();
            }
        },
        "");
    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Json::parse(lines[0])["msg"], nullptr);
}

TEST_F(RecordsDeathTest, FatalSignalAppendsOnePanicRecord) {
    EXPECT_EXIT(
        {
            install_journal_panic_hook(j);
            ::raise(SIGSEGV);
        },
        // Killed by the signal, or ended by a sanitizer's handler that the hook handed on to.
        [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); },
        "");
    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 1u);
    Json rec = Json::parse(lines[0]);
    rec.erase("t");  // read from the real monotonic clock on this path
    // A signal has no source line, so the place is the signal's number (SIGSEGV is 11 on Linux)
    // and the message its name.
    EXPECT_EQ(rec, Json({{"at", "signal:11"}, {"k", "panic"}, {"msg", "SIGSEGV"}, {"sid", "4711-23456"}}));
}

}  // namespace
}  // namespace qv::diag
