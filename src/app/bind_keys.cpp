// Rows of the keys, signing and account-session subsystem.
#include <memory>

#include "src/app/command_table.h"
#include "src/app/guards.h"
#include "src/keys/keys.h"

namespace qv::app {
namespace {

using shell::command_arg_string;

// A secret argument: our copy and the call's own text are both wiped when the body ends.
class SecretArg {
  public:
    // Binds the commands for the signer, the keychain, the session, the aux slot and the relayer
    // keys. A typical body reads its arguments, wraps a secret one in SecretArg, applies a guard,
    // then takes the shared signer record or secrets cache from the context state, and an `answer`
    // overload turns the outcome into JSON or an error. Commands that need one of these records
    // fail with an error naming the command until it is installed. SecretArg has to be built
    // before the guard, so that a refused call is wiped as well.
    SecretArg(shell::Invocation& inv, const char* key, std::string& copy)
        : inv_(inv), key_(key), copy_(copy) {}
    // Runs on every way out of the body once the object exists. The call's own text is wiped only
    // if the payload is JSON and holds a string under the key; a missing key or another type is
    // skipped.
    ~SecretArg() {
        keys::wipe(copy_);
        if (auto* args = std::get_if<Json>(&inv_.payload)) {
            auto it = args->find(key_);
            // get_ref reaches the string inside the JSON itself. Wiping a copy from
            // get<std::string>() would leave the payload's text in place.
            if (it != args->end() && it->is_string()) keys::wipe(it->get_ref<std::string&>());
        }
    }
    // A copy would share the same references and, on its own destruction, wipe the strings while
    // the body might still be using them.
    SecretArg(const SecretArg&) = delete;
    SecretArg& operator=(const SecretArg&) = delete;

  private:
    // The invocation and the copy are held by reference, so both must be declared before this
    // object and thereby outlive it.
    shell::Invocation& inv_;
    // Read again in the destructor, so the pointer must still be valid then; the rows pass
    // literals.
    const char* key_;
    std::string& copy_;
};

// Results of the keys functions as command answers: a text, null, or the error text.
CommandResult answer(Result<std::string> r) {
    if (!r) return std::move(r).take_error();
    return Json(std::move(*r));
}

// Three outcomes stay distinct for the page: an error, null for an absent value, and the text
// itself.
CommandResult answer(Result<std::optional<std::string>> r) {
    if (!r) return std::move(r).take_error();
    if (!*r) return Json(nullptr);
    // Moving the string out leaves the optional engaged, so the wipe on the next line still has a
    // string to work on. The text now lives on in the answer.
    Json out(std::move(**r));
    keys::wipe(*r);
    return out;
}

// Success carries no value, so it is reported as null.
CommandResult answer(Status s) {
    if (!s) return std::move(s).take_error();
    return Json(nullptr);
}

CommandResult answer(Result<bool> r) {
    if (!r) return std::move(r).take_error();
    return Json(*r);
}

// The signer record installed at start-up; its absence is the shell's error, never a default.
Result<std::shared_ptr<keys::SignerState>> signer_state(const CommandCall& c) {
    // A context without any state and a state without this record both give null here, and so the
    // same error.
    auto state = c.ctx.state ? c.ctx.state->get<keys::SignerState>() : nullptr;
    if (!state) return make_error(c.name() + ": the signer state is not installed");
    return state;
}

// The secrets cache installed at start-up (keys::shared_secrets_cache()); like the signer record
// it is never made up here, so no test or partial build ever reaches the desktop's keychain.
Result<std::shared_ptr<keys::SecretsCache>> secrets_of(const CommandCall& c) {
    // The lookup is by type, as for the signer record. Callers hold the returned shared_ptr while
    // they work, which keeps the cache alive for that time.
    auto cache = c.ctx.state ? c.ctx.state->get<keys::SecretsCache>() : nullptr;
    if (!cache) return make_error(c.name() + ": the secrets cache is not installed");
    return cache;
}

// Relayer keys are secrets: beyond refusing stats windows, only a window that shows the
// program's own page may read them (a window navigated elsewhere gets nothing).
Status relayer_key_reader(const CommandCall& c) {
    // The order decides which error is reported: a stats window gets the stats refusal, and other
    // callers are then judged by the signing guard.
    if (auto s = refuse_stats_window(c); !s) return s;
    return require_main_window_for_signing(c);
}

// A body that applies `guard`, then takes the signer record.
template <class Guard, class Work>
CommandBody with_signer(Guard guard, Work work) {
    // Reads no arguments, so it suits commands that have none. `state` is a local shared_ptr that
    // keeps the record alive while `work` uses the plain reference.
    return [guard, work](CommandCall& c) -> CommandResult {
        QV_GUARD(guard(c));
        QV_ARG(state, signer_state(c));
        return work(c, *state);
    };
}

// Wraps the check in a function with a fixed signature, which can be passed to with_signer as its
// guard.
Status main_guard(const CommandCall& c) { return require_main_window(c); }

CommandResult sign_hash(CommandCall& c) {
    // The digest is parsed before the clock starts, so parsing is outside the measured total,
    // while the guard and the signer lookup fall inside it.
    QV_ARG(digest_hex, command_arg_string(c.inv, "digestHex"));
    // The total time of the statistics starts here, before the caller check.
    const auto started = keys::SignClock::now();
    QV_GUARD(require_main_window_for_signing(c));
    QV_ARG(state, signer_state(c));
    return answer(keys::signer_sign_hash(*state, digest_hex, started));
}

// Follows the order of sign_hash but takes no start time, because the function it calls has no
// parameter for one.
CommandResult sign_personal(CommandCall& c) {
    QV_ARG(message_hex, command_arg_string(c.inv, "messageHex"));
    QV_GUARD(require_main_window_for_signing(c));
    QV_ARG(state, signer_state(c));
    return answer(keys::signer_sign_personal_message(*state, message_hex));
}

// The per-wallet relayer-key commands: `address` (and `value`), guard, then the records and work.
template <class Work>
CommandBody wallet_key(bool writer, bool with_value, Work work) {
    // `writer` chooses the guard and `with_value` decides whether the "value" argument is
    // required. For example, (true, false) needs the main window and only an address.
    return [writer, with_value, work](CommandCall& c) -> CommandResult {
        QV_ARG(address, command_arg_string(c.inv, "address"));
        // Declared outside the branch because the wiping object and `work` need it in both cases.
        // Without a value it stays empty, and `work` receives an empty string.
        std::string value;
        if (with_value) {
            // The macro's variable exists only inside this block, so the text is moved to the
            // outer string that SecretArg watches.
            QV_ARG(v, command_arg_string(c.inv, "value"));
            value = std::move(v);
        }
        // Also built when no value is expected: the copy is then empty, but a string the caller
        // sent under "value" anyway is still wiped from the call.
        SecretArg wipe_value(c.inv, "value", value);
        QV_GUARD(writer ? require_main_window(c) : relayer_key_reader(c));
        QV_ARG(state, signer_state(c));
        QV_ARG(cache, secrets_of(c));
        return work(*cache, *state, address, value);
    };
}

// Commands whose one text argument is a secret: read, guard, work, and the copy wiped.
template <class Work>
CommandBody main_with_secret(const char* key, Work work) {
    // The same `key` names the argument to read and the payload field to wipe, so the two cannot
    // drift apart.
    return [key, work](CommandCall& c) -> CommandResult {
        QV_ARG(value, command_arg_string(c.inv, key));
        SecretArg wipe_value(c.inv, key, value);
        QV_GUARD(require_main_window(c));
        QV_ARG(cache, secrets_of(c));
        // The view is valid only until this body returns, so `work` must copy whatever it wants to
        // keep. The answer is complete before wipe_value is destroyed and the text is cleared.
        return work(*cache, std::string_view(value));
    };
}

}  // namespace

// Binding only appends rows. Each body looks up its records when it is called, so the signer state
// and the cache may be installed after this has run.
void bind_keys(std::vector<CommandRow>& rows) {
    using keys::SignerState;

    // ---- signer ----
    rows.push_back({"signer_load", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(key, command_arg_string(c.inv, "privateKey"));
                        // Placed directly after the key, ahead of the guard and the state lookup,
                        // because either of them may end the call early.
                        SecretArg wipe_key(c.inv, "privateKey", key);
                        QV_GUARD(require_main_window(c));
                        QV_ARG(state, signer_state(c));
                        return answer(keys::signer_load(*state, key));
                    }});
    rows.push_back({"signer_load_from_keychain", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(require_main_window(c));
                        QV_ARG(state, signer_state(c));
                        QV_ARG(cache, secrets_of(c));
                        // The key travels from the cache to the signer record inside the program.
                        // The page passes no secret, so no SecretArg is needed.
                        return answer(keys::signer_load_from_keychain(*state, *cache));
                    }});
    rows.push_back({"signer_is_loaded", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        // A stats window learns nothing, whatever the program's state.
                        if (is_stats_label(c.label())) return Json(false);
                        // For other windows a missing signer record is an error, not a plain
                        // false.
                        QV_ARG(state, signer_state(c));
                        return Json(keys::signer_is_loaded(*state));
                    }});
    // The stats refusal is the only guard here, whereas loading and clearing need the main window.
    rows.push_back({"signer_address", Mode::Sync,
                    with_signer([](const CommandCall& c) { return refuse_stats_window(c); },
                                [](CommandCall&, SignerState& s) {
                                    return answer(keys::signer_address(s));
                                })});
    rows.push_back({"signer_clear", Mode::Sync,
                    with_signer(main_guard, [](CommandCall&, SignerState& s) -> CommandResult {
                        // Gives no status to convert, so the row supplies the null itself.
                        keys::signer_clear(s);
                        return Json(nullptr);
                    })});
    rows.push_back({"signer_preview_address", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_ARG(key, command_arg_string(c.inv, "privateKey"));
                        SecretArg wipe_key(c.inv, "privateKey", key);
                        QV_GUARD(require_main_window(c));
                        // Gets the key alone and not the signer record, so a preview works without
                        // an installed signer state and leaves that record untouched.
                        return answer(keys::signer_preview_address(key));
                    }});
    rows.push_back({"signer_sign_hash", Mode::Sync, sign_hash});
    rows.push_back({"signer_sign_personal_message", Mode::Sync, sign_personal});
    rows.push_back({"signer_sign_stats", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(refuse_stats_window(c));
                        // Takes no signer record, so the statistics can be asked for even when
                        // none is installed.
                        return keys::signer_sign_stats();
                    }});

    // ---- keychain, session, aux slot ----
    rows.push_back(
        {"keychain_save_pk", Mode::Sync,
         main_with_secret("privateKey", [](keys::SecretsCache& cache, std::string_view key) {
             return answer(keys::keychain_save_pk(cache, key));
         })});
    rows.push_back({"keychain_clear_pk", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(require_main_window(c));
                        QV_ARG(cache, secrets_of(c));
                        return answer(keys::keychain_clear_pk(*cache));
                    }});
    rows.push_back({"keychain_pk_address", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(require_main_window(c));
                        QV_ARG(cache, secrets_of(c));
                        return answer(keys::keychain_pk_address(*cache));
                    }});
    rows.push_back({"quorvellan_session_get", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(require_main_window(c));
                        QV_ARG(cache, secrets_of(c));
                        return answer(keys::quorvellan_session_get(*cache));
                    }});
    rows.push_back(
        {"quorvellan_session_set", Mode::Sync,
         main_with_secret("token", [](keys::SecretsCache& cache, std::string_view token) {
             return answer(keys::quorvellan_session_set(cache, token));
         })});
    rows.push_back({"quorvellan_session_clear", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(require_main_window(c));
                        QV_ARG(cache, secrets_of(c));
                        return answer(keys::quorvellan_session_clear(*cache));
                    }});
    rows.push_back(
        {"quorvellan_refresh_cookie_clear", Mode::Sync, [](CommandCall& c) -> CommandResult {
             QV_GUARD(require_main_window(c));
             QV_ARG(cache, secrets_of(c));
             // No result is taken from this call, so once the guard and the cache lookup have
             // passed the answer is null in every case.
             keys::quorvellan_refresh_cookie_clear(*cache);
             return Json(nullptr);
         }});
    rows.push_back(
        {"aux_slot_set", Mode::Sync,
         main_with_secret("value", [](keys::SecretsCache& cache, std::string_view value) {
             return answer(keys::aux_slot_set(cache, value));
         })});
    rows.push_back({"aux_slot_status", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(require_main_window(c));
                        QV_ARG(cache, secrets_of(c));
                        // Returned without an `answer` overload, as the function's result already
                        // converts to a command answer.
                        return keys::aux_slot_status(*cache);
                    }});
    rows.push_back({"aux_slot_clear", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(require_main_window(c));
                        QV_ARG(cache, secrets_of(c));
                        return answer(keys::aux_slot_clear(*cache));
                    }});

    // ---- relayer keys ----
    rows.push_back({"relayer_key_get", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        // Uses the reader guard, with its extra stats refusal, because the answer
                        // may carry the key itself; setting and clearing below use the plain
                        // main-window guard.
                        QV_GUARD(relayer_key_reader(c));
                        QV_ARG(cache, secrets_of(c));
                        return answer(keys::relayer_key_get(*cache));
                    }});
    rows.push_back(
        {"relayer_key_set", Mode::Sync,
         main_with_secret("value", [](keys::SecretsCache& cache, std::string_view value) {
             return answer(keys::relayer_key_set(cache, value));
         })});
    rows.push_back({"relayer_key_clear", Mode::Sync, [](CommandCall& c) -> CommandResult {
                        QV_GUARD(require_main_window(c));
                        QV_ARG(cache, secrets_of(c));
                        return answer(keys::relayer_key_clear(*cache));
                    }});
    // With (false, false) the reader guard applies, no "value" is read, and the last lambda
    // parameter is an empty string.
    rows.push_back({"relayer_wallet_key_get", Mode::Sync,
                    wallet_key(false, false,
                               [](keys::SecretsCache& cache, SignerState& s,
                                  const std::string& address, const std::string&) {
                                   return answer(keys::relayer_wallet_key_get(cache, s, address));
                               })});
    // With (true, true) both "address" and "value" are required, and the value is wiped from the
    // local copy and from the call at the end.
    rows.push_back({"relayer_wallet_key_set", Mode::Sync,
                    wallet_key(true, true,
                               [](keys::SecretsCache& cache, SignerState& s,
                                  const std::string& address, const std::string& value) {
                                   return answer(
                                       keys::relayer_wallet_key_set(cache, s, address, value));
                               })});
    // Counts as a writer although it takes no value, so it has the same guard as the set command.
    rows.push_back({"relayer_wallet_key_clear", Mode::Sync,
                    wallet_key(true, false,
                               [](keys::SecretsCache& cache, SignerState& s,
                                  const std::string& address, const std::string&) {
                                   return answer(keys::relayer_wallet_key_clear(cache, s, address));
                               })});
    // Treated as a writer, so it needs the main window and does not go through relayer_key_reader.
    rows.push_back({"relayer_wallet_key_adopt", Mode::Sync,
                    wallet_key(true, false,
                               [](keys::SecretsCache& cache, SignerState& s,
                                  const std::string& address, const std::string&) {
                                   return answer(keys::relayer_wallet_key_adopt(cache, s, address));
                               })});
}

}  // namespace qv::app
