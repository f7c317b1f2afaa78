/*
 * Checks the journal on real files in a temporary folder, with time moved by hand. The fixture
 * sets the start instants but leaves the path unpublished, so a test either publishes it or lets
 * the writer loop do so. ScriptedSource takes the channel's place and moves the clock itself,
 * which lets the writer loop run to its end on the test's own thread and hours of waiting pass at
 * once. Locking and killed trims are tested with real child processes instead.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <thread>

#include "platform/shell/testing/headless_host.h"
#include "src/diagnostics/journal_detail.h"
#include "src/diagnostics/test_support.h"

extern char** environ;

namespace qv::diag {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::lines_of;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// The wall time a fresh ManualClock shows; its last five digits give the "23456" in the expected
// run identifiers.
constexpr std::uint64_t kWallStart = 1765000123456;

// The order of the members matters: the journal is built on the clock, and the file path is taken
// from the folder declared before it.
struct JournalFixture : ::testing::Test {
    ManualClock clock;
    Journal j{clock, 4711};
    TempDir dir;
    fs::path file = journal_file_in(dir.path());

    void SetUp() override {
        j.set_start_instants(clock.steady_now(), kWallStart);
        fs::create_directories(file.parent_path());
    }
    void publish() { j.publish_path(file); }
};

// ---- Stamps and lines ----

TEST(JournalStamps, RunIdentifierHasNoLeadingZeros) {
    // The second part is the wall time modulo 100000: 1765000000042 leaves 42, not "00042", and
    // 1765000100000 leaves 0, which looks the same as an unknown start.
    struct Case {
        int pid;
        std::optional<std::uint64_t> wall;
        const char* sid;
    } cases[] = {{512, 1765000000042, "512-42"},
                 {4711, kWallStart, "4711-23456"},
                 {4711, std::nullopt, "4711-0"},
                 {7, 1765000100000, "7-0"}};
    for (const auto& c : cases) {
        ManualClock clock;
        Journal j(clock, c.pid);
        j.set_start_instants(clock.steady_now(), c.wall);
        EXPECT_EQ(j.sid(), c.sid);
    }
}

TEST(JournalStamps, TimeIsZeroBeforeTheStartAndCountsWholeMilliseconds) {
    ManualClock clock;
    Journal j(clock, 1);
    EXPECT_EQ(j.t_ms(), 0u);  // start never recorded
    j.set_start_instants(clock.steady_now() + 5s, kWallStart);
    EXPECT_EQ(j.t_ms(), 0u);  // the clock reads earlier than the start
    // The start lies 5 s ahead, so moving on by 6999 ms ends 1999 ms after it, and the seconds
    // round down to 1.
    clock.advance(5s + 1999ms);
    EXPECT_EQ(j.t_ms(), 1999u);
    EXPECT_EQ(j.up_seconds(), 1u);
}

TEST_F(JournalFixture, LinesAreCompactWithKeysInByteOrder) {
    // The "t" and "sid" given here are stale on purpose, and the stamp must replace them. In byte
    // order capitals come first, so "Zed" leads, and "mods" comes before the longer "modsNonMs".
    Json rec = {{"modsNonMs", 0}, {"mods", Json::array()}, {"Zed", "x"}, {"k", "intent"},
                {"t", 99}, {"sid", "stale"}};
    clock.advance(1500ms);
    stamp_journal_record(j, rec);
    EXPECT_EQ(journal_line_text(rec),
              R"({"Zed":"x","k":"intent","mods":[],"modsNonMs":0,"sid":"4711-23456","t":1500})");

    Json not_object = Json::array({1});
    stamp_journal_record(j, not_object);
    EXPECT_EQ(not_object, Json::array({1}));
}

TEST_F(JournalFixture, AppendWritesOneLinePerRecordOnlyOnceThePathIsPublished) {
    // This record is dropped, not kept for later: the file compared below starts with the exit
    // line at 2000 ms.
    append_journal_line(j, {{"k", "exit"}, {"reason", "clean"}});
    EXPECT_FALSE(fs::exists(file));
    publish();
    clock.advance(2s);
    journal_exit_record(j, true);
    journal_intent_record(j, "eula-declined");
    EXPECT_EQ(read_file(file),
              "{\"k\":\"exit\",\"reason\":\"clean\",\"sid\":\"4711-23456\",\"t\":2000}\n"
              "{\"k\":\"intent\",\"reason\":\"eula-declined\",\"sid\":\"4711-23456\",\"t\":2000}\n");
}

TEST(JournalTokens, ShortTokenIsEightLowerHexCharacters) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"00c0ffee", "00c0ffee"}, {"00C0FFEE", "x"}, {"abc", "x"},
                 {"0123456789", "x"},      {"", "x"},         {"0000000g", "x"}};
    for (const auto& c : cases) EXPECT_EQ(sanitize_short_token(c.in), c.out) << c.in;
}

TEST(JournalChannelTest, SendsNeverWaitAndDropWhenFullOrClosed) {
    JournalChannel ch;
    // 256 is the number of slots a channel has by default, so the next send is the first one
    // refused.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(ch.try_send(Json(i)));
    EXPECT_FALSE(ch.try_send(Json(256)));
    EXPECT_EQ(ch.size(), 256u);
    // The deadline has passed by the time of the wait, yet a queued record is still handed over,
    // oldest first.
    auto first = ch.pop_until(std::chrono::steady_clock::now());
    EXPECT_EQ(std::get<Json>(first), Json(0));
    ch.close();
    // One slot is free again after the pop, so this refusal can only come from closing.
    EXPECT_FALSE(ch.try_send(Json(1)));
}

TEST_F(JournalFixture, RecordsSentBeforeTheChannelExistsAreDropped) {
    journal_send_record(j, {{"k", "stall"}});
    ASSERT_TRUE(j.create_channel());
    EXPECT_FALSE(j.create_channel());
    journal_send_record(j, {{"k", "stall"}});
    // Only the second record is there: the first was sent without a channel and nothing kept it.
    ASSERT_EQ(j.channel()->size(), 1u);
}

// ---- Trim ----

// A journal of `count` lines of `width` bytes each (newline included); the last line is
// `last_extra` bytes longer.
std::string journal_of(std::size_t count, std::size_t width, std::size_t last_extra = 0) {
    std::string out;
    out.reserve(count * width + last_extra);
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = "{\"n\":" + std::to_string(i) + ",\"pad\":\"";
        std::size_t body = width - 1 + (i + 1 == count ? last_extra : 0);
        line.append(body - line.size() - 2, 'p');
        line += "\"}\n";
        out += line;
    }
    return out;
}

// Whether `after` is the newest whole lines of `before`, at most 6 MiB, and the line before
// them would not have fitted.
void expect_newest_lines_within_cap(const std::string& before, const std::string& after) {
    ASSERT_LE(after.size(), kTrimToBytes);
    ASSERT_GE(before.size(), after.size());
    // The result must be the exact tail of the old content. This holds only for input without
    // carriage returns and with a final newline, as the trim changes both.
    EXPECT_EQ(before.compare(before.size() - after.size(), after.size(), after), 0);
    std::size_t cut = before.size() - after.size();
    // Something must have been cut, or the byte before the cut looked at next would not exist.
    ASSERT_GT(cut, 0u);
    EXPECT_EQ(before[cut - 1], '\n');
    // Starts two bytes back to step over the newline that ends the last dropped line, and so finds
    // the end of the line before it.
    std::size_t prev = before.rfind('\n', cut - 2);
    std::size_t prev_len = cut - (prev == std::string::npos ? 0 : prev + 1);
    // Putting the last dropped line back would pass the limit, so the trim cut no more than it had
    // to.
    EXPECT_GT(after.size() + prev_len, kTrimToBytes);
}

TEST_F(JournalFixture, TrimLeavesEightMebibytesAloneAndCutsOneByteMore) {
    publish();
    // 8192 lines of 1024 bytes make exactly 8 MiB, the largest size that is left alone.
    std::string exact = journal_of(8192, 1024);
    ASSERT_EQ(exact.size(), kTrimAboveBytes);
    write_file(file, exact);
    EXPECT_FALSE(trim_journal(j, file));
    EXPECT_EQ(read_file(file), exact);

    std::string over = journal_of(8192, 1024, 1);
    ASSERT_EQ(over.size(), kTrimAboveBytes + 1);
    write_file(file, over);
    struct stat before{};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    EXPECT_TRUE(trim_journal(j, file));
    struct stat after{};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "the trim replaces the file by a rename";
    expect_newest_lines_within_cap(over, read_file(file));
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              2)
        << "only the journal and its lock file remain";
}

TEST_F(JournalFixture, TrimKeepsASingleOversizedNewestLine) {
    publish();
    // The small lines add 2 MiB to these 7, so the trim starts at 9 MiB; the last line alone is
    // over the 6 MiB target and must still survive.
    std::string big(7 * 1024 * 1024, 'b');
    write_file(file, journal_of(2048, 1024) + big);  // the newest line has no "\n" yet
    EXPECT_TRUE(trim_journal(j, file));
    EXPECT_EQ(read_file(file), big + "\n");
}

TEST_F(JournalFixture, TrimWorksOnBytesSoABrokenCharacterDoesNotStopIt) {
    publish();
    // A line cut by a crash in the middle of a two-byte character, then later lines.
    std::string content = "{\"msg\":\"caf\xC3\n" + journal_of(9000, 1024);
    write_file(file, content);
    EXPECT_TRUE(trim_journal(j, file));
    expect_newest_lines_within_cap(content, read_file(file));
}

TEST_F(JournalFixture, TrimDropsCarriageReturnsAtLineEnds) {
    publish();
    std::string content = journal_of(9000, 1024);
    // After the insertion the same newline sits one byte further on, so the search resumes two
    // bytes on; from any nearer point it would find that newline forever.
    for (std::size_t at = content.find('\n'); at != std::string::npos;
         at = content.find('\n', at + 2)) {
        content.insert(at, "\r");
    }
    write_file(file, content);
    ASSERT_TRUE(trim_journal(j, file));
    std::string after = read_file(file);
    EXPECT_EQ(after.find('\r'), std::string::npos);
    // The removed characters rule out a byte comparison with the old content, so only the size is
    // checked.
    EXPECT_LE(after.size(), kTrimToBytes);
}

// ---- Cross-process lock, held by flock(1) in another process ----

class OtherProcessLock {
public:
    // flock takes the lock and keeps it while its shell runs. The shell says "held" once the lock
    // is taken and then waits for input, so closing our end of the input pipe ends it and frees
    // the lock.
    explicit OtherProcessLock(const fs::path& lock_file) {
        int out[2], in[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        // O_CLOEXEC matters here: a child with its own copy of the writing end would never see its
        // input end, and release would wait for it forever.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string path = lock_file.string();
        char* argv[] = {const_cast<char*>("flock"), const_cast<char*>("-x"), path.data(),
                        const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>("echo held; read _"), nullptr};
        EXPECT_EQ(::posix_spawnp(&pid_, "flock", &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(in[0]);
        release_fd_ = in[1];
        char buf[8] = {};
        EXPECT_EQ(::read(out[0], buf, 5), 5);  // "held\n": the lock is taken
        ::close(out[0]);
    }
    ~OtherProcessLock() { release(); }
    // Can be called twice, as the destructor does after an explicit release. It waits for the
    // process to end, so on return that process no longer holds the lock.
    void release() {
        if (release_fd_ < 0) return;
        ::close(release_fd_);
        release_fd_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
};

TEST_F(JournalFixture, WithTheLockHeldElsewhereAnAppendGoesOnAndATrimGivesUp) {
    publish();
    // About 8.8 MiB, over the trim limit, so the trim gets as far as the lock and gives up there
    // and not at the size check.
    std::string big = journal_of(9000, 1024);
    write_file(file, big);
    OtherProcessLock other(file.string() + ".lck");

    EXPECT_FALSE(lock_journal_file(file, 2).has_value());
    EXPECT_FALSE(trim_journal(j, file));
    journal_intent_record(j, "close-threw");
    std::string now = read_file(file);
    // The old content stands unchanged and the new line follows it, although the lock was never
    // obtained.
    EXPECT_EQ(now.substr(0, big.size()), big);
    EXPECT_THAT(now.substr(big.size()), ::testing::HasSubstr("\"reason\":\"close-threw\""));

    other.release();
    // The lock taken here is a temporary that ends with this statement; kept in a variable, it
    // would block the trim on the next line.
    EXPECT_TRUE(lock_journal_file(file, 1).has_value());
    EXPECT_TRUE(trim_journal(j, file));
}

// ---- Writer thread on virtual time ----

// Feeds the writer: each step happens at its virtual time; without a step before the deadline
// the clock jumps to the deadline. After `end` the source closes.
class ScriptedSource : public RecordSource {
public:
    struct Step {
        std::chrono::milliseconds at;
        std::function<std::optional<Json>()> act;  // a record to hand over, or none
    };
    ScriptedSource(ManualClock& clock, std::chrono::steady_clock::time_point origin,
                   std::chrono::milliseconds end)
        : clock_(clock), origin_(origin), end_(end) {}

    // Steps must be added in order of time, because pop_until looks only at the front one.
    void at(std::chrono::milliseconds when, std::function<std::optional<Json>()> act) {
        steps_.push_back({when, std::move(act)});
    }
    void record_at(std::chrono::milliseconds when, Json rec) {
        at(when, [rec] { return std::optional<Json>(rec); });
    }

    // Runs the steps due by the deadline, the deadline itself included. A step that returns no
    // record only acts on the test's state, and the same wait goes on to the next step.
    SourceItem pop_until(std::chrono::steady_clock::time_point deadline) override {
        while (!steps_.empty() && origin_ + steps_.front().at <= deadline) {
            Step s = std::move(steps_.front());
            steps_.pop_front();
            move_to(origin_ + s.at);
            if (auto rec = s.act()) return std::move(*rec);
        }
        // An end that falls exactly on the deadline gives the timeout first and closes on a later
        // call.
        if (origin_ + end_ < deadline) {
            move_to(origin_ + end_);
            return SourceClosed{};
        }
        move_to(deadline);
        return WaitTimedOut{};
    }

private:
    void move_to(std::chrono::steady_clock::time_point t) {
        auto now = clock_.steady_now();
        // Time never moves back: a step whose time has already passed runs at the present time.
        if (t > now) clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(t - now));
    }
    ManualClock& clock_;
    std::chrono::steady_clock::time_point origin_;
    std::chrono::milliseconds end_;
    std::deque<Step> steps_;
};

// An empty kind selects every record. Each line is parsed, so a torn line throws and fails the
// test.
std::vector<Json> records_of(const fs::path& file, std::string_view kind = "") {
    std::vector<Json> out;
    for (const auto& line : lines_of(read_file(file))) {
        Json r = Json::parse(line);
        if (kind.empty() || r["k"] == kind) out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::uint64_t> times_of(const std::vector<Json>& records) {
    std::vector<std::uint64_t> out;
    for (const auto& r : records) out.push_back(r["t"].get<std::uint64_t>());
    return out;
}

TEST_F(JournalFixture, HeartbeatsComeEveryMinuteAndEveryFiveSecondsAfterWindowActivity) {
    ScriptedSource source(clock, clock.steady_now(), 240s);
    source.at(90s, [&]() -> std::optional<Json> {
        // The "win" record as journal_window_phase makes it, arriving through the channel.
        std::uint64_t w = j.window_activity_count.fetch_add(1);
        Json rec = {{"k", "win"}, {"w", w}, {"kind", "main"}, {"ph", "opening"}, {"alive", nullptr}};
        stamp_journal_record(j, rec);
        return rec;
    });
    journal_writer_loop(j, source, "2.0.51", dir.path());

    // The activity at 90 s pulls the heartbeat due at 120 s to 95 s and makes the pace fast until
    // 150 s. The wait begun at 145 s still has a short interval, which gives the one at 155 s;
    // then a full minute leads to 215 s, and 275 s is past the end.
    std::vector<std::uint64_t> expected = {60000};
    for (std::uint64_t t = 95000; t <= 155000; t += 5000) expected.push_back(t);
    expected.push_back(215000);
    EXPECT_EQ(times_of(records_of(file, "hb")), expected);

    auto lines = lines_of(read_file(file));
    EXPECT_EQ(lines[2],
              R"({"alive":null,"gdi":null,"handles":null,"k":"win","kind":"main","ph":"opening",)"
              R"("privMB":null,"sid":"4711-23456","t":90000,"usr":null,"w":0})");
    auto hb = Json::parse(lines[1]);
    // The wall time is the start plus 60000 ms. "wins" and "mtLag" are null because no host is set
    // to count windows or run a probe.
    EXPECT_EQ(lines[1], R"({"churn":0,"gdi":null,"handles":null,"k":"hb","mtLag":null,)"
                        R"("privMB":null,"sid":"4711-23456","t":60000,"thr":null,"up":60,)"
                        R"("usr":null,"wall":1765000183456,"wins":null})");
}

TEST_F(JournalFixture, FirstRecordIsTheEnvironmentOfTheRun) {
    j.set_webview_version(WebViewVersion{2, 50, 1});
    // Ends after 1 s, well before the first heartbeat, and the clock has not moved when the
    // environment is written, hence "t" 0 and the unchanged wall time.
    ScriptedSource source(clock, clock.steady_now(), 1s);
    journal_writer_loop(j, source, "2.0.51", dir.path());
    long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(lines_of(read_file(file)).at(0),
              R"({"arch":"x86_64","cores":)" + std::to_string(cores) +
                  R"(,"gdi":null,"handles":null,"k":"env","mods":[],"modsNonMs":0,"os":null,)"
                  R"("privMB":null,"ra":null,"ramMB":null,"sid":"4711-23456","t":0,"thr":null,)"
                  R"("usr":null,"v":"2.0.51","wall":1765000123456,"wv2":"2.50.1"})");
}

TEST_F(JournalFixture, LagProbeReportsTheGrowingBlockOfTheMainThread) {
    shell::testing::HeadlessHost host;
    host.add_window("main");
    j.set_host(&host);
    ScriptedSource source(clock, clock.steady_now(), 250s);
    // The main thread is blocked from the first probe (60 s) until 200 s.
    source.at(200s, [&]() -> std::optional<Json> {
        host.run_pending();
        return std::nullopt;
    });
    journal_writer_loop(j, source, "2.0.51", dir.path());

    std::vector<Json> lags;
    for (const auto& hb : records_of(file, "hb")) {
        lags.push_back(hb["mtLag"]);
        EXPECT_EQ(hb["wins"], 1);
    }
    // At 60 s no probe had been sent. At 120 s and 180 s the first one was still waiting, and its
    // age grew. It ran at 200 s, 140 s late, and that is what the heartbeat at 240 s reports.
    EXPECT_EQ(lags, (std::vector<Json>{nullptr, 60000, 120000, 140000}));
    EXPECT_TRUE(j.lag_probe_pending.load()) << "a new probe went out at 240 s";
}

TEST_F(JournalFixture, LagProbeIsNotLeftPendingOnceTheLoopHasEnded) {
    shell::testing::HeadlessHost host;
    host.add_window("main");
    j.set_host(&host);
    ScriptedSource source(clock, clock.steady_now(), 250s);
    // The first probe runs 5 s late; the loop ends at 100 s.
    source.at(65s, [&]() -> std::optional<Json> {
        host.run_pending();
        return std::nullopt;
    });
    source.at(100s, [&]() -> std::optional<Json> {
        host.end_loop();
        return std::nullopt;
    });
    journal_writer_loop(j, source, "2.0.51", dir.path());

    std::vector<Json> lags;
    for (const auto& hb : records_of(file, "hb")) lags.push_back(hb["mtLag"]);
    // The first probe ran at 65 s, 5 s late. From 120 s on the host refuses each new one, so the
    // last finished lag is repeated; a probe left pending would show up as a growing lag instead.
    EXPECT_EQ(lags, (std::vector<Json>{nullptr, 5000, 5000, 5000}));
    EXPECT_FALSE(j.lag_probe_pending.load());
}

TEST_F(JournalFixture, Every256thRecordChecksTheSizeAndATrimIsFollowedByAnEnvironment) {
    // Closes at 50 s, before the first heartbeat at 60 s, so the only size check after the start
    // is the one that counts records.
    ScriptedSource source(clock, clock.steady_now(), 50s);
    // The file grows only at 1 s, after the writer's trim at the start, which would otherwise cut
    // it before any record is counted.
    source.at(1s, [&]() -> std::optional<Json> {
        std::ofstream(file, std::ios::app) << journal_of(9000, 1024);
        return std::nullopt;
    });
    for (int i = 1; i <= 256; ++i) {
        source.record_at(2s, {{"k", "stall"}, {"n", i}});
        if (i == 255) {
            // Runs in the wait that follows the 255th record, when that record is already in the
            // file.
            source.at(2s, [&]() -> std::optional<Json> {
                EXPECT_GT(fs::file_size(file), kTrimAboveBytes) << "the 255th record trims nothing";
                return std::nullopt;
            });
        }
    }
    journal_writer_loop(j, source, "2.0.51", dir.path());

    // The extra 4096 bytes leave room for the environment line, which is appended after the trim
    // and so on top of its target.
    EXPECT_LE(fs::file_size(file), kTrimToBytes + 4096);
    auto records = records_of(file);
    auto last_stall = std::find_if(records.begin(), records.end(),
                                   [](const Json& r) { return r.value("k", "") == "stall" && r.value("n", 0) == 256; });
    ASSERT_NE(last_stall, records.end());
    // A dereference of the end would be undefined, so the test stops here if nothing follows the
    // last record.
    ASSERT_NE(last_stall + 1, records.end());
    EXPECT_EQ((last_stall + 1)->at("k"), "env");
    EXPECT_EQ((last_stall + 1)->at("ra"), true);
}

TEST_F(JournalFixture, WithoutADataFolderTheWriterConsumesRecordsAndWritesNothing) {
    // 70 s takes in the heartbeat at 60 s as well, so both ways of appending run without a path.
    ScriptedSource source(clock, clock.steady_now(), 70s);
    source.record_at(1s, {{"k", "stall"}});
    journal_writer_loop(j, source, "2.0.51", std::nullopt);
    EXPECT_FALSE(j.path().has_value());
    // The fixture made this folder, so it exists but must hold neither a journal nor a lock file.
    EXPECT_TRUE(fs::is_empty(dir.path() / "diagnostics" / "crash"));
}

TEST_F(JournalFixture, TrimsKilledMidwayLeaveAWholeJournalAndTheNextStartRemovesTheirFiles) {
    const std::string before = journal_of(9000, 1024);
    const fs::path folder = file.parent_path();
    // Two names close to those of trim leftovers, one without a numeric pid and one of another
    // file; the clean-up must spare both.
    write_file(folder / "pm-crash.jsonl.notapid.tmp", "kept");
    write_file(folder / "window-slots.json.1.tmp", "kept");
    // How long one trim takes here, to spread the kills over the whole of it.
    write_file(file, before);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(trim_journal(j, file));
    auto span = std::chrono::steady_clock::now() - started;
    int left = 0;
    constexpr int kRounds = 24;
    for (int round = 0; round < kRounds; ++round) {
        write_file(file, before);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child builds its own journal, so its mutex is fresh, and it reports just before
        // trimming so that the parent can time the kill from there.
        if (child == 0) {
            ManualClock c;
            Journal own{c, ::getpid()};
            (void)::write(ready[1], "go", 2);
            (void)trim_journal(own, file);
            ::pause();  // a finished trim waits for its kill like an unfinished one
            ::_exit(0);
        }
        ::close(ready[1]);
        char buf[2];
        ASSERT_EQ(::read(ready[0], buf, 2), 2);
        ::close(ready[0]);
        // trim_journal names its copy after the pid of the process that trims, which here is the
        // child.
        fs::path tmp = file;
        tmp += "." + std::to_string(child) + ".tmp";
        if (round % 2 == 0) {
            // Kills land all over the trim: reading, writing the copy, renaming.
            std::this_thread::sleep_for(span * (round + 1) / kRounds);
        } else {
            // And as soon as the copy is there, before its rename.
            std::error_code ec;
            // Stops when the copy appears or when the journal's size shows that the rename is
            // already done. The count limits the wait to roughly 10 s of sleeping if neither
            // happens.
            for (int i = 0;
                 i < 100000 && !fs::exists(tmp, ec) && fs::file_size(file, ec) == before.size();
                 ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        std::string after = read_file(file);
        // Whatever the moment of the kill, the journal is either the untouched old file or the
        // complete trimmed one, never something between.
        if (after != before) expect_newest_lines_within_cap(before, after);
        left += fs::exists(tmp);
    }
    // Without at least one leftover copy, the clean-up check below would have nothing to prove.
    ASSERT_GT(left, 0) << "no kill landed between the copy and its rename";

    // A normal start of the writer, whose clean-up runs before it publishes the path.
    ScriptedSource source(clock, clock.steady_now(), 1s);
    journal_writer_loop(j, source, "2.0.51", dir.path());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    // The lock file stays, as releasing a lock only closes it; the leftover copies are gone and
    // both similar names are still there.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("pm-crash.jsonl", "pm-crash.jsonl.lck",
                                                       "pm-crash.jsonl.notapid.tmp",
                                                       "window-slots.json.1.tmp"));
    for (const std::string& line : lines_of(read_file(file)))
        EXPECT_TRUE(Json::accept(line)) << line.substr(0, 40);
}

}  // namespace
}  // namespace qv::diag
