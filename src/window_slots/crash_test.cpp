// Kills a program that saves in a loop at random moments and checks that every start after a
// kill finds a whole file: the newest content or the one before it, never an empty or torn one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "src/window_slots/test_util.h"

extern char** environ;

namespace qv::window_slots {
namespace {

// The last "saved <n>" line in what the program wrote.
std::uint64_t last_saved(const std::string& out, std::uint64_t fallback) {
    auto end = out.rfind('\n');
    if (end == std::string::npos) return fallback;
    auto start = out.rfind("saved ", end);
    if (start == std::string::npos) return fallback;
    return std::stoull(out.substr(start + 6, end - start - 6));
}

TEST(SlotsCrashSafety, EveryKillLeavesTheNewestOrThePreviousContent) {
    testing::TempDir dir;
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> wait_us(0, 100'000);
    std::uint64_t base = 0;  // what the file held after the last kill
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string folder = dir.path().string();
        const char* argv[] = {QV_SAVE_LOOP, folder.c_str(), nullptr};
        pid_t pid;
        ASSERT_EQ(
            posix_spawn(&pid, QV_SAVE_LOOP, &actions, nullptr, const_cast<char**>(argv), environ),
            0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // Start the clock once it has finished its first save, so the kills fall among the saves
        // even when a loaded machine is slow to start it.
        std::string written;
        char buf[4096];
        while (written.find("saved ") == std::string::npos) {
            ssize_t n = read(out[0], buf, sizeof buf);
            ASSERT_GT(n, 0) << "the saving program did not start";
            written.append(buf, static_cast<std::size_t>(n));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(wait_us(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving program ended by itself";
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            written.append(buf, static_cast<std::size_t>(n));
        close(out[0]);
        std::uint64_t saved = last_saved(written, base);

        auto s = open_window_slots(dir.path());
        std::uint64_t loaded = 0;
        if (auto it = s->data.places.find(1); it != s->data.places.end())
            loaded = static_cast<std::uint64_t>(it->second[0].at);
        EXPECT_TRUE(loaded == saved || loaded == saved + 1)
            << "loaded " << loaded << ", last saved " << saved;
        if (saved > 0) {
            ASSERT_EQ(s->data.places.size(), kSlotCount) << "a torn or empty file";
            for (const auto& [n, list] : s->data.places) {
                ASSERT_EQ(list.size(), 6u);
                for (const auto& p : list)
                    ASSERT_EQ(p.x, static_cast<double>(loaded)) << "slot " << n;
            }
        }
        EXPECT_TRUE(testing::temp_files(dir.path()).empty());
        base = loaded;
    }
    // Every round saved at least once, each from where the last kill left the file.
    EXPECT_GE(base, 200u);
}

}  // namespace
}  // namespace qv::window_slots
