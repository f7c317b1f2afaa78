/*
 * Checks the slots file from both sides: what the loader accepts, repairs or drops, and what a
 * save puts on disk. The loading tests plant files in a temporary folder or build JSON in memory,
 * then inspect the parsed result. The saving tests change the state and its generation by hand, as
 * a save compares that number with the last one written. Failures are provoked with real
 * obstacles, a folder in the way of the temporary file and a lock that is already held.
 */
#include "src/window_slots/file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/window_slots/test_util.h"

namespace qv::window_slots {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The two contents differ in slot number and in the imported flag, so a test can tell from the
// loaded state which file it came from.
const char* kGood =
    R"({"imported":false,"slots":{"3":[{"at":5,"height":600,"layout":"","maximized":false,"scale":1,"width":800,"x":10,"y":20}]},"version":1})";
const char* kOther =
    R"({"imported":true,"slots":{"4":[{"at":1,"height":300,"layout":"","maximized":false,"scale":2,"width":400,"x":1,"y":2}]},"version":1})";

TEST(SlotsLoad, FallsBackToTheBackupAndMarksDamageAsImported) {
    struct Case {
        const char* name;
        // nullopt means the file is not created, while an empty string creates an empty file. The
        // loader treats the two differently.
        std::optional<std::string> main, bak;
        std::optional<std::uint32_t> slot;  // the slot that loads, none: empty state
        // Where kOther loads, true comes from its own content. Where nothing loads, true comes
        // from the rule that an existing but unreadable file counts as imported.
        bool imported;
    } cases[] = {
        {"good main", kGood, kOther, 3, false},
        {"corrupt main, good backup", std::string("{\"slots\":"), kOther, 4, true},
        {"main holds an array", std::string("[1,2]"), kOther, 4, true},
        {"main not UTF-8", std::string("{\"imported\":true,\"x\":\"\xff\"}"), kOther, 4, true},
        {"both corrupt", std::string("{"), std::string("nope"), std::nullopt, true},
        {"truncated main, no backup", std::string(kGood).substr(0, 40), std::nullopt, std::nullopt,
         true},
        {"empty main file", std::string(), std::nullopt, std::nullopt, true},
        {"neither file", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.main) write_text(dir.file("window-slots.json"), *c.main);
        if (c.bak) write_text(dir.file("window-slots.json.bak"), *c.bak);
        auto s = open_window_slots(dir.path());
        EXPECT_EQ(s->path, dir.file("window-slots.json"));
        EXPECT_EQ(s->data.imported, c.imported);
        if (c.slot) {
            ASSERT_EQ(s->data.places.size(), 1u);
            EXPECT_TRUE(s->data.places.count(*c.slot));
        } else {
            EXPECT_TRUE(s->data.places.empty());
        }
        // Loading is not a change: generation 0 equals the saved generation, so nothing is due to
        // be written.
        EXPECT_EQ(s->data.generation, 0u);
    }
}

TEST(SlotsLoad, WithoutAFolderNothingIsEverWritten) {
    auto s = open_window_slots(std::nullopt);
    EXPECT_FALSE(s->path);
    EXPECT_FALSE(s->data.imported);
    // Gives the save something new to write, so a success for unchanged content cannot be the
    // expected answer. The missing path is what makes it fail.
    s->data.generation = 1;
    EXPECT_FALSE(save_window_slots(*s));
}

TEST(SlotsFile, WritesSortedKeysAndTheNumberRule) {
    PlacesMap places;
    // Negative zero, a fraction and a time that is not a number each take a different branch of
    // number_json: they come out as 0, 1280.5 and null.
    Place p = testing::place_at(10.0, -0.0, 1280.5, 720, std::numeric_limits<double>::quiet_NaN());
    p.scale = 1.25;
    p.screen =
        Screen{.name = std::nullopt, .x = 0, .y = 0, .width = 1920, .height = 1080, .scale = 1};
    p.dx = 10, p.dy = 0;
    p.layout = "A:1920x1080@1";
    // Inserted out of order on purpose of the comparison below, where the keys appear as "1",
    // "10", "100", "2". The value 1e17 lies above 2^53, so it is written in exponent form.
    for (std::uint32_t n : {2u, 100u, 1u, 10u})
        places[n] = {testing::place_at(n, 1e17, 100, 100, 1)};
    // Replaces the simple place the loop stored for slot 1 with the detailed one.
    places[1] = {p};
    std::vector<std::vector<Screen>> seen = {
        {Screen{.name = "A", .width = 1920, .height = 1080},
         Screen{.name = "B", .x = 1920, .width = 800.5, .height = 600, .scale = 2}}};
    std::string bytes = encode_window_slots(places, true, seen);
    EXPECT_EQ(
        bytes,
        R"({"imported":true,"seen":[[{"height":1080,"name":"A","scale":1,"width":1920,"x":0,"y":0},)"
        R"({"height":600,"name":"B","scale":2,"width":800.5,"x":1920,"y":0}]],"slots":{)"
        R"("1":[{"at":null,"dx":10,"dy":0,"height":720,"layout":"A:1920x1080@1","maximized":false,"scale":1.25,)"
        R"("screen":{"height":1080,"name":null,"scale":1,"width":1920,"x":0,"y":0},"width":1280.5,"x":10,"y":0}],)"
        R"("10":[{"at":1,"height":100,"layout":"","maximized":false,"scale":1,"width":100,"x":10,"y":1e+17}],)"
        R"("100":[{"at":1,"height":100,"layout":"","maximized":false,"scale":1,"width":100,"x":100,"y":1e+17}],)"
        R"("2":[{"at":1,"height":100,"layout":"","maximized":false,"scale":1,"width":100,"x":2,"y":1e+17}]},)"
        R"("version":1})");
    // The non-finite time stamp reads back as 0, and the rest as written.
    auto back = load_window_slots(bytes);
    ASSERT_TRUE(back);
    // null is not a number to the reader, so the time falls back to 0 and the place itself
    // survives.
    EXPECT_EQ(back->places.at(1)[0].at, 0);
    EXPECT_EQ(back->places.at(1)[0].width, 1280.5);
    EXPECT_EQ(back->seen, seen);
}

// The pair around 2^53 marks the switch: 9007199254740991 is the last whole value written as an
// integer, and the next one is written as a double.
TEST(SlotsFile, NumbersTable) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {{10.0, "10"},
                 {-40, "-40"},
                 {-0.0, "0"},
                 {1280.5, "1280.5"},
                 {0.1, "0.1"},
                 {9007199254740991.0, "9007199254740991"},
                 {9007199254740992.0, "9.007199254740992e+15"},
                 {std::numeric_limits<double>::infinity(), "null"},
                 {std::nan(""), "null"}};
    for (const auto& c : cases) EXPECT_EQ(number_json(c.v).dump(), c.text) << c.v;
}

// A place that parses as it stands. Fields in extra replace or add to the defaults, so a case
// states just the field it is about.
Json place_json(Json extra = Json::object()) {
    Json p = {{"x", 1}, {"y", 2}, {"width", 800}, {"height", 600}, {"at", 1}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
}

// Works like place_json, for a screen that is valid both alone and in a list.
Json screen_json(Json extra = Json::object()) {
    Json s = {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"scale", 1}, {"name", "A"}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
}

TEST(SlotsFile, ReadRulesSkipBadEntriesOneByOne) {
    // Slot keys: only 1..100 in digits with at most one plus sign count.
    auto keys = import_places(Json{{"0", Json::array({place_json()})},
                                   {"101", Json::array({place_json()})},
                                   {"-1", Json::array({place_json()})},
                                   {"x", Json::array({place_json()})},
                                   {"+7", Json::array({place_json()})},
                                   {" 8", Json::array({place_json()})},
                                   {"++9", Json::array({place_json()})},
                                   {"4294967297", Json::array({place_json()})},
                                   {"5", place_json()}});
    // "+7" alone survives. "0" and "101" are numbers outside the range, "-1", "x", " 8" and "++9"
    // contain a character that is not a digit, and "5" holds an object instead of an array.
    // "4294967297" is 2^32 + 1, which would pass for slot 1 if it were cut to 32 bits.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(keys.count(7));

    struct Case {
        const char* name;
        Json place;
        // Receives the parse result itself, so a case can expect either no place at all or a place
        // with one field fallen back. Limits are tested on both sides, such as 8192 and 8193 bytes
        // of layout.
        std::function<void(const std::optional<Place>&)> check;
    } cases[] = {
        {"width 99.5 skips the place", place_json({{"width", 99.5}}),
         [](auto& p) { EXPECT_FALSE(p); }},
        {"x beyond ten million skips it", place_json({{"x", 10000001}}),
         [](auto& p) { EXPECT_FALSE(p); }},
        {"scale 0 reads as 1", place_json({{"scale", 0}}),
         [](auto& p) { EXPECT_EQ(p->scale, 1.0); }},
        {"scale -2 reads as 1", place_json({{"scale", -2}}),
         [](auto& p) { EXPECT_EQ(p->scale, 1.0); }},
        {"scale text reads as 1", place_json({{"scale", "2"}}),
         [](auto& p) { EXPECT_EQ(p->scale, 1.0); }},
        {"layout of 8193 bytes reads empty", place_json({{"layout", std::string(8193, 'a')}}),
         [](auto& p) { EXPECT_EQ(p->layout, ""); }},
        {"layout of 8192 bytes is kept", place_json({{"layout", std::string(8192, 'a')}}),
         [](auto& p) { EXPECT_EQ(p->layout.size(), 8192u); }},
        {"maximized only for true", place_json({{"maximized", 1}}),
         [](auto& p) { EXPECT_FALSE(p->maximized); }},
        {"empty screen name reads as none",
         place_json({{"screen", screen_json({{"name", ""}})}, {"dx", 5}}),
         [](auto& p) {
             ASSERT_TRUE(p->screen);
             // Losing the name does not make the screen invalid, so the offset beside it is still
             // read.
             EXPECT_FALSE(p->screen->name);
             EXPECT_EQ(p->dx, 5);
         }},
        {"513-byte screen name reads as none",
         place_json({{"screen", screen_json({{"name", std::string(513, 'n')}})}}),
         [](auto& p) { EXPECT_FALSE(p->screen->name); }},
        {"screen scale 0 drops screen and offsets",
         place_json({{"screen", screen_json({{"scale", 0}})}, {"dx", 5}, {"dy", 6}}),
         [](auto& p) {
             // A rejected screen takes both offsets with it, although 5 and 6 are valid numbers.
             EXPECT_FALSE(p->screen);
             EXPECT_FALSE(p->dx);
             EXPECT_FALSE(p->dy);
         }},
        {"offsets without a screen are not read", place_json({{"dx", 5}}),
         [](auto& p) { EXPECT_FALSE(p->dx); }},
        {"17 screens make no arrangement",
         place_json({{"arrangement", Json(std::vector<Json>(17, screen_json()))}}),
         [](auto& p) { EXPECT_FALSE(p->arrangement); }},
        {"a screen of height 0 makes no arrangement",
         place_json({{"arrangement", {screen_json(), screen_json({{"height", 0}})}}}),
         [](auto& p) { EXPECT_FALSE(p->arrangement); }},
        {"16 screens are an arrangement",
         place_json({{"arrangement", Json(std::vector<Json>(16, screen_json()))}}),
         [](auto& p) { EXPECT_EQ(p->arrangement->size(), 16u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(parse_imported_slot(c.place));
    }
}

TEST(SlotsFile, KeepsTheSixNewestPlacesAndEightSeenConfigurations) {
    Json list = Json::array();
    // x repeats the time, so the x values checked below show both which places were kept and their
    // order.
    for (int at : {3, 7, 1, 5, 6, 2, 4}) list.push_back(place_json({{"at", at}, {"x", at}}));
    list.push_back(place_json({{"at", 7}, {"x", 70}}));  // same time: file order stays
    auto places = import_places(Json{{"1", list}});
    std::vector<double> xs;
    for (const auto& p : places.at(1)) xs.push_back(p.x);
    // Eight places go in. Sorted by time they read 7, 70, 6, 5, 4, 3, 2, 1 by x, and the cut to
    // six drops 2 and 1. The tie at time 7 keeps 7 before 70, which a sort that is not stable
    // would not promise.
    EXPECT_EQ(xs, (std::vector<double>{7, 70, 6, 5, 4, 3}));

    Json seen = Json::array();
    seen.push_back(Json::array({screen_json({{"height", 0}})}));  // rejected, not counted
    for (int i = 0; i < 10; ++i)
        seen.push_back(Json::array({screen_json({{"x", i}}), screen_json()}));
    // Goes through text and load_window_slots because the limit on seen configurations is applied
    // there, not in a function of its own.
    auto data = load_window_slots(Json{{"seen", seen}, {"imported", true}}.dump());
    ASSERT_TRUE(data);
    ASSERT_EQ(data->seen.size(), 8u);
    EXPECT_EQ(data->seen[0][0].x, 0);
    // Of eleven entries the first is rejected and the next eight are kept, so the last one has x
    // 7. Had the rejected entry counted, seven would remain.
    EXPECT_EQ(data->seen[7][0].x, 7);
    EXPECT_TRUE(data->imported);
}

TEST(SlotsFile, StartUpRemovesLeftoverTempFilesUnlessAnotherInstanceHoldsTheLock) {
    for (bool held : {false, true}) {
        SCOPED_TRACE(held);
        TempDir dir;
        // The first two names match the prefix and the ending and may be removed. The others each
        // miss one part: another base name, text after ".tmp", or an "x" where the prefix needs
        // its dot.
        for (const char* n :
             {"window-slots.json.123.0.tmp", "window-slots.json.bak.tmp", "other.json.1.0.tmp",
              "window-slots.json.tmp.keep", "window-slots.jsonx.1.tmp"})
            write_text(dir.file(n), "x");
        auto clock = real_thread_clock();
        std::optional<SlotsFileLock> other;
        // flock treats separately opened descriptors as rivals even within one process, so a lock
        // taken here stands in for another instance.
        if (held) other.emplace(lock_slots_file(dir.file("window-slots.json"), 1, *clock).value());
        open_window_slots(dir.path());
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path()))
            left.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(left.begin(), left.end());
        if (held) {
            EXPECT_EQ(left.size(), 6u);  // the five and the lock file
        } else {
            // The lock file is in the list because the clean-up creates it and leaves it in place.
            EXPECT_EQ(left, (std::vector<std::string>{"other.json.1.0.tmp", "window-slots.json.lck",
                                                      "window-slots.json.tmp.keep",
                                                      "window-slots.jsonx.1.tmp"}));
        }
    }
}

TEST(SlotsSave, ReplacesAtomicallyKeepsTheBackupAndSkipsUnchangedContent) {
    TempDir dir;
    // The folder "nested" does not exist yet. Opening does not create it; the first save that
    // writes does.
    auto s = open_window_slots(dir.path() / "nested");
    EXPECT_TRUE(save_window_slots(*s));  // generation 0 is on disk by definition: nothing written
    EXPECT_FALSE(fs::exists(*s->path));

    s->data.places[3] = {testing::place_at(1, 2)};
    // Set by hand, since editing the map directly does not raise it. Without this line the save
    // would report success and write nothing.
    s->data.generation = 1;
    ASSERT_TRUE(save_window_slots(*s));
    std::string first = read_text(*s->path);
    EXPECT_TRUE(first.starts_with(R"({"imported":false,"slots":{"3":[)"));

    // Nothing new: the file is not written again.
    fs::remove(*s->path);
    // With the file removed, a second write would be visible as a new file. Success without one
    // shows that the generation check ended the save early.
    EXPECT_TRUE(save_window_slots(*s));
    EXPECT_FALSE(fs::exists(*s->path));

    // Puts the first content back so the next save has a file to move to ".bak".
    write_text(*s->path, first);
    s->data.places[4] = {testing::place_at(5, 6)};
    s->data.generation = 2;
    ASSERT_TRUE(save_window_slots(*s));
    EXPECT_EQ(read_text(path_with_suffix(*s->path, ".bak")), first);
    auto reread = load_window_slots(read_text(*s->path));
    ASSERT_TRUE(reread);
    // Compares the whole map, so slot 3 from the first save must still be there beside the new
    // slot 4.
    EXPECT_EQ(reread->places, s->data.places);
    EXPECT_TRUE(testing::temp_files(s->path->parent_path()).empty());
}

TEST(SlotsSave, AFailedWriteLeavesBothFilesAndReportsFailure) {
    TempDir dir;
    auto s = open_window_slots(dir.path());
    // Written after the state was opened, so these contents are on disk but not in memory, and any
    // replacement would show.
    write_text(*s->path, kGood);
    write_text(path_with_suffix(*s->path, ".bak"), kOther);
    s->data.generation = 5;
    // The temporary file cannot be created: a folder already has its name.
    fs::path blocker = dir.file("window-slots.json." + std::to_string(::getpid()) + "." +
                                std::to_string(detail::peek_temp_counter()) + ".tmp");
    // The name must match the one write_locked builds: process id, then counter. The counter is
    // read without being advanced, so the next save gets exactly this number, provided nothing
    // else saves in between.
    fs::create_directory(blocker);
    auto r = save_window_slots_status(*s);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("cannot create"), std::string::npos);
    // The temporary file is created before either rename, so a failure at that step leaves the
    // main file and the backup as they were.
    EXPECT_EQ(read_text(*s->path), kGood);
    EXPECT_EQ(read_text(path_with_suffix(*s->path, ".bak")), kOther);
    // Still 0, which is what lets the next call try again instead of taking generation 5 as saved.
    EXPECT_EQ(s->saver.saved_generation, 0u);
    // The next try writes.
    EXPECT_TRUE(save_window_slots(*s));
    // The failed attempt used up its counter value, so this one had another temporary name and the
    // blocking folder was no longer in its way.
    EXPECT_EQ(s->saver.saved_generation, 5u);
}

TEST(SlotsSave, ALockHeldElsewhereFailsWithItsText) {
    TempDir dir;
    auto clock = std::make_shared<VirtualThreadClock>();
    // Opened before the lock is taken below, as the clean-up at start-up briefly needs the same
    // lock.
    auto s = open_window_slots(dir.path(), Platform{.clock = clock});
    s->data.generation = 1;
    auto held = lock_slots_file(*s->path, 1, *clock);
    ASSERT_TRUE(held);
    std::atomic<bool> done{false};
    std::optional<Status> result;
    // The save runs on its own thread because it sleeps on the virtual clock, which this thread
    // has to move forward.
    std::thread t([&] {
        result.emplace(save_window_slots_status(*s));
        // Set after the result is stored. It ends the loop below, and the result is read after the
        // join.
        done = true;
    });
    // 100 tries, 10 ms apart: 99 sleeps on the virtual clock.
    int sleeps = 0;
    while (!done) {
        if (clock->await_sleepers(1, std::chrono::milliseconds(50))) {
            clock->advance_to_next();
            ++sleeps;
        }
    }
    t.join();
    // The last of the 100 tries is not followed by a sleep, hence 99.
    EXPECT_EQ(sleeps, 99);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "window slots file is locked");
    // The lock comes before the temporary file and the renames, so a save that cannot get it
    // creates no slots file.
    EXPECT_FALSE(fs::exists(*s->path));
}

}  // namespace
}  // namespace qv::window_slots
