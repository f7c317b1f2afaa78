/*
 * Builds the command table once from the binding files' rows, sorts it, and finds rows by binary
 * search. The constructor and the lookup share one ordering, so both must change together.
 */
#include "src/app/command_table.h"

#include <algorithm>

namespace qv::app {
namespace {

const char* subsystem_name(Subsystem s) {
    // There is no default case, so compilers can warn when a new enumerator lacks a name.
    switch (s) {
        case Subsystem::Keys: return "keys and signing";
        case Subsystem::Stream: return "live market stream";
        case Subsystem::Sounds: return "custom sounds";
        case Subsystem::Rewards: return "rewards ledger";
        case Subsystem::WindowSlots: return "window slots";
        case Subsystem::Live: return "market windows and live scores";
        case Subsystem::Diagnostics: return "diagnostics";
    }
    return "unknown";
}

bool shorter_then_bytes(std::string_view a, std::string_view b) {
    // Length decides first: "stop_stream" (11 bytes) sorts before "aux_slot_clear" (14), though s
    // comes after a.
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace

Error not_built(const CommandCall& call, Subsystem subsystem) {
    return make_error(call.name() + ": the " + subsystem_name(subsystem) +
                      " subsystem is not built into this program yet");
}

CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {
    std::sort(rows_.begin(), rows_.end(), [](const CommandRow& a, const CommandRow& b) {
        return shorter_then_bytes(a.name, b.name);
    });
}

const CommandTable& CommandTable::instance() {
    // A function-local static is built once, even when several threads make the first call
    // together.
    static const CommandTable table = [] {
        std::vector<CommandRow> rows;
        bind_shell(rows);
        bind_keys(rows);
        bind_account(rows);
        bind_stream(rows);
        bind_sounds(rows);
        bind_rewards(rows);
        bind_window_slots(rows);
        bind_live(rows);
        bind_diagnostics(rows);
        return CommandTable(std::move(rows));
    }();
    return table;
}

const CommandRow* CommandTable::find(std::string_view name) const {
    // Rows are ordered by length first, so only the rows of the name's own length are compared.
    auto it = std::lower_bound(rows_.begin(), rows_.end(), name,
                               [](const CommandRow& row, std::string_view n) {
                                   return shorter_then_bytes(row.name, n);
                               });
    // The search yields the first row not below the name, which may be another command.
    // "signer_loa" (10 bytes) lands on "net_request" (11) and is refused by its length.
    if (it == rows_.end() || it->name.size() != name.size() || it->name != name) return nullptr;
    return &*it;
}

}  // namespace qv::app
