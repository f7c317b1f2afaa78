// Rows of the custom sounds subsystem, behind the sound-and-image label gate.
#include "src/app/command_table.h"
#include "src/app/guards.h"
#include "src/app/stores.h"
#include "src/sounds/sounds.h"

namespace qv::app {

// Binds storing, listing and deleting custom sounds to the shared sound store. All three rows run
// synchronously and admit only main and market windows, but storing and deleting refuse others
// with an error while listing gives them an empty array.
void bind_sounds(std::vector<CommandRow>& rows) {
    rows.push_back({"custom_sound_put", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(name, shell::command_arg_string(c.inv, "name"));
                        QV_ARG(bytes, shell::command_arg_byte_list(c.inv, "bytes"));
                        // Both arguments are parsed by now, so a malformed call from a restricted
                        // window gets the argument error and not restricted_window.
                        if (!is_main_or_market_window(c.label()))
                            return make_error("restricted_window");
                        auto meta = sound_store().put(name, bytes);
                        if (!meta) return std::move(meta).take_error();
                        return Json(sounds::sound_meta_json(*meta));
                    }});
    rows.push_back({"custom_sound_list", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        Json out = Json::array();
                        // A refused window sees the same answer as a window asking about an empty
                        // store.
                        if (!is_main_or_market_window(c.label())) return out;
                        for (const auto& m : sound_store().list())
                            out.push_back(Json(sounds::sound_meta_json(m)));
                        return out;
                    }});
    rows.push_back({"custom_sound_delete", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(id, shell::command_arg_string(c.inv, "id"));
                        if (!is_main_or_market_window(c.label()))
                            return make_error("restricted_window");
                        // The status matters only on failure; a successful removal has nothing to
                        // return, so the row answers null.
                        if (auto s = sound_store().remove(id); !s) return std::move(s).take_error();
                        return Json(nullptr);
                    }});
}

}  // namespace qv::app
