/*
 * Sends shell run events to on_run_event and checks the number of slot saves and the exit records
 * written. The harness keeps one state across events, because the outcome of Exit depends on what
 * came before it.
 */
#include "src/app/startup.h"
#include "src/app/test_support.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

// Overrides the one slot method these tests count; the rest of the port keeps its defaults.
struct CountingSlots : WindowSlotsPort {
    int saves = 0;
    void save_now() override { ++saves; }
};

struct Harness {
    CountingSlots slots;
    testing::RecordingJournal journal;
    RunEventState state;
    Harness() {
        state.slots = &slots;
        state.journal = &journal;
    }
    void send(shell::RunEventKind kind) { on_run_event(state, shell::RunEvent{kind}); }
};

TEST(RunEvents, ExitRequestThenLoopEndWritesOneCleanRecordAndSavesTwice) {
    Harness h;
    h.send(shell::RunEventKind::Ready);
    h.send(shell::RunEventKind::ExitRequested);
    EXPECT_EQ(h.slots.saves, 1);
    h.send(shell::RunEventKind::Exit);
    EXPECT_EQ(h.slots.saves, 2);
    EXPECT_EQ(h.journal.exits, std::vector<std::string>{"clean"});
    // A second exit event saves again but writes no second record.
    h.send(shell::RunEventKind::Exit);
    EXPECT_EQ(h.slots.saves, 3);
    EXPECT_EQ(h.journal.exits, std::vector<std::string>{"clean"});
}

// With no ExitRequested the flag is still false at Exit, so there is one save instead of two and
// the record differs.
TEST(RunEvents, LoopEndWithoutRequestIsASessionEnd) {
    Harness h;
    h.send(shell::RunEventKind::Ready);
    h.send(shell::RunEventKind::Exit);
    EXPECT_EQ(h.slots.saves, 1);
    EXPECT_EQ(h.journal.exits, std::vector<std::string>{"session-end"});
}

}  // namespace
}  // namespace qv::app
