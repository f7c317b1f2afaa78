/*
 * Tests the background writer and the exit save against a real folder, with virtual time for the
 * waits. The writer is a real thread, so before moving the clock a test waits until the writer
 * sleeps on the deadline it expects. The temp file counter shows how many writes were begun, and
 * the saved generation shows which change reached the file.
 */
#include "src/window_slots/saver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "src/window_slots/test_util.h"

// Declared by hand because POSIX does not promise that a header does it, and posix_spawnp needs it
// to pass on the environment.
extern char** environ;

namespace qv::window_slots {
namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = 10s) {
    // Limited in real time, because it waits for another thread to act and not for the virtual
    // clock.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Saver {
    testing::TempDir dir;
    std::shared_ptr<VirtualThreadClock> clock = std::make_shared<VirtualThreadClock>();
    std::shared_ptr<WindowSlots> s = open_window_slots(dir.path(), Platform{.clock = clock});

    // The new generation doubles as the x of the place, so the file's content tells which change
    // was saved. It does not request a save.
    void change() {
        std::lock_guard lock(s->data_mu);
        s->data.places[1] = {testing::place_at(static_cast<double>(++s->data.generation), 0)};
    }
    std::uint64_t saved() {
        std::lock_guard lock(s->saver_mu);
        return s->saver.saved_generation;
    }
    std::uint32_t failures() {
        std::lock_guard lock(s->saver_mu);
        return s->saver.failures;
    }
    // The writer waits on the virtual clock until `deadline`.
    bool waits_until(SteadyTime deadline) {
        return eventually([&] { return clock->next_deadline() == deadline; });
    }
};

TEST(SlotsSaver, ABurstOfRequestsGivesOneWriteAfterTheQuietTime) {
    Saver f;
    const SteadyTime t0 = f.clock->now();
    const std::uint64_t writes = detail::peek_temp_counter();
    for (int i = 0; i < 10; ++i) {
        if (i) f.clock->advance(100ms);
        f.change();
        request_slots_save(*f.s);
        // The writer must have taken up the new deadline before time moves again, or an advance
        // could pass unnoticed.
        ASSERT_TRUE(f.waits_until(f.clock->now() + 500ms)) << i;
    }
    // The last request came at 900 ms, so the write is due at 1400 ms. This stops at 1399 ms,
    // where nothing may have been written yet.
    f.clock->advance(499ms);
    ASSERT_TRUE(f.waits_until(t0 + 1400ms));
    EXPECT_EQ(detail::peek_temp_counter(), writes);
    f.clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return f.saved() == 10; }));
    EXPECT_EQ(detail::peek_temp_counter(), writes + 1);
    EXPECT_EQ(load_window_slots(testing::read_text(*f.s->path))->places.at(1)[0].x, 10);
}

TEST(SlotsSaver, RetriesALockedFileWithAGrowingPause) {
    Saver f;
    std::string lck = path_with_suffix(*f.s->path, ".lck");
    pid_t pid;
    // Another process holds the lock. With --no-fork, flock becomes the sleep command instead of
    // starting it as a child, so killing this pid releases the lock.
    const char* argv[] = {"flock", "--no-fork", lck.c_str(), "sleep", "120", nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "flock", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // The spawn returns before the child has the lock, so wait until a single attempt to take it
    // fails.
    ASSERT_TRUE(eventually([&] { return !lock_slots_file(*f.s->path, 1, *f.clock); }));

    const SteadyTime t0 = f.clock->now();
    f.change();
    request_slots_save(*f.s);
    // Drive virtual time by hand, noting when each failure is counted.
    std::vector<std::chrono::milliseconds> failed_at;
    while (failed_at.size() < 8) {
        ASSERT_TRUE(f.clock->await_sleepers(1));
        // Read while the writer is asleep, so the clock still shows the moment the failure was
        // counted.
        if (f.failures() > failed_at.size())
            failed_at.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(f.clock->now() - t0));
        f.clock->advance_to_next();
    }
    // Each attempt spends 990 ms on its 100 lock tries; the pause after it doubles from 500 ms.
    std::vector<std::chrono::milliseconds> want;
    // The quiet time comes first: the first failure falls at 500 + 990 = 1490 ms, and the second
    // at 1490 + 500 + 990 = 2980 ms.
    std::chrono::milliseconds t = 500ms;
    for (int k = 1; k <= 8; ++k) {
        t += 990ms;
        want.push_back(t);
        t += std::chrono::duration_cast<std::chrono::milliseconds>(
            retry_pause(static_cast<std::uint32_t>(k)));
    }
    EXPECT_EQ(failed_at, want);
    EXPECT_EQ(retry_pause(7), 16000ms);

    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    while (f.saved() != 1) {
        // While the writer is busy with the file nobody sleeps on the clock, so the wait may time
        // out and the loop just looks again.
        if (f.clock->await_sleepers(1, 20ms)) f.clock->advance_to_next();
    }
    // The saved generation becomes visible before the writer resets its failure count, so this
    // needs a wait of its own. The retry time is cleared under the same lock as the count and can
    // be read directly.
    EXPECT_TRUE(eventually([&] { return f.failures() == 0; }));
    std::lock_guard lock(f.s->saver_mu);
    EXPECT_FALSE(f.s->saver.retry_at);
}

TEST(SlotsSaver, TheExitSaveWritesAPendingChangeAtOnce) {
    Saver f;
    f.change();
    request_slots_save(*f.s);
    ASSERT_TRUE(f.waits_until(f.clock->now() + 500ms));  // the writer is inside its quiet time
    // Leaves the dirty flag set, so the writer still makes its attempt when the quiet time ends.
    save_window_slots_now(f.s.get());
    EXPECT_EQ(f.saved(), 1u);
    EXPECT_TRUE(fs::exists(*f.s->path));
    // The writer's own attempt then finds nothing new to write.
    std::uint64_t writes = detail::peek_temp_counter();
    f.clock->advance(500ms);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(f.s->saver_mu);
        return !f.s->saver.dirty && f.clock->sleepers() == 0;
    }));
    EXPECT_EQ(detail::peek_temp_counter(), writes);
}

TEST(SlotsSaver, WithoutAFolderNoThreadStartsAndExitDoesNothing) {
    auto s = open_window_slots(std::nullopt);
    request_slots_save(*s);
    // Read without the lock, as no other thread exists here.
    EXPECT_FALSE(s->saver.thread_started);
    save_window_slots_now(s.get());
    save_window_slots_now(nullptr);
}

}  // namespace
}  // namespace qv::window_slots
