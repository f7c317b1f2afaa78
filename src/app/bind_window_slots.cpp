// Rows of the window slots subsystem; every one refuses match-statistics callers.
#include "src/app/command_table.h"
#include "src/app/guards.h"

namespace qv::app {
namespace {

using shell::command_arg_bool;
using shell::command_arg_f64;
using shell::command_arg_json;
using shell::command_arg_optional_bool;
using shell::command_arg_optional_string;
using shell::command_arg_string;

constexpr Subsystem kSlots = Subsystem::WindowSlots;

CommandResult refused_or_unbuilt(CommandCall& c) {
    QV_GUARD(refuse_stats_window(c));
    return not_built(c, kSlots);
}

// The many rows that read one `label`, required or optional, then refuse stats callers.
CommandBody with_label(bool required) {
    return [required](CommandCall& c) -> CommandResult {
        if (required) {
            QV_ARG(label, command_arg_string(c.inv, "label"));
        } else {
            QV_ARG(label, command_arg_optional_string(c.inv, "label"));
        }
        return refused_or_unbuilt(c);
    };
}

}  // namespace

void bind_window_slots(std::vector<CommandRow>& rows) {
    rows.push_back({"window_slot_claim", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_string(c.inv, "label"));
                        QV_ARG(inherit_from, command_arg_optional_string(c.inv, "inheritFrom"));
                        return refused_or_unbuilt(c);
                    }});
    rows.push_back({"window_slot_release", Mode::Sync, with_label(true)});
    rows.push_back({"window_slot_places", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(slot, shell::command_arg_u32(c.inv, "slot"));
                        return refused_or_unbuilt(c);
                    }});
    rows.push_back({"window_slot_import", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(places, command_arg_json(c.inv, "places"));
                        return refused_or_unbuilt(c);
                    }});
    rows.push_back({"window_slot_record", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_optional_string(c.inv, "label"));
                        QV_ARG(placed, command_arg_optional_bool(c.inv, "placed"));
                        return refused_or_unbuilt(c);
                    }});
    rows.push_back({"window_slot_unopened", Mode::Sync, with_label(true)});
    rows.push_back({"window_slot_sorting", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_optional_string(c.inv, "label"));
                        QV_ARG(begin, command_arg_bool(c.inv, "begin"));
                        return refused_or_unbuilt(c);
                    }});
    rows.push_back({"window_slot_opening", Mode::Sync, with_label(true)});
    rows.push_back({"window_slot_opener_move", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_string(c.inv, "label"));
                        QV_ARG(x, command_arg_f64(c.inv, "x"));
                        QV_ARG(y, command_arg_f64(c.inv, "y"));
                        return refused_or_unbuilt(c);
                    }});
    rows.push_back({"window_slot_placing", Mode::Sync, with_label(false)});
    rows.push_back({"window_slot_reveal", Mode::Sync, with_label(false)});
    rows.push_back({"window_slot_await_shown", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_string(c.inv, "label"));
                        QV_ARG(timeout_ms, shell::command_arg_u64(c.inv, "timeoutMs"));
                        return refused_or_unbuilt(c);
                    }});
    rows.push_back({"window_slot_hint", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(label, command_arg_optional_string(c.inv, "label"));
                        QV_ARG(panel_logical, command_arg_f64(c.inv, "panelLogical"));
                        QV_ARG(collapsed, command_arg_bool(c.inv, "collapsed"));
                        return refused_or_unbuilt(c);
                    }});
}

}  // namespace qv::app
