// The keys subsystem's commands as typed work functions. The command table in src/app reads the
// arguments, applies each command's caller guard and calls these; every failure is the text the
// page receives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "src/keys/secrets.h"
#include "src/keys/signer.h"

namespace qv::keys {

inline constexpr const char* kErrDigestHex = "Invalid hex in digest_hex";
inline constexpr const char* kErrMessageHex = "Invalid hex in message_hex";
inline constexpr const char* kErrEmptyPk = "Refusing to store an empty private key.";
inline constexpr const char* kErrMalformedPk = "Refusing to store malformed private key.";
inline constexpr const char* kErrEmptySession = "Refusing to store an empty session token.";
inline constexpr const char* kErrEmptyValue = "Refusing to store an empty value.";
inline constexpr const char* kErrBadRelayerKey = "The relayer key is empty or malformed.";

// ---- signer --------------------------------------------------------------------------------

Result<std::string> signer_load(SignerState& state, std::string_view private_key);
// The stored key's address once loaded, or nothing when no key is stored (the signer untouched).
Result<std::optional<std::string>> signer_load_from_keychain(SignerState& state,
                                                             SecretsCache& cache);
bool signer_is_loaded(const SignerState& state);
Result<std::string> signer_address(const SignerState& state);
void signer_clear(SignerState& state);
Result<std::string> signer_preview_address(std::string_view private_key);
// `started` is taken just after the arguments were read, before the caller check, so the
// statistics' total time covers the guard as well.
Result<std::string> signer_sign_hash(SignerState& state, std::string_view digest_hex,
                                     SignClock::time_point started, SignStats& stats);
Result<std::string> signer_sign_hash(SignerState& state, std::string_view digest_hex,
                                     SignClock::time_point started);
Result<std::string> signer_sign_personal_message(SignerState& state, std::string_view message_hex);
Json signer_sign_stats();

// ---- keychain, session, aux slot, relayer keys ---------------------------------------------

Status keychain_save_pk(SecretsCache& cache, std::string_view private_key);
Status keychain_clear_pk(SecretsCache& cache);
Result<std::optional<std::string>> keychain_pk_address(SecretsCache& cache);

Result<std::optional<std::string>> quorvellan_session_get(SecretsCache& cache);
Status quorvellan_session_set(SecretsCache& cache, std::string_view token);
Status quorvellan_session_clear(SecretsCache& cache);
void quorvellan_refresh_cookie_clear(SecretsCache& cache);

Status aux_slot_set(SecretsCache& cache, std::string_view value);
// {"present": bool}; a keychain failure reads as not present.
Json aux_slot_status(SecretsCache& cache);
Status aux_slot_clear(SecretsCache& cache);

// The trimmed key when acceptable: non-empty, no white space inside, at most 256 bytes.
Result<std::string> validate_relayer_key(std::string_view value);

Result<std::optional<std::string>> relayer_key_get(SecretsCache& cache);
Status relayer_key_set(SecretsCache& cache, std::string_view value);
Status relayer_key_clear(SecretsCache& cache);

// The per-wallet commands check first that `address` is the loaded signer's.
Result<std::optional<std::string>> relayer_wallet_key_get(SecretsCache& cache,
                                                          const SignerState& signer,
                                                          std::string_view address);
Status relayer_wallet_key_set(SecretsCache& cache, const SignerState& signer,
                              std::string_view address, std::string_view value);
Status relayer_wallet_key_clear(SecretsCache& cache, const SignerState& signer,
                                std::string_view address);
// True when the legacy key became the wallet's key.
Result<bool> relayer_wallet_key_adopt(SecretsCache& cache, const SignerState& signer,
                                      std::string_view address);

}  // namespace qv::keys
