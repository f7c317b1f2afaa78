#include "src/app/dispatcher.h"

#include <memory>

namespace qv::app {
namespace {

void run_row(const CommandRow& row, shell::Invocation& inv, const CommandContext& ctx) {
    if (!inv.caller) {
        inv.reply.reject(shell::not_a_window_error(inv.command));
        return;
    }
    CommandCall call{inv, ctx};
    CommandResult result = row.body(call);
    // A body that moved the reply out settles it itself.
    if (!inv.reply.settled()) inv.reply.settle(std::move(result));
}

}  // namespace

bool invoke_handler(shell::Invocation& call, const CommandContext& ctx, const CommandTable& table) {
    const CommandRow* row = table.find(call.command);
    if (!row) return false;
    if (row->mode == Mode::Sync) {
        run_row(*row, call, ctx);
        return true;
    }
    // std::function needs a copyable job; the call itself stays owned by the one task.
    auto owned = std::make_shared<shell::Invocation>(std::move(call));
    ctx.spawner->spawn([row, owned, &ctx] { run_row(*row, *owned, ctx); });
    return true;
}

shell::CommandHandler make_invoke_handler(const CommandContext& ctx) {
    return [&ctx](shell::Invocation& call) { return invoke_handler(call, ctx); };
}

}  // namespace qv::app
