// The sound and rewards rows as the dispatcher runs them, and the window gate of the two store
// schemes.
#include "src/app/stores.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "src/app/test_support.h"
#include "src/sounds/sounds.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

// The stores live in the application-data folder, read once per process: point it at a
// temporary folder before any test touches it.
const fs::path& data_home() {
    // Built on the first call, so each test calls data_home() before it makes a fixture or touches
    // a store; the folder goes when the process ends.
    static const struct Home {
        fs::path dir;
        Home() {
            std::string t = (fs::temp_directory_path() / "qv-stores-XXXXXX").string();
            // mkdtemp writes the real name over the X's in place, hence the writable string.
            dir = mkdtemp(t.data());
            setenv("XDG_DATA_HOME", dir.c_str(), 1);
        }
        ~Home() {
            // The error_code form keeps a failed removal from throwing out of a destructor, which
            // would end the process.
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } home;
    return home.dir;
}

// Makes a 32-byte sound as a JSON array of numbers: a 12-byte header, then 20 copies of `fill`.
Json wav(std::uint8_t fill) {
    Json bytes = Json::array();
    // The length 12 is given because the text holds zero bytes; without it the string would stop
    // after "RIFF\1".
    for (char c : std::string("RIFF\1\0\0\0WAVE", 12))
        bytes.push_back(static_cast<std::uint8_t>(c));
    for (int i = 0; i < 20; ++i) bytes.push_back(fill);
    return bytes;
}

// Follows one sound from upload to deletion, asking from the main window, a market window and a
// radar window that may not change sounds.
TEST(SoundRows, gate_arguments_and_results) {
    data_home();
    AppFixture f;
    f.host.add_window("main");
    f.host.add_window("radar-1", "app://localhost/radar.html");
    f.host.add_window("m1:::marketView");

    // The radar window gets the argument error and not the refusal, so arguments are checked
    // before the window is.
    EXPECT_EQ(f.call("radar-1", "custom_sound_put", {{"name", "x"}, {"bytes", {256}}})->error(),
              "invalid args `bytes` for command `custom_sound_put`: expected a byte (0 to 255), "
              "found a number 256");
    // With valid bytes the same window now reaches the window check and is refused.
    EXPECT_EQ(f.call("radar-1", "custom_sound_put", {{"name", "x"}, {"bytes", wav(1)}})->error(),
              "restricted_window");
    EXPECT_EQ(
        f.call("main", "custom_sound_put", {{"name", "x"}, {"bytes", Json::array()}})->error(),
        "empty_file");
    // A market window may store sounds; the file name "ding.wav" comes back split into name and
    // extension.
    auto put =
        f.call("m1:::marketView", "custom_sound_put", {{"name", "ding.wav"}, {"bytes", wav(1)}});
    ASSERT_TRUE(put->ok()) << put->error();
    const Json meta = put->value();
    EXPECT_EQ(meta["name"], "ding");
    EXPECT_EQ(meta["ext"], "wav");
    EXPECT_EQ(meta["bytes"], 32);
    EXPECT_TRUE(fs::exists(data_home() / "com.quorvellan.polymarket" / "custom-sounds" /
                           (meta["id"].get<std::string>() + ".wav")));

    // Listing from a refused window gives an empty array and no error, though the next line shows
    // that the sound is there.
    EXPECT_EQ(f.call("radar-1", "custom_sound_list")->value(), Json::array());
    EXPECT_EQ(f.call("main", "custom_sound_list")->value(), Json::array({meta}));
    EXPECT_EQ(f.call("radar-1", "custom_sound_delete", {{"id", meta["id"]}})->error(),
              "restricted_window");
    EXPECT_EQ(f.call("main", "custom_sound_delete", {{"id", "ABC"}})->error(), "bad_id");
    // A successful delete answers null, and the list that follows must be empty again.
    EXPECT_EQ(f.call("main", "custom_sound_delete", {{"id", meta["id"]}})->value(), Json(nullptr));
    EXPECT_EQ(f.call("main", "custom_sound_list")->value(), Json::array());
}

// Runs the ledger from bad arguments to a stored file; the merge must both normalise entries and
// drop the repeated one.
TEST(RewardsRows, guard_arguments_and_results) {
    data_home();
    AppFixture f;
    f.host.add_window("main");
    f.host.add_window("m1:::marketView");
    const std::string wallet = "0x" + std::string(40, 'b');
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();

    // The wallet is valid here, so the missing `entries` is what gets reported.
    EXPECT_EQ(f.call("m1:::marketView", "rewards_ledger_merge", {{"wallet", wallet}})->error(),
              "invalid args `entries` for command `rewards_ledger_merge`: missing required key "
              "`entries`");
    // The inner braces hold a pair with a string key, so the JSON library builds an object where
    // the command wants an array.
    EXPECT_EQ(f.call("m1:::marketView", "rewards_ledger_merge",
                     {{"wallet", wallet}, {"entries", {{"a", 1}}}})
                  ->error(),
              "invalid args `entries` for command `rewards_ledger_merge`: expected an array, found "
              "an object");
    // Market windows pass the sound gate above but may not read the ledger, even with a valid
    // wallet.
    EXPECT_EQ(f.call("m1:::marketView", "rewards_ledger_read", {{"wallet", wallet}})->error(),
              "Restricted to main window");
    EXPECT_EQ(f.call("main", "rewards_ledger_read", {{"wallet", "0x1"}})->error(),
              "invalid_wallet");

    // Given in a raw form on purpose: lower-case type, time in milliseconds and upper-case hash
    // digits.
    Json entry{{"type", "reward"},
               {"usdcSize", 1.25},
               {"timestamp", now * 1000},
               {"transactionHash", "0xAB"}};
    // The same entry is sent twice and one comes back, with 1.25 and not a sum of 2.5; its time is
    // now in seconds, its type upper case and its hash lower case.
    auto merged =
        f.call("main", "rewards_ledger_merge", {{"wallet", wallet}, {"entries", {entry, entry}}});
    ASSERT_TRUE(merged->ok()) << merged->error();
    EXPECT_EQ(merged->value(), Json::array({{{"type", "REWARD"},
                                             {"usdcSize", 1.25},
                                             {"timestamp", now},
                                             {"transactionHash", "0xab"}}}));
    // Spaces around the wallet are ignored, so this reads the ledger that was just merged.
    EXPECT_EQ(f.call("main", "rewards_ledger_read", {{"wallet", " " + wallet + " "}})->value(),
              merged->value());
    EXPECT_TRUE(
        fs::exists(data_home() / "com.quorvellan.polymarket" / "rewards" / (wallet + ".json")));
}

// Uses a handler of its own in place of a store, so the gate is tested alone and the calls that
// get through can be counted.
TEST(StoreSchemes, windows_outside_the_gate_get_403_first) {
    data_home();
    int reached = 0;
    auto handler = gated_scheme([&](const shell::SchemeRequest&, shell::SchemeResponder r) {
        ++reached;
        r.respond(shell::SchemeResponse::with_status(200));
    });
    // "Main" shows that labels match by case, "m:::marketView" that nothing is needed between the
    // "m" and the colons, and the empty label that a request tied to no window is refused.
    struct Case {
        std::optional<std::string> label;
        int status;
    } cases[] = {{"main", 200},
                 {"m:::marketView", 200},
                 {"radar-1", 403},
                 {"Main", 403},
                 {std::nullopt, 403}};
    for (const auto& c : cases) {
        // Still empty after the call if the responder was not used, so the assertion below also
        // demands an answer before the handler returns.
        std::optional<shell::SchemeResponse> got;
        shell::SchemeRequest req{.uri = "qvsound://localhost/0123456789abcdef.wav",
                                 .window_label = c.label};
        handler(req, shell::SchemeResponder([&](shell::SchemeResponse r) { got = std::move(r); }));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, c.status) << c.label.value_or("(none)");
        if (c.status == 403) {
            EXPECT_TRUE(got->content_type.empty());
            EXPECT_TRUE(got->body.empty());
        }
    }
    // Of the five cases, the first two get through; a refusal that still ran the handler would
    // raise this count.
    EXPECT_EQ(reached, 2);
}

}  // namespace
}  // namespace qv::app
