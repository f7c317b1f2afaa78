// Rows of the shell itself: the window notices and the clipboard paste.
#include "src/app/clipboard_paste.h"
#include "src/app/command_table.h"
#include "src/app/guards.h"
#include "src/app/lifecycle.h"

namespace qv::app {
namespace {

using Notice = void (*)(const CommandContext&, std::string_view);

// Binds the window notices and the clipboard paste. The notices share this builder, which reads a
// label, ignores stats callers and passes the context and label to a lifecycle function; the
// answer is null whether or not the notice was used. The paste is a separate asynchronous row
// behind the main-window guard.
CommandRow notice_row(std::string name, Notice work) {
    return {std::move(name), Mode::Sync, [work](CommandCall& c) -> CommandResult {
                QV_ARG(label, shell::command_arg_string(c.inv, "label"));
                // Notices from a match-statistics window are ignored, whatever window they name.
                if (ignore_stats_window(c.label())) return Json(nullptr);
                // `label` is the window named by the page, which may differ from c.label(), the
                // window that made the call.
                work(c.ctx, label);
                return Json(nullptr);
            }};
}

}  // namespace

void bind_shell(std::vector<CommandRow>& rows) {
    // Name and function must be paired by hand: all of these functions have the same type, so a
    // mix-up would still compile.
    rows.push_back(notice_row("notify_window_opening", notify_window_opening));
    rows.push_back(notice_row("notify_window_opened", notify_window_opened));
    rows.push_back(notice_row("notify_window_open_failed", notify_window_open_failed));
    rows.push_back(notice_row("notify_window_closing", notify_window_closing));
    rows.push_back(notice_row("notify_window_closed", notify_window_closed));
    rows.push_back({"clipboard_read_for_paste", Mode::Async, [](CommandCall& c) -> CommandResult {
                        // The flag is read as a required argument, so leaving it out fails the
                        // call instead of picking a default.
                        QV_ARG(clear, shell::command_arg_bool(c.inv, "clear"));
                        QV_GUARD(require_main_window(c));
                        return clipboard_read_for_paste(clear);
                    }});
}

}  // namespace qv::app
