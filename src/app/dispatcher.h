// The one entry point for the windows' commands: finds the command by its exact name and hands
// the call over, to run at once on the main thread or as a task on a worker.
#pragma once

#include "platform/shell/bridge.h"
#include "src/app/command_table.h"

namespace qv::app {

// True when `call.command` is in the table: the call then belongs to that command, which has
// settled it (synchronous) or will (asynchronous). False leaves the call to the shell's
// not-found rejection.
bool invoke_handler(shell::Invocation& call, const CommandContext& ctx,
                    const CommandTable& table = CommandTable::instance());

// The dispatcher as the shell takes it; `ctx` must outlive the shell.
shell::CommandHandler make_invoke_handler(const CommandContext& ctx);

}  // namespace qv::app
