#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <random>
#include <thread>

#include "platform/base/files.h"
#include "src/rewards/rewards.h"
#include "src/sounds/sounds.h"

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;
constexpr int kRounds = 200;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "qv-kill-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Starts the churn helper, lets it run for a random few milliseconds and kills it. With
// `started`, the few milliseconds count from when it says the helper has written (on a busy
// machine the helper may otherwise not have begun).
void churn_and_kill(std::string mode, const fs::path& dir, int round, std::mt19937& rng,
                    const std::function<bool()>& started = {}) {
    std::string exe = QV_STORE_CHURN, d = dir.string(), seed = std::to_string(round);
    std::vector<char*> argv = {exe.data(), mode.data(), d.data(), seed.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    for (int i = 0; started && i < 10000 && !started(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 80000)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the helper ended by itself";
}

TEST(StoreKill, sound_puts_never_leave_a_torn_index_or_lose_a_sound) {
    TempDir home;
    std::mt19937 rng(1234);
    const fs::path folder = home.path / "custom-sounds";
    std::size_t stored = 0;
    auto inode = [&] {
        struct stat st {};
        return ::stat((folder / "index.json").c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    for (int round = 0; round < kRounds; ++round) {
        // Until the store is full every round waits for one save to land, so a loaded machine
        // that is slow to start the helper still fills it; a full store writes nothing more.
        const ino_t before = inode();
        std::function<bool()> landed;
        if (stored < sounds::kMaxSounds) landed = [&] { return inode() != before; };
        churn_and_kill("sounds", home.path, round, rng, landed);
        if (!fs::exists(folder / "index.json")) {
            ASSERT_EQ(stored, 0u) << "the index went missing in round " << round;
            continue;
        }
        auto text = files::read_file(folder / "index.json");
        ASSERT_TRUE(text);
        Json index = Json::parse(*text, nullptr, false);
        ASSERT_TRUE(index.is_object()) << "torn index in round " << round << ": " << *text;
        ASSERT_GE(index.size(), stored) << "a sound was lost in round " << round;
        stored = index.size();
        for (const auto& [id, meta] : index.items()) {
            auto body = files::read_file(folder / (id + "." + meta["ext"].get<std::string>()));
            ASSERT_TRUE(body) << "missing sound file in round " << round;
            ASSERT_EQ(body->size(), meta["bytes"].get<std::size_t>());
            std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body->data()),
                                                body->size());
            ASSERT_EQ(sounds::custom_sound_id(bytes), id) << "torn sound file in round " << round;
        }
        // What the program itself would read back.
        ASSERT_EQ(sounds::SoundStore(home.path).list().size(), stored);
    }
    EXPECT_EQ(stored, sounds::kMaxSounds);
}

TEST(StoreKill, ledger_merges_never_leave_a_torn_file_or_lose_entries) {
    TempDir home;
    std::mt19937 rng(5678);
    const fs::path file = home.path / "rewards" / ("0x" + std::string(40, 'c') + ".json");
    std::size_t kept = 0;
    auto inode = [&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    for (int round = 0; round < kRounds; ++round) {
        // Until the ledger holds an entry every round waits for one merge to land, so a loaded
        // machine that is slow to start the helper still writes the ledger at least once.
        const ino_t before = inode();
        std::function<bool()> landed;
        if (kept == 0) landed = [&] { return inode() != before; };
        churn_and_kill("rewards", home.path, round, rng, landed);
        if (!fs::exists(file)) {
            ASSERT_EQ(kept, 0u) << "the ledger went missing in round " << round;
            continue;
        }
        auto text = files::read_file(file);
        ASSERT_TRUE(text);
        Json doc = Json::parse(*text, nullptr, false);
        ASSERT_TRUE(doc.is_object() && doc["entries"].is_array())
            << "torn ledger in round " << round;
        const std::size_t n = rewards::read_rewards_ledger(file).size();
        ASSERT_EQ(n, doc["entries"].size());
        ASSERT_GE(n, kept) << "entries were lost in round " << round;
        kept = n;
    }
    EXPECT_GT(kept, 0u);
}

TEST(StoreKill, concurrent_label_saves_never_leave_an_unreadable_file) {
    TempDir home;
    std::mt19937 rng(9012);
    const fs::path file = home.path / "holder-labels.json";
    int seen = 0;
    auto inode = [&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    for (int round = 0; round < kRounds / 4; ++round) {
        const ino_t before = inode();
        // Every save renames a new file over the old one, so a new inode means one has landed.
        churn_and_kill("labels", home.path, round, rng, [&] { return inode() != before; });
        if (!fs::exists(file)) {
            ASSERT_EQ(seen, 0) << "the labels file went missing in round " << round;
            continue;
        }
        auto text = files::read_file(file);
        ASSERT_TRUE(text);
        Json doc = Json::parse(*text, nullptr, false);
        ASSERT_TRUE(doc.is_object() && doc["version"] == 1 && doc["labels"].is_object())
            << "unreadable labels file in round " << round;
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace qv
