// Rows of the keys, signing and account-session subsystem.
#include "src/app/command_table.h"
#include "src/app/guards.h"

namespace qv::app {
namespace {

using shell::command_arg_string;

constexpr Subsystem kKeys = Subsystem::Keys;

CommandResult main_only(CommandCall& c) {
    QV_GUARD(require_main_window(c));
    return not_built(c, kKeys);
}

CommandResult stats_refused(CommandCall& c) {
    QV_GUARD(refuse_stats_window(c));
    return not_built(c, kKeys);
}

// Commands whose one text argument is read before the main-window guard.
CommandBody main_with_text(const char* key) {
    return [key](CommandCall& c) -> CommandResult {
        QV_ARG(value, command_arg_string(c.inv, key));
        QV_GUARD(require_main_window(c));
        return not_built(c, kKeys);
    };
}

// The wallet-key commands: `address` (and for set, `value`), their guard, then the signed-in
// wallet check of the keys subsystem.
CommandBody wallet_key(bool main_guard, bool with_value) {
    return [main_guard, with_value](CommandCall& c) -> CommandResult {
        QV_ARG(address, command_arg_string(c.inv, "address"));
        if (with_value) {
            QV_ARG(value, command_arg_string(c.inv, "value"));
        }
        if (main_guard) {
            QV_GUARD(require_main_window(c));
        } else {
            QV_GUARD(refuse_stats_window(c));
        }
        return not_built(c, kKeys);
    };
}

}  // namespace

void bind_keys(std::vector<CommandRow>& rows) {
    rows.push_back({"keychain_save_pk", Mode::Sync, main_with_text("privateKey")});
    rows.push_back({"keychain_clear_pk", Mode::Sync, main_only});
    rows.push_back({"keychain_pk_address", Mode::Sync, main_only});
    rows.push_back({"signer_load", Mode::Sync, main_with_text("privateKey")});
    rows.push_back({"signer_is_loaded", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        if (is_stats_label(c.label())) return Json(false);
                        return not_built(c, kKeys);
                    }});
    rows.push_back({"signer_sign_hash", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(digest_hex, command_arg_string(c.inv, "digestHex"));
                        QV_GUARD(require_main_window_for_signing(c));
                        return not_built(c, kKeys);
                    }});
    rows.push_back({"quorvellan_session_set", Mode::Sync, main_with_text("token")});
    rows.push_back({"quorvellan_refresh_cookie_clear", Mode::Sync, main_only});
    rows.push_back({"signer_address", Mode::Sync, stats_refused});
    rows.push_back({"signer_preview_address", Mode::Sync, main_with_text("privateKey")});
    rows.push_back({"signer_sign_personal_message", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(message_hex, command_arg_string(c.inv, "messageHex"));
                        QV_GUARD(require_main_window_for_signing(c));
                        return not_built(c, kKeys);
                    }});
    rows.push_back({"signer_sign_stats", Mode::Sync, stats_refused});
    rows.push_back({"signer_clear", Mode::Sync, main_only});
    rows.push_back({"signer_load_from_keychain", Mode::Sync, main_only});
    rows.push_back({"relayer_key_get", Mode::Sync, stats_refused});
    rows.push_back({"relayer_key_set", Mode::Sync, main_with_text("value")});
    rows.push_back({"relayer_key_clear", Mode::Sync, main_only});
    rows.push_back({"relayer_wallet_key_get", Mode::Sync, wallet_key(false, false)});
    rows.push_back({"relayer_wallet_key_set", Mode::Sync, wallet_key(true, true)});
    rows.push_back({"relayer_wallet_key_clear", Mode::Sync, wallet_key(true, false)});
    rows.push_back({"relayer_wallet_key_adopt", Mode::Sync, wallet_key(true, false)});
    rows.push_back({"aux_slot_status", Mode::Sync, main_only});
    rows.push_back({"aux_slot_set", Mode::Sync, main_with_text("value")});
    rows.push_back({"aux_slot_clear", Mode::Sync, main_only});
    rows.push_back({"quorvellan_session_get", Mode::Sync, main_only});
    rows.push_back({"quorvellan_session_clear", Mode::Sync, main_only});
}

}  // namespace qv::app
