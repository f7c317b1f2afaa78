// Rows of the custom sounds subsystem, behind the sound-and-image label gate.
#include "src/app/command_table.h"
#include "src/app/guards.h"

namespace qv::app {
namespace {

constexpr Subsystem kSounds = Subsystem::Sounds;

}  // namespace

void bind_sounds(std::vector<CommandRow>& rows) {
    rows.push_back({"custom_sound_put", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(name, shell::command_arg_string(c.inv, "name"));
                        QV_ARG(bytes, shell::command_arg_byte_list(c.inv, "bytes"));
                        if (!is_main_or_market_window(c.label())) return make_error("restricted_window");
                        return not_built(c, kSounds);
                    }});
    rows.push_back({"custom_sound_list", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        if (!is_main_or_market_window(c.label())) return Json::array();
                        return not_built(c, kSounds);
                    }});
    rows.push_back({"custom_sound_delete", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(id, shell::command_arg_string(c.inv, "id"));
                        if (!is_main_or_market_window(c.label())) return make_error("restricted_window");
                        return not_built(c, kSounds);
                    }});
}

}  // namespace qv::app
