// Rows of the window slots subsystem; every one refuses match-statistics callers.
#include "src/app/command_table.h"
#include "src/app/guards.h"
#include "src/window_slots/window_slots.h"

namespace qv::app {
namespace {

using shell::command_arg_bool;
using shell::command_arg_f64;
using shell::command_arg_json;
using shell::command_arg_optional_bool;
using shell::command_arg_optional_string;
using shell::command_arg_string;
using window_slots::WindowSlots;

// Refuses stats callers, then runs `work` on the installed state.
template <class F>
CommandResult on_slots(CommandCall& c, F&& work) {
    // The refusal comes before the state lookup, so a stats window gets the restricted error even
    // while the window slots record is missing.
    QV_GUARD(refuse_stats_window(c));
    // This handle lives only until the helper returns. Work that goes on after that needs its own
    // hold on the state, as window_slot_await_shown has.
    auto state = c.ctx.state->get<WindowSlots>();
    if (!state) return not_built(c, Subsystem::WindowSlots);
    // The work finishes before this returns, which is why the row lambdas may capture the call and
    // its arguments by reference.
    return work(*state);
}

}  // namespace

// Adds the window slot rows to a list that CommandTable sorts later, so their order here has no
// effect on lookup. The arguments are read in the row's own lambda, before the guard runs: QV_ARG
// returns from the function it stands in, so a bad argument ends the call before the state is
// touched.
void bind_window_slots(std::vector<CommandRow>& rows) {
    namespace ws = window_slots;
    rows.push_back({"window_slot_claim", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        // A missing or mistyped label ends the body here with the argument error,
                        // even for a stats caller.
                        QV_ARG(label, command_arg_string(c.inv, "label"));
                        QV_ARG(inherit_from, command_arg_optional_string(c.inv, "inheritFrom"));
                        return on_slots(c, [&](WindowSlots& s) {
                            // c.label() is the calling window, while `label` is the window named
                            // in the arguments. Both are passed because they can differ. Reading
                            // c.label() needs a caller, which run_row checks before it runs a
                            // body.
                            return ws::window_slot_claim(s, c.label(), label, inherit_from);
                        });
                    }});
    rows.push_back({"window_slot_release", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_string(c.inv, "label"));
                        // Only the label from the arguments is passed on, so the work is not told
                        // which window asked.
                        return on_slots(
                            c, [&](WindowSlots& s) { return ws::window_slot_release(s, label); });
                    }});
    rows.push_back({"window_slot_places", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        // The reader takes an unsigned 32-bit value: -1 and 4294967296 both end
                        // here with an argument error instead of wrapping round to another slot
                        // number.
                        QV_ARG(slot, shell::command_arg_u32(c.inv, "slot"));
                        return on_slots(
                            c, [&](WindowSlots& s) { return ws::window_slot_places(s, slot); });
                    }});
    rows.push_back({"window_slot_import", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        // Handed on as a Json value, not as a typed record, so this row promises
                        // nothing about its shape.
                        QV_ARG(places, command_arg_json(c.inv, "places"));
                        return on_slots(
                            c, [&](WindowSlots& s) { return ws::window_slot_import(s, places); });
                    }});
    rows.push_back({"window_slot_record", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        // Both arguments are optional, and null counts as absent. A present value
                        // of the wrong kind is still an error: `placed` given as 1 is refused, not
                        // read as true.
                        QV_ARG(label, command_arg_optional_string(c.inv, "label"));
                        QV_ARG(placed, command_arg_optional_bool(c.inv, "placed"));
                        return on_slots(c, [&](WindowSlots& s) {
                            // The optional label goes on unresolved next to the caller's label, so
                            // the choice for an absent one is left to the work.
                            return ws::window_slot_record(s, c.label(), label, placed);
                        });
                    }});
    rows.push_back({"window_slot_unopened", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_string(c.inv, "label"));
                        return on_slots(
                            c, [&](WindowSlots& s) { return ws::window_slot_unopened(s, label); });
                    }});
    rows.push_back({"window_slot_sorting", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_optional_string(c.inv, "label"));
                        // Unlike the label, `begin` must be given; without it the call ends before
                        // the guard.
                        QV_ARG(begin, command_arg_bool(c.inv, "begin"));
                        return on_slots(c, [&](WindowSlots& s) {
                            return ws::window_slot_sorting(s, c.label(), label, begin);
                        });
                    }});
    rows.push_back({"window_slot_opening", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_string(c.inv, "label"));
                        return on_slots(
                            c, [&](WindowSlots& s) { return ws::window_slot_opening(s, label); });
                    }});
    rows.push_back({"window_slot_opener_move", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_string(c.inv, "label"));
                        // Read before y, so when both coordinates are bad the error names x.
                        QV_ARG(x, command_arg_f64(c.inv, "x"));
                        QV_ARG(y, command_arg_f64(c.inv, "y"));
                        return on_slots(c, [&](WindowSlots& s) {
                            return ws::window_slot_opener_move(s, label, x, y);
                        });
                    }});
    rows.push_back({"window_slot_placing", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_optional_string(c.inv, "label"));
                        return on_slots(c, [&](WindowSlots& s) {
                            return ws::window_slot_placing(s, c.label(), label);
                        });
                    }});
    rows.push_back({"window_slot_reveal", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_optional_string(c.inv, "label"));
                        return on_slots(c, [&](WindowSlots& s) {
                            return ws::window_slot_reveal(s, c.label(), label);
                        });
                    }});
    // Runs as a task on a worker, so the call is still unanswered when the dispatcher returns to
    // the shell.
    rows.push_back({"window_slot_await_shown", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_string(c.inv, "label"));
                        // Only whole, non-negative numbers pass; 1.5 ends the task with an
                        // argument error.
                        QV_ARG(timeout_ms, shell::command_arg_u64(c.inv, "timeoutMs"));
                        // The guard and lookup of on_slots are repeated because that helper lends
                        // the state only for the length of one call, and this wait needs to take
                        // the handle with it.
                        QV_GUARD(refuse_stats_window(c));
                        auto state = c.ctx.state->get<WindowSlots>();
                        if (!state) return not_built(c, Subsystem::WindowSlots);
                        // The reply is moved out only after the early returns above. Until then it
                        // stays in the invocation, so run_row can settle it with the returned
                        // error. The shared holder lets copies of the callback refer to the same
                        // reply.
                        auto reply = std::make_shared<shell::Reply>(std::move(c.inv.reply));
                        // State and label are moved in because this body's locals end before the
                        // wait may. The caller's answer is the boolean given to the callback.
                        ws::window_slot_await_shown(
                            std::move(state), std::move(label), timeout_ms, async::real_clock(),
                            async::Runtime::instance().executor(),
                            [reply](bool shown) { reply->resolve(Json(shown)); });
                        // Not the caller's answer: the reply has left the invocation, so this
                        // value is dropped.
                        return Json(nullptr);
                    }});
    rows.push_back({"window_slot_hint", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_optional_string(c.inv, "label"));
                        // `panelLogical` and `collapsed` are both required; only the label may be
                        // left out.
                        QV_ARG(panel_logical, command_arg_f64(c.inv, "panelLogical"));
                        QV_ARG(collapsed, command_arg_bool(c.inv, "collapsed"));
                        return on_slots(c, [&](WindowSlots& s) {
                            return ws::window_slot_hint(s, c.label(), label, panel_logical,
                                                        collapsed);
                        });
                    }});
}

}  // namespace qv::app
