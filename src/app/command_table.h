// The program's command table: every command name once, with its mode and its body.
//
// How to bind a row of your subsystem:
//   1. Your rows live in your own binding file (bind_keys.cpp, bind_account.cpp, bind_stream.cpp, bind_sounds.cpp,
//      bind_rewards.cpp, bind_window_slots.cpp, bind_live.cpp, bind_diagnostics.cpp); edit only
//      that file and add your library to LIBS of qv_app in src/app/CMakeLists.txt.
//   2. A body runs in this order: read the arguments with the readers of
//      platform/shell/command_args.h in table order (QV_ARG returns the argument error), apply the
//      guard from guards.h (QV_GUARD), then call your subsystem's typed work function and return
//      its CommandResult. A bad argument therefore wins over a refusal.
//   3. Mode::Sync bodies run on the main thread and must stay short; Mode::Async bodies run on a
//      worker of ctx.spawner and may block on the network, disk or locks.
//   4. Shared records come from ctx.state (e.g. ctx.state->get<SignerState>()); a missing record
//      is an error, never a silent default.
//   5. A body that wants to settle later from a task of its own moves call.inv.reply out; the
//      value it returns is then ignored.
//   6. Rows whose work is not built yet return not_built(call, <subsystem>): they read their
//      arguments and apply their guard, but never pretend to do the work.
#pragma once

#include "platform/base/result.h"
#include "platform/shell/bridge.h"
#include "platform/shell/command_args.h"
#include "platform/shell/host.h"
#include "platform/shell/state.h"
#include "src/app/closing_windows.h"
#include "src/app/ports.h"

#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app {

// What command bodies reach the rest of the program through. Owned by start-up for the whole
// process (tests build their own); every pointer is set before the first call.
struct CommandContext {
    shell::WindowHost* host = nullptr;
    shell::StateRegistry* state = nullptr;
    AsyncSpawner* spawner = nullptr;
    ClosingWindows* closing = nullptr;
    // Set once when the window labelled "main" is destroyed; never cleared.
    std::atomic<bool>* main_window_destroyed = nullptr;
    WindowSlotsPort* slots = nullptr;
    StreamPort* streams = nullptr;
    JournalPort* journal = nullptr;
};

// One call as a body sees it. The calling window has been checked before the body runs.
struct CommandCall {
    shell::Invocation& inv;
    const CommandContext& ctx;

    const std::string& label() const { return inv.caller->label; }
    const std::string& name() const { return inv.command; }
};

enum class Mode { Sync, Async };

using CommandBody = std::function<CommandResult(CommandCall&)>;

struct CommandRow {
    std::string name;
    Mode mode;
    CommandBody body;
};

// The subsystems whose rows may still be waiting for their work to be built in.
enum class Subsystem { Keys, Stream, Sounds, Rewards, WindowSlots, Live, Diagnostics };

// "<command>: the <subsystem> subsystem is not built into this program yet"
Error not_built(const CommandCall& call, Subsystem subsystem);

// Each binding file adds its subsystem's rows.
void bind_shell(std::vector<CommandRow>& rows);
void bind_keys(std::vector<CommandRow>& rows);
void bind_account(std::vector<CommandRow>& rows);
void bind_stream(std::vector<CommandRow>& rows);
void bind_sounds(std::vector<CommandRow>& rows);
void bind_rewards(std::vector<CommandRow>& rows);
void bind_window_slots(std::vector<CommandRow>& rows);
void bind_live(std::vector<CommandRow>& rows);
void bind_diagnostics(std::vector<CommandRow>& rows);

// The whole table, built once; rows are grouped by name length for the lookup.
class CommandTable {
public:
    static const CommandTable& instance();
    explicit CommandTable(std::vector<CommandRow> rows);

    // Exact match: same length, same bytes. Null when the name is not in the table.
    const CommandRow* find(std::string_view name) const;
    std::span<const CommandRow> rows() const { return rows_; }

private:
    std::vector<CommandRow> rows_;  // sorted by (length, bytes)
};

}  // namespace qv::app

// Reads one argument into `var`, or ends the body with the argument error.
#define QV_ARG(var, expr)                                   \
    auto var##_read_ = (expr);                              \
    if (!var##_read_) return std::move(var##_read_).take_error(); \
    [[maybe_unused]] auto var = std::move(*var##_read_)

// Applies a guard (a Status), ending the body with its refusal.
#define QV_GUARD(expr)                                       \
    do {                                                     \
        auto qv_guard_status_ = (expr);                      \
        if (!qv_guard_status_) return std::move(qv_guard_status_).take_error(); \
    } while (0)
