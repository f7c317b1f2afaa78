/*
 * Checks the rewards ledger from its smallest steps up to its commands: wallet names, entry
 * parsing and merging first, then files written and read back, then error answers. Time is passed
 * in as kNow, so no result hangs on the real clock. The file tests each use a TempDir as the app
 * data folder, and the ledger then lies in its rewards subfolder under the normalised wallet.
 */
#include "src/rewards/rewards.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace qv::rewards {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1760000000;
const std::string kWallet = "0x" + std::string(40, 'a');

// A fresh folder for one test, removed with its content at the end. mkdtemp overwrites the six X
// in place, so it needs the string's own writable buffer.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "qv-rewards-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Takes Json for each member so that a case can put in a wrong type. A null hash leaves
// transactionHash out altogether.
Json entry(Json type, Json size, Json ts, Json hash = nullptr) {
    Json e{{"type", std::move(type)}, {"usdcSize", std::move(size)}, {"timestamp", std::move(ts)}};
    if (!hash.is_null()) e["transactionHash"] = std::move(hash);
    return e;
}

TEST(RewardsWallet, normalisation) {
    // The key names a file, so length and digits both matter. In the row ending in "/." the 38
    // digits and 2 other characters do add up to 40, so the digit check alone has to refuse it.
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"  0x" + std::string(40, 'A') + "\t", "0x" + std::string(40, 'a')},
        {"0X" + std::string(40, 'b'), "0x" + std::string(40, 'b')},
        {"0x" + std::string(39, 'a'), std::nullopt},
        {"0x" + std::string(41, 'a'), std::nullopt},
        {"0x" + std::string(39, 'a') + "g", std::nullopt},
        {"1x" + std::string(40, 'a'), std::nullopt},
        {"0x" + std::string(38, 'a') + "/.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rewards_ledger_key(c.in), c.out) << c.in;
}

TEST(RewardsEntries, parsing) {
    const std::string h = "0x" + std::string(64, 'a');
    // A bad type, amount or time refuses the entry, while a bad hash just becomes "" and the entry
    // stays. Times are cut down, not rounded: 1760000000999 is taken as milliseconds and gives
    // 1760000000, as does 1760000000.9. Amounts of either sign count up to 1e12 inclusive, and a
    // text amount may not start with a blank.
    struct Case {
        const char* what;
        Json in;
        std::optional<RewardEntry> out;
    } cases[] = {
        {"plain", entry("REWARD", 1.5, kNow, h), RewardEntry{"REWARD", 1.5, kNow, h}},
        {"type lower case with blanks", entry("  maker_rebate ", 2, kNow),
         RewardEntry{"MAKER_REBATE", 2, kNow, ""}},
        {"other type", entry("TRADE", 1, kNow), std::nullopt},
        {"empty type", entry("  ", 1, kNow), std::nullopt},
        {"type not a string", entry(7, 1, kNow), std::nullopt},
        {"amount as text", entry("TAKER_REBATE", "0.25", kNow),
         RewardEntry{"TAKER_REBATE", 0.25, kNow, ""}},
        {"amount text with blank", entry("REWARD", " 1", kNow), std::nullopt},
        {"amount not a number", entry("REWARD", "abc", kNow), std::nullopt},
        {"amount over the cap", entry("REWARD", 1e12 + 1, kNow), std::nullopt},
        {"amount at the cap", entry("REWARD", -1e12, kNow), RewardEntry{"REWARD", -1e12, kNow, ""}},
        {"amount infinite", entry("REWARD", "inf", kNow), std::nullopt},
        {"amount missing", Json{{"type", "REWARD"}, {"timestamp", kNow}}, std::nullopt},
        {"milliseconds", entry("REWARD", 1, kNow * 1000 + 999), RewardEntry{"REWARD", 1, kNow, ""}},
        {"fractional seconds", entry("REWARD", 1, 1760000000.9),
         RewardEntry{"REWARD", 1, kNow, ""}},
        {"time as text", entry("REWARD", 1, "1760000000"), RewardEntry{"REWARD", 1, kNow, ""}},
        {"time zero", entry("REWARD", 1, 0), std::nullopt},
        {"time negative", entry("REWARD", 1, -5), std::nullopt},
        {"time NaN text", entry("REWARD", 1, "NaN"), std::nullopt},
        {"hash upper case", entry("REWARD", 1, kNow, " 0xABC "),
         RewardEntry{"REWARD", 1, kNow, "0xabc"}},
        {"hash alone", entry("REWARD", 1, kNow, "0x"), RewardEntry{"REWARD", 1, kNow, ""}},
        {"hash not hex", entry("REWARD", 1, kNow, "0x12g4"), RewardEntry{"REWARD", 1, kNow, ""}},
        {"hash too long", entry("REWARD", 1, kNow, "0x" + std::string(129, '1')),
         RewardEntry{"REWARD", 1, kNow, ""}},
        {"hash longest", entry("REWARD", 1, kNow, "0x" + std::string(128, '1')),
         RewardEntry{"REWARD", 1, kNow, "0x" + std::string(128, '1')}},
        {"hash not a string", entry("REWARD", 1, kNow, 12), RewardEntry{"REWARD", 1, kNow, ""}},
        {"not an object", Json::array({1}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_reward_entry(c.in), c.out) << c.what;
}

TEST(RewardsMerge, window_dedupe_order_and_cap) {
    auto e = [](std::string type, double size, std::int64_t ts, std::string hash = "") {
        return RewardEntry{std::move(type), size, ts, std::move(hash)};
    };
    // The key is hash, type, amount to six decimals and time. 1.0000004 prints as 1.000000, so
    // amounts that differ only past the sixth decimal count as the same reward.
    EXPECT_EQ(dedupe_key(e("REWARD", 1.0000004, 5, "0x1")), "0x1|REWARD|1.000000|5");
    EXPECT_EQ(dedupe_key(e("REWARD", 2.5, 7)), "|REWARD|2.500000|7");

    // Both window edges are inside: an age of exactly 2592000 seconds stays and 31 days goes,
    // 86400 seconds ahead stays and 25 hours (90000) goes. In the first row 1.0000001 and
    // 1.0000004 share a key, so the stored amount survives; hash 0xab makes another key and sorts
    // ahead of 0xaa.
    struct Case {
        const char* what;
        std::vector<RewardEntry> existing, incoming, want;
    } cases[] = {
        {"stored wins over an incoming duplicate to six decimals",
         {e("REWARD", 1.0000001, kNow, "0xaa")},
         {e("REWARD", 1.0000004, kNow, "0xaa"), e("REWARD", 1.0000004, kNow, "0xab")},
         {e("REWARD", 1.0000004, kNow, "0xab"), e("REWARD", 1.0000001, kNow, "0xaa")}},
        {"window edges",
         {},
         {e("REWARD", 1, kNow - 31 * 86400), e("REWARD", 2, kNow - kWindowPastSecs),
          e("REWARD", 3, kNow + 23 * 3600), e("REWARD", 4, kNow + 25 * 3600),
          e("REWARD", 5, kNow + kWindowFutureSecs)},
         {e("REWARD", 5, kNow + kWindowFutureSecs), e("REWARD", 3, kNow + 23 * 3600),
          e("REWARD", 2, kNow - kWindowPastSecs)}},
        {"same time: dedupe keys descending",
         {e("MAKER_REBATE", 1, kNow, "0x01")},
         {e("REWARD", 1, kNow), e("TAKER_REBATE", 1, kNow, "0x02"), e("REWARD", 9, kNow - 1)},
         // "|" sorts after every hex digit, so the entry without a hash comes first.
         {e("REWARD", 1, kNow), e("TAKER_REBATE", 1, kNow, "0x02"),
          e("MAKER_REBATE", 1, kNow, "0x01"), e("REWARD", 9, kNow - 1)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(merge_rewards_entries(c.existing, c.incoming, kNow), c.want) << c.what;

    std::vector<RewardEntry> many;
    // All 6000 ages, 0 to 5999 seconds, lie well inside the window, so the cap is what removes
    // entries. It must act on the sorted list: the 5000 newest stay, and the last has age 4999.
    for (int i = 0; i < 6000; ++i) many.push_back(e("REWARD", i, kNow - i));
    auto capped = merge_rewards_entries(many, {}, kNow);
    ASSERT_EQ(capped.size(), kMaxEntries);
    EXPECT_EQ(capped.front().timestamp, kNow);
    EXPECT_EQ(capped.back().timestamp, kNow - 4999);
}

TEST(RewardsFiles, merge_writes_then_read_returns_the_same) {
    TempDir home;
    Json incoming = Json::array();
    for (int i = 0; i < 1500; ++i) incoming.push_back(entry("REWARD", i, kNow - i));
    incoming[3] = "garbage";
    auto merged = rewards_ledger_merge(home.path, "  0x" + std::string(40, 'A'), incoming, kNow);
    ASSERT_TRUE(merged.ok()) << merged.error();
    // Only the first 1000 values are looked at; one of them is not an entry.
    EXPECT_EQ(merged->size(), 999u);
    const fs::path file = home.path / "rewards" / (kWallet + ".json");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    const std::string text = slurp(file);
    // rfind with start 0 matches just at the beginning of the text. The entry of age 0 comes
    // first, and its amount is written as 0.0 because it is held as a double.
    EXPECT_EQ(text.rfind("{\"version\":1,\"entries\":[{\"type\":\"REWARD\",\"usdcSize\":0.0,"
                         "\"timestamp\":1760000000,"
                         "\"transactionHash\":\"\"},",
                         0),
              0u)
        << text.substr(0, 200);

    auto read = rewards_ledger_read(home.path, kWallet, kNow);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, *merged);
    // A read a month later drops what left the window, and does not rewrite the file.
    auto later = rewards_ledger_read(home.path, kWallet, kNow + kWindowPastSecs - 500);
    // The window now starts at kNow + 2592000 - 500 - 2592000 = kNow - 500, and that edge counts
    // as inside.
    EXPECT_EQ(later->size(), 500u);  // ages 0 to 500, less the one that was not an entry
    EXPECT_EQ(slurp(file), text);

    // A merge of nothing keeps the stored entries.
    auto again = rewards_ledger_merge(home.path, kWallet, Json::array(), kNow);
    EXPECT_EQ(*again, *merged);
}

TEST(RewardsFiles, unreadable_files_read_as_empty) {
    TempDir home;
    const fs::path dir = home.path / "rewards";
    fs::create_directories(dir);
    const fs::path file = dir / (kWallet + ".json");
    for (std::string text : {std::string("not json"), std::string("[]"),
                             std::string("{\"entries\":{}}"), std::string("{\"version\":1}"),
                             "{\"entries\":[" + std::string(kMaxFileBytes, ' ') + "]}"}) {
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_TRUE(read_rewards_ledger(file).empty()) << text.substr(0, 30);
    }
    // One bad value does not spoil the file: the 1 is skipped and the other entry is normalised
    // like an incoming one. Version 7 does not stop the read either.
    std::ofstream(file, std::ios::binary) << "{\"version\":7,\"entries\":[1,{\"type\":\"reward\","
                                             "\"usdcSize\":\"2\",\"timestamp\":1760000000}]}";
    EXPECT_EQ(read_rewards_ledger(file), (std::vector<RewardEntry>{{"REWARD", 2, kNow, ""}}));
}

TEST(RewardsFiles, failed_rename_keeps_the_old_file) {
    TempDir home;
    const fs::path dir = home.path / "rewards";
    ASSERT_TRUE(
        rewards_ledger_merge(home.path, kWallet, Json::array({entry("REWARD", 1, kNow)}), kNow)
            .ok());
    const fs::path file = dir / (kWallet + ".json");
    const std::string before = slurp(file);
    // Takes the place of the rename and reports errno EXDEV without touching a file, so the write
    // fails at that step.
    auto failing = [](const fs::path&, const fs::path&) { return EXDEV; };
    // The blocking half is called directly because it accepts a rename function; it takes the
    // rewards folder itself, not the app data folder.
    auto r = rewards_ledger_merge_blocking(dir, kWallet, Json::array({entry("REWARD", 2, kNow)}),
                                           kNow, failing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "write_failed");
    EXPECT_EQ(slurp(file), before);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST(RewardsCommands, errors_in_order) {
    TempDir home;
    EXPECT_EQ(rewards_ledger_read(home.path, "0x12", kNow).error(), "invalid_wallet");
    // With both faults present the wallet error must win, which fixes the order of the two checks.
    EXPECT_EQ(rewards_ledger_read(std::nullopt, "0x12", kNow).error(), "invalid_wallet");
    EXPECT_EQ(rewards_ledger_read(std::nullopt, kWallet, kNow).error(), "no_storage_dir");
    EXPECT_EQ(rewards_ledger_merge(std::nullopt, kWallet, Json::array(), kNow).error(),
              "no_storage_dir");
    // A wallet without a file reads as an empty list, not as an error. The read must not create
    // the rewards folder either, or the stream below could not put a file in its place.
    EXPECT_EQ(*rewards_ledger_read(home.path, kWallet, kNow), Json::array());
    // A file where the folder should be: the folder cannot be made.
    std::ofstream(home.path / "rewards") << "x";
    EXPECT_EQ(rewards_ledger_merge(home.path, kWallet, Json::array(), kNow).error(),
              "write_failed");
}

}  // namespace
}  // namespace qv::rewards
