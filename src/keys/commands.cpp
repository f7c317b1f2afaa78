/*
 * Runs the signer, keychain, session, aux slot and relayer-key commands on state passed in by the
 * caller: a SignerState with the loaded key and a SecretsCache with the secrets bundle. Bodies
 * that change the bundle open a Session, edit it in memory and save it while the guard is held.
 * Commands that change a wallet's key first match the address against the loaded signer, and put
 * the relayer fields back if the save fails. The plain setters keep the new value in memory and
 * return the error. New values are checked before the cache is opened, so refused input changes
 * nothing.
 */
#include "src/keys/keys.h"

namespace qv::keys {
namespace {

// A copy of a secret text that is wiped when it goes out of scope.
struct WipedCopy {
    std::optional<std::string> value;
    ~WipedCopy() { wipe(value); }
};

// The per-wallet list and the legacy key, copied before a change and put back if it fails.
struct RelayerBackup {
    std::vector<WalletRelayerKey> keys;
    std::optional<std::string> legacy;

    explicit RelayerBackup(const SecretsBundle& b) : keys(b.relayer_keys), legacy(b.relayer_key) {}
    ~RelayerBackup() { wipe(legacy); }

    void restore(SecretsBundle& b) {
        b.relayer_keys = keys;  // the entries replaced are zeroed as they go
        // Wiped before the assignment so the text being replaced is zeroed rather than merely
        // overwritten or freed.
        wipe(b.relayer_key);
        b.relayer_key = legacy;
    }
};

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Locks the cache and loads the bundle: the shape of every body below.
struct Session {
    // Must live as long as bundle is used: the pointer leads into the cache that this guard keeps
    // locked.
    std::optional<SecretsCache::Guard> guard;
    SecretsBundle* bundle = nullptr;
};

// Either failure comes back as the error. When the load fails, the half-built Session is destroyed
// together with its guard, so the lock is not held past the return.
Result<Session> open_bundle(SecretsCache& cache) {
    auto g = lock_secrets_cache(cache);
    if (!g) return std::move(g).take_error();
    Session s;
    s.guard.emplace(std::move(*g));
    auto b = load_secrets_bundle(*s.guard);
    if (!b) return std::move(b).take_error();
    s.bundle = *b;
    return s;
}

// Sets a text field to the trimmed value, refusing an empty one.
Status store_text_field(SecretsCache& cache, std::optional<std::string> SecretsBundle::*field,
                        std::string_view value, const char* empty_error) {
    const std::string_view trimmed = trim_unicode(value);
    // Checked before the cache is opened, so a blank value gets empty_error even when the keychain
    // cannot be read.
    if (trimmed.empty()) return make_error(empty_error);
    auto s = open_bundle(cache);
    if (!s) return std::move(s).take_error();
    auto& slot = s->bundle->*field;
    wipe(slot);
    slot.emplace(trimmed);
    // If the save fails, the new value stays in the cache and is used for the rest of the run;
    // nothing is put back here.
    return save_secrets_bundle(*s->guard);
}

// Removes a field and saves; an absent field saves nothing.
Status clear_text_field(SecretsCache& cache, std::optional<std::string> SecretsBundle::*field) {
    auto s = open_bundle(cache);
    if (!s) return std::move(s).take_error();
    auto& slot = s->bundle->*field;
    if (!slot) return {};
    // The wipe also leaves the optional empty, so the bundle is saved without the field.
    wipe(slot);
    return save_secrets_bundle(*s->guard);
}

Result<std::optional<std::string>> read_text_field(
    SecretsCache& cache, std::optional<std::string> SecretsBundle::*field) {
    auto s = open_bundle(cache);
    if (!s) return std::move(s).take_error();
    // The caller gets a copy, made before the guard is released on return.
    return s->bundle->*field;
}

std::vector<WalletRelayerKey>::iterator find_wallet(SecretsBundle& b, const std::string& address) {
    // Addresses are compared as exact text, so callers pass the form returned by
    // check_signed_in_wallet. The iterator is usable only under the guard and until the list
    // changes.
    return std::find_if(b.relayer_keys.begin(), b.relayer_keys.end(),
                        [&](const WalletRelayerKey& e) { return e.address == address; });
}

}  // namespace

// ---- signer --------------------------------------------------------------------------------

Result<std::string> signer_load(SignerState& state, std::string_view private_key) {
    return signer_load_key(state, private_key);
}

// Answers null when no key is stored, which is not an error. A stored key that signer_load_key
// refuses, such as a zero key, returns its error.
Result<std::optional<std::string>> signer_load_from_keychain(SignerState& state,
                                                             SecretsCache& cache) {
    auto pk = secrets_get_pk(cache);
    if (!pk) return std::move(pk).take_error();
    WipedCopy copy{std::move(*pk)};
    // Moving a string may leave characters behind in the source, so the source is wiped as well as
    // the copy.
    wipe(*pk);
    if (!copy.value) return std::optional<std::string>();
    auto address = signer_load_key(state, *copy.value);
    if (!address) return std::move(address).take_error();
    return std::optional<std::string>(std::move(*address));
}

bool signer_is_loaded(const SignerState& state) { return state.is_loaded(); }

Result<std::string> signer_address(const SignerState& state) {
    auto a = loaded_signer_address(state);
    if (!a) return make_error(kErrNoSigner);
    return *a;
}

void signer_clear(SignerState& state) { state.clear(); }

Result<std::string> signer_preview_address(std::string_view private_key) {
    return preview_address(private_key);
}

// The digest is decoded before the key is looked at, so bad hex is reported even when no signer is
// loaded. Only a successful signing is recorded in stats.
Result<std::string> signer_sign_hash(SignerState& state, std::string_view digest_hex,
                                     SignClock::time_point started, SignStats& stats) {
    auto digest = decode_hex_argument(digest_hex);
    if (!digest) return make_error(kErrDigestHex);
    const auto ecdsa_start = SignClock::now();
    auto sig = state.with_key([&](const KeyBytes* key) -> Result<Signature> {
        // with_key passes null when no key is loaded; the callback turns that into the error.
        if (!key) return make_error(kErrNoSigner);
        return sign_digest_recoverable(*key, *digest);
    });
    const auto ecdsa_end = SignClock::now();
    if (!sig) return std::move(sig).take_error();
    std::string text = hex_prefixed(*sig);
    const auto total_end = SignClock::now();
    auto ns = [](auto d) {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    };
    // The first figure covers the with_key call alone; the second runs from the caller's start
    // time through decoding, signing and hex output.
    stats.record(ns(ecdsa_end - ecdsa_start), ns(total_end - started));
    return text;
}

Result<std::string> signer_sign_hash(SignerState& state, std::string_view digest_hex,
                                     SignClock::time_point started) {
    return signer_sign_hash(state, digest_hex, started, sign_stats());
}

// Takes the message bytes as hex and signs their personal-message digest. An empty message ("0x")
// is accepted, and these signings are not added to the statistics.
Result<std::string> signer_sign_personal_message(SignerState& state, std::string_view message_hex) {
    auto message = decode_hex_argument(message_hex);
    if (!message) return make_error(kErrMessageHex);
    auto sig = state.with_key([&](const KeyBytes* key) -> Result<Signature> {
        if (!key) return make_error(kErrNoSigner);
        return sign_digest_recoverable(*key, personal_message_digest(*message));
    });
    if (!sig) return std::move(sig).take_error();
    return hex_prefixed(*sig);
}

Json signer_sign_stats() { return sign_stats().report(); }

// ---- keychain ------------------------------------------------------------------------------

Status keychain_save_pk(SecretsCache& cache, std::string_view private_key) {
    const std::string_view t = trim_unicode(private_key);
    if (t.empty()) return make_error(kErrEmptyPk);
    // 66 characters are the two of the prefix and 64 hex digits. Only the form is checked: a key
    // of 64 zeros is stored and is refused later, when it is loaded.
    bool well_formed = t.size() == 66 && (t.substr(0, 2) == "0x" || t.substr(0, 2) == "0X");
    for (std::size_t i = 2; well_formed && i < t.size(); ++i) well_formed = is_hex_digit(t[i]);
    if (!well_formed) return make_error(kErrMalformedPk);
    auto s = open_bundle(cache);
    if (!s) return std::move(s).take_error();
    wipe(s->bundle->pk);
    s->bundle->pk.emplace(t);
    return save_secrets_bundle(*s->guard);
}

Status keychain_clear_pk(SecretsCache& cache) {
    auto s = open_bundle(cache);
    if (!s) return std::move(s).take_error();
    // Done before the test for a stored key, so the legacy item is deleted even when the bundle
    // has no key and nothing is saved. A failed load returns earlier and leaves it alone.
    delete_legacy_keychain_item(cache.store());
    if (!s->bundle->pk) return {};
    wipe(s->bundle->pk);
    return save_secrets_bundle(*s->guard);
}

// Works out the address from the stored key without touching any SignerState, so a loaded key
// stays as it is.
Result<std::optional<std::string>> keychain_pk_address(SecretsCache& cache) {
    auto pk = secrets_get_pk(cache);
    if (!pk) return std::move(pk).take_error();
    WipedCopy copy{std::move(*pk)};
    wipe(*pk);
    if (!copy.value) return std::optional<std::string>();
    auto address = preview_address(*copy.value);
    if (!address) return std::move(address).take_error();
    return std::optional<std::string>(std::move(*address));
}

// ---- session and aux slot ------------------------------------------------------------------

Result<std::optional<std::string>> quorvellan_session_get(SecretsCache& cache) {
    return read_text_field(cache, &SecretsBundle::session);
}

Status quorvellan_session_set(SecretsCache& cache, std::string_view token) {
    return store_text_field(cache, &SecretsBundle::session, token, kErrEmptySession);
}

Status quorvellan_session_clear(SecretsCache& cache) {
    return clear_text_field(cache, &SecretsBundle::session);
}

void quorvellan_refresh_cookie_clear(SecretsCache& cache) { clear_stored_refresh_cookie(cache); }

Status aux_slot_set(SecretsCache& cache, std::string_view value) {
    return store_text_field(cache, &SecretsBundle::poly_token, value, kErrEmptyValue);
}

Json aux_slot_status(SecretsCache& cache) {
    // A keychain that cannot be read yields no token here, so the status then says absent and
    // gives no error.
    WipedCopy token{secrets_get_poly_token(cache)};
    return Json{{"present", token.value.has_value()}};
}

Status aux_slot_clear(SecretsCache& cache) {
    return clear_text_field(cache, &SecretsBundle::poly_token);
}

// ---- relayer keys --------------------------------------------------------------------------

Result<std::string> validate_relayer_key(std::string_view value) {
    const std::string_view t = trim_unicode(value);
    // The length is in bytes and is measured after trimming. Spaces inside the value are refused,
    // not removed.
    if (t.empty() || contains_unicode_space(t) || t.size() > kRelayerKeyMaxLen)
        return make_error(kErrBadRelayerKey);
    return std::string(t);
}

Result<std::optional<std::string>> relayer_key_get(SecretsCache& cache) {
    return read_text_field(cache, &SecretsBundle::relayer_key);
}

Status relayer_key_set(SecretsCache& cache, std::string_view value) {
    auto key = validate_relayer_key(value);
    if (!key) return std::move(key).take_error();
    WipedCopy copy{std::move(*key)};
    wipe(*key);
    auto s = open_bundle(cache);
    if (!s) return std::move(s).take_error();
    wipe(s->bundle->relayer_key);
    s->bundle->relayer_key = *copy.value;
    return save_secrets_bundle(*s->guard);
}

Status relayer_key_clear(SecretsCache& cache) {
    return clear_text_field(cache, &SecretsBundle::relayer_key);
}

Result<std::optional<std::string>> relayer_wallet_key_get(SecretsCache& cache,
                                                          const SignerState& signer,
                                                          std::string_view address) {
    // Ownership is settled before the cache is opened, so another wallet's address gets its error
    // without a keychain read.
    auto wallet = check_signed_in_wallet(loaded_signer_address(signer), address);
    if (!wallet) return std::move(wallet).take_error();
    auto s = open_bundle(cache);
    if (!s) return std::move(s).take_error();
    auto it = find_wallet(*s->bundle, *wallet);
    if (it == s->bundle->relayer_keys.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->key);
}

Status relayer_wallet_key_set(SecretsCache& cache, const SignerState& signer,
                              std::string_view address, std::string_view value) {
    auto wallet = check_signed_in_wallet(loaded_signer_address(signer), address);
    if (!wallet) return std::move(wallet).take_error();
    auto key = validate_relayer_key(value);
    if (!key) return std::move(key).take_error();
    WipedCopy copy{std::move(*key)};
    wipe(*key);
    auto s = open_bundle(cache);
    if (!s) return std::move(s).take_error();
    // Taken before set_relayer_wallet_key because that call can change the legacy field as well as
    // the list: setting a wallet to the legacy value clears the legacy one.
    RelayerBackup backup(*s->bundle);
    Status st = set_relayer_wallet_key(*s->bundle, *wallet, *copy.value);
    if (st) st = save_secrets_bundle(*s->guard);
    // Covers both a refused change and a failed save, so memory matches the keychain again before
    // the guard is released.
    if (!st) backup.restore(*s->bundle);
    return st;
}

Status relayer_wallet_key_clear(SecretsCache& cache, const SignerState& signer,
                                std::string_view address) {
    auto wallet = check_signed_in_wallet(loaded_signer_address(signer), address);
    if (!wallet) return std::move(wallet).take_error();
    {
        // The inner block lets the first session go before the second open_bundle takes the lock.
        // With no entry for the wallet it returns here and saves nothing.
        auto s = open_bundle(cache);
        if (!s) return std::move(s).take_error();
        if (find_wallet(*s->bundle, *wallet) == s->bundle->relayer_keys.end()) return {};
    }
    // A second look under a fresh lock: a change made in between by another call is seen.
    auto s = open_bundle(cache);
    if (!s) return std::move(s).take_error();
    RelayerBackup backup(*s->bundle);
    auto it = find_wallet(*s->bundle, *wallet);
    // The entry can have gone since the first look; the save below then runs without a removal.
    if (it != s->bundle->relayer_keys.end()) {
        wipe(it->key);
        s->bundle->relayer_keys.erase(it);
    }
    Status st = save_secrets_bundle(*s->guard);
    if (!st) backup.restore(*s->bundle);
    return st;
}

// Moves the legacy key to the signed-in wallet and answers true only when it did. With legacy "a"
// and no wallet key, the wallet gets "a" and the answer is true; with wallet key "b" already set,
// "b" stays, "a" is dropped and the answer is false.
Result<bool> relayer_wallet_key_adopt(SecretsCache& cache, const SignerState& signer,
                                      std::string_view address) {
    auto wallet = check_signed_in_wallet(loaded_signer_address(signer), address);
    if (!wallet) return std::move(wallet).take_error();
    {
        auto s = open_bundle(cache);
        if (!s) return std::move(s).take_error();
        if (!s->bundle->relayer_key) return false;
    }
    auto s = open_bundle(cache);
    if (!s) return std::move(s).take_error();
    SecretsBundle& b = *s->bundle;
    // The backup has to come before the move below, which takes the legacy key out of the bundle.
    RelayerBackup backup(b);
    WipedCopy legacy{std::move(b.relayer_key)};
    wipe(b.relayer_key);

    bool adopted = false;
    Status st;
    // Reached when the legacy key was removed between the two looks; there is nothing to adopt, so
    // the answer is false.
    if (!legacy.value) {
        st = save_secrets_bundle(*s->guard);
    } else if (find_wallet(b, *wallet) != b.relayer_keys.end()) {
        st = save_secrets_bundle(*s->guard);  // the legacy key is discarded
    } else {
        st = set_relayer_wallet_key(b, *wallet, *legacy.value);
        if (st) st = save_secrets_bundle(*s->guard);
        // Set even if the save failed, which does no harm: the error return below comes before
        // this value is used.
        adopted = true;
    }
    if (!st) {
        // Brings back the legacy key and the wallet list together, so the adoption can be tried
        // again later.
        backup.restore(b);
        return std::move(st).take_error();
    }
    return adopted;
}

}  // namespace qv::keys
