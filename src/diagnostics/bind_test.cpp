// The diagnostics rows of the command table, called as a window calls them: argument names,
// argument errors before the stats-window rule, and what reaches the process journal. Also the
// real writer thread, which installs process-wide hooks and so lives here, away from the
// death tests.
#include "src/app/test_support.h"
#include "src/diagnostics/journal_detail.h"
#include "src/diagnostics/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace qv::diag {
namespace {

using testing::TempDir;
using testing::lines_of;
using testing::read_file;
namespace fs = std::filesystem;

// Rows run in order on the process journal, and no writer thread is started here, so what a
// command queues stays in the channel until the test takes it out.
TEST(DiagnosticsRows, ReadTheirArgumentsThenRecordOrStayQuiet) {
    TempDir data, home;
    // The export at the end writes to Downloads under HOME, so HOME is redirected before any
    // command runs.
    fs::create_directories(home.path() / "Downloads");
    ::setenv("HOME", home.path().c_str(), 1);
    Journal& j = process_journal();
    j.record_start_instants();
    fs::path file = journal_file_in(data.path());
    // The writer's set-up is done by hand: records appended at once need the folder and the
    // published path, queued ones need the channel.
    fs::create_directories(file.parent_path());
    j.publish_path(file);
    ASSERT_TRUE(j.create_channel());

    app::testing::AppFixture f;
    // For radar-1, an empty memory record is answered null but heapMb 12.5 gives an argument
    // error, which shows that arguments are read before the caller is judged. 4294967296 is one
    // more than the 32-bit listener_count can hold.
    struct Case {
        const char* label;
        const char* command;
        Json args;
        const char* answer;  // "null", or the start of the error text
        const char* queued;  // the kind sent to the writer, or ""
    } cases[] = {
        {"main", "record_egress_counters", {{"counts", Json::object()}}, "null", "egress"},
        {"main", "record_main_thread_stalls", {{"counts", {{"count", 1}}}}, "null", "stall"},
        {"main", "record_market_open", {{"phases", Json::object()}}, "null", "open"},
        {"abc:::marketView", "record_window_memory", {{"memory", {{"heapMb", 1}}}}, "null", "mem"},
        {"radar-1", "record_window_memory", {{"memory", Json::object()}}, "null", ""},
        {"radar-1", "record_window_memory", {{"memory", {{"heapMb", 12.5}}}},
         "invalid args `memory` for command `record_window_memory`", ""},
        {"main", "record_window_memory", {{"memory", {{"heapMb", -1}}}},
         "invalid args `memory` for command `record_window_memory`", ""},
        {"main", "record_egress_counters", Json::object(),
         "invalid args `counts` for command `record_egress_counters`", ""},
        {"radar-5", "record_health_breadcrumb", {{"payload", Json::object()}}, "null", ""},
        {"main", "record_health_breadcrumb", {{"payload", {{"listener_count", 4294967296u}}}},
         "invalid args `payload` for command `record_health_breadcrumb`", ""},
        {"main", "record_shutdown_intent", Json::object(),
         "invalid args `reason` for command `record_shutdown_intent`", ""},
        {"radar-2", "record_shutdown_intent", {{"reason", "eula-declined"}}, "null", ""},
        {"main", "record_shutdown_intent", {{"reason", "eula-declined"}}, "null", ""},
        {"main", "prepare_updater_install", Json::object(), "null", ""},
        {"radar-3", "export_crash_report", Json::object(),
         "Restricted: not available to the stats window", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.command);
        auto r = f.call(c.label, c.command, c.args);
        ASSERT_TRUE(r.has_value());
        if (std::string(c.answer) == "null") {
            ASSERT_TRUE(r->ok()) << r->error();
            EXPECT_TRUE(r->value().is_null());
        } else {
            ASSERT_FALSE(r->ok());
            EXPECT_THAT(r->error(), ::testing::StartsWith(c.answer));
        }
        if (*c.queued) {
            ASSERT_EQ(j.channel()->size(), 1u);
            // Taking the record out leaves the channel empty for the next row's size check. The
            // deadline is the present moment, so the pop does not wait.
            auto item = j.channel()->pop_until(std::chrono::steady_clock::now());
            EXPECT_EQ(std::get<Json>(item)["k"], c.queued);
        } else {
            EXPECT_EQ(j.channel()->size(), 0u);
        }
    }
    auto lines = lines_of(read_file(file));
    // Two rows append to the file on the calling thread: the shutdown intent from main and
    // prepare_updater_install. The same intent from radar-2 is answered null and leaves no line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Json::parse(lines[0])["reason"], "eula-declined");
    EXPECT_EQ(Json::parse(lines[1])["reason"], "updater-install");

    auto exported = f.call("main", "export_crash_report");
    ASSERT_TRUE(exported && exported->ok()) << (exported ? exported->error() : "no answer");
    fs::path copy = exported->value().get<std::string>();
    EXPECT_EQ(copy, home.path() / "Downloads" / ("pm-crash-" + j.sid() + ".jsonl"));
    EXPECT_EQ(read_file(copy), read_file(file));
}

// Uses a journal of its own, because a journal's channel can be created only once and the test
// above needs to create the process journal's.
TEST(JournalStart, RunsTheWriterThreadOnceAndItWritesWhatIsSent) {
    TempDir data;
    // Leaked on purpose: the detached writer thread keeps using it until the process ends.
    auto* j = new Journal(system_clock(), 4711);
    j->record_start_instants();
    ASSERT_TRUE(start_journal(*j, kJournalVersion, data.path()));
    EXPECT_FALSE(start_journal(*j, kJournalVersion, data.path()));
    // The channel exists once start_journal has returned, so this record may be queued before the
    // writer has written its env line, and it still comes second.
    journal_send_record(*j, {{"k", "stall"}, {"n", 1}});

    fs::path file = journal_file_in(data.path());
    std::vector<std::string> lines;
    // The file is filled by another thread, so it is polled: 1000 sleeps of 10 ms give the writer
    // about ten seconds.
    for (int i = 0; i < 1000 && lines.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = lines_of(read_file(file));
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Json::parse(lines[0])["k"], "env");
    EXPECT_EQ(Json::parse(lines[1])["k"], "stall");

    bool named = false;
    // The writer is detached and leaves no handle, so its name is looked for among the process's
    // tasks. The kernel ends comm with a newline, which the comparison includes.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        named = named || read_file(task.path() / "comm") == "pm-crash\n";
    }
    EXPECT_TRUE(named) << "the writer thread is named pm-crash";
}

}  // namespace
}  // namespace qv::diag
