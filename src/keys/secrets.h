// The secrets bundle: every credential that survives a restart, kept as one JSON text in one
// keychain item and in a process-wide cache that is read from the keychain once and written back
// after every change. Every read-modify-save holds the cache lock from start to end.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/keychain/keychain.h"
#include "src/keys/secure.h"

namespace qv::keys {

inline constexpr const char* kKeychainService = "com.quorvellan.polymarket";
inline constexpr const char* kSecretsAccount = "quorvellan-secrets-v1";
// Once held a private key alone; never read, only deleted.
inline constexpr const char* kLegacyPkAccount = "polymarket-signer-pk-v1";

// Largest serialised bundle that writes aim for, in UTF-16 code units.
inline constexpr std::size_t kSecretsBundleLimit = 1280;
inline constexpr std::size_t kRelayerKeysMax = 8;
inline constexpr std::size_t kRelayerKeyMaxLen = 256;

inline constexpr const char* kErrCachePoisoned = "Secrets bundle cache poisoned";
inline constexpr const char* kErrNoRoom = "The keychain has no room for this relayer key.";
inline constexpr const char* kErrNotWalletAddress = "Not a wallet address.";
inline constexpr const char* kErrNotSignedInWallet = "Not the signed-in wallet.";

struct WalletRelayerKey {
    std::string address;  // "0x" + 40 lower-case hex digits
    std::string key;

    // Every copy of a key is zeroed when it goes, moved-from leftovers included.
    WalletRelayerKey() = default;
    WalletRelayerKey(std::string a, std::string k) : address(std::move(a)), key(std::move(k)) {}
    WalletRelayerKey(const WalletRelayerKey&) = default;
    WalletRelayerKey(WalletRelayerKey&&) noexcept = default;
    WalletRelayerKey& operator=(const WalletRelayerKey&) = default;
    WalletRelayerKey& operator=(WalletRelayerKey&&) noexcept = default;
    ~WalletRelayerKey() { wipe(key); }
};

// Secret fields are zeroed when the bundle is destroyed; replacing or removing one is done with
// wipe() by whoever changes it.
struct SecretsBundle {
    std::optional<std::string> pk;
    std::optional<std::string> session;
    std::optional<std::string> refresh;
    std::optional<std::string> poly_token;
    std::optional<std::string> relayer_key;
    std::vector<WalletRelayerKey> relayer_keys;  // oldest first

    SecretsBundle() = default;
    SecretsBundle(const SecretsBundle&) = default;
    SecretsBundle(SecretsBundle&&) noexcept = default;
    SecretsBundle& operator=(const SecretsBundle&) = default;
    SecretsBundle& operator=(SecretsBundle&&) noexcept = default;
    ~SecretsBundle();

    // Whether any field is present (an empty relayer_keys list counts as absent).
    bool has_content() const;
    void wipe_all();
};

bool operator==(const WalletRelayerKey& a, const WalletRelayerKey& b);
bool operator==(const SecretsBundle& a, const SecretsBundle& b);

// Compact JSON, keys in the order pk, session, refresh, poly_token, relayer_key, relayer_keys;
// absent fields and an empty list left out. Fails only on text that is not valid UTF-8.
Result<SecureChars> serialize_secrets_bundle(const SecretsBundle& bundle);

// Strict reading of the stored text; any deviation is an error (the loader then starts empty).
Result<SecretsBundle> parse_secrets_bundle(std::string_view text);

// Length of the serialised text in UTF-16 code units; the text is wiped at once.
Result<std::size_t> measure_secrets_bundle(const SecretsBundle& bundle);

// Replaces the wallet's entry, drops an equal legacy key, caps the list and fits the size limit.
Status set_relayer_wallet_key(SecretsBundle& bundle, const std::string& address,
                              const std::string& key);

// "0x"/"0X" + 40 hex digits, trimmed; the normalised form is lower case.
std::optional<std::string> parse_wallet_address(std::string_view text);

// The normalised address when it is the signed-in wallet's; else "Not a wallet address." or
// "Not the signed-in wallet.".
Result<std::string> check_signed_in_wallet(const std::optional<std::string>& signed_in,
                                           std::string_view address);

// The process-wide cache over one keychain store.
class SecretsCache {
  public:
    // Starts the one-shot clean-up of the legacy item; the default runs it on a detached thread.
    using Spawner = std::function<void(std::function<void()>)>;

    explicit SecretsCache(std::shared_ptr<keychain::KeychainStore> store, Spawner spawn = {});

    // Exclusive access to the cache while alive. An exception escaping while one is held marks
    // the cache poisoned for good.
    class Guard {
      public:
        Guard(Guard&&) noexcept;
        Guard& operator=(Guard&&) = delete;
        ~Guard();
        SecretsCache& cache() { return *cache_; }

      private:
        friend class SecretsCache;
        explicit Guard(SecretsCache& cache);
        SecretsCache* cache_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
    };

    Result<Guard> lock();
    keychain::KeychainStore& store() { return *store_; }

    // Whether the stored item was found unreadable at load (and so read as an empty bundle).
    bool loaded_unreadable() const { return loaded_unreadable_.load(); }
    // Called once, at that load, so the loss can be journalled: the next save overwrites the
    // unreadable item. Set before first use; it runs under the cache lock and must not take it.
    void on_unreadable_item(std::function<void()> notice) {
        unreadable_notice_ = std::move(notice);
    }

  private:
    friend Result<SecretsBundle*> load_secrets_bundle(Guard& guard);
    friend Status save_secrets_bundle(Guard& guard);

    std::shared_ptr<keychain::KeychainStore> store_;
    Spawner spawn_;
    std::mutex mu_;
    bool poisoned_ = false;
    std::optional<SecretsBundle> bundle_;  // nullopt: Unloaded
    std::atomic<bool> legacy_cleanup_started_{false};
    std::atomic<bool> loaded_unreadable_{false};
    std::function<void()> unreadable_notice_;
};

// The program's one cache over the desktop's Secret Service, created on first use. Start-up
// installs it in the shell's state, where the commands find it; tests build their own over
// keychain::MemoryKeychain instead.
std::shared_ptr<SecretsCache> shared_secrets_cache();
SecretsCache& secrets_cache();

Result<SecretsCache::Guard> lock_secrets_cache(SecretsCache& cache);
// The loaded bundle, reading the keychain first when the cache is still unloaded.
Result<SecretsBundle*> load_secrets_bundle(SecretsCache::Guard& guard);
// Writes the guard's bundle to the keychain, or deletes the item when the bundle is empty.
Status save_secrets_bundle(SecretsCache::Guard& guard);

// Copy of the stored private key (the caller wipes it), or the lock or load error.
Result<std::optional<std::string>> secrets_get_pk(SecretsCache& cache);
// Copy of the auxiliary token, or nothing; never fails.
std::optional<std::string> secrets_get_poly_token(SecretsCache& cache);
// Copy of the account API's session token (the caller wipes it), or the lock or load error.
Result<std::optional<std::string>> secrets_get_session(SecretsCache& cache);
// Copy of the stored "qv_refresh" cookie value (the caller wipes it), or nothing when none is
// stored or the bundle cannot be reached. Locks only for the copy: never hold it across a wait.
std::optional<std::string> secrets_get_refresh(SecretsCache& cache);
// Stores a new refresh cookie value and saves; an empty value clears the stored one instead.
// The in-memory bundle keeps the value even when the keychain write fails. A value that is not
// UTF-8 is refused and changes nothing.
Status secrets_store_refresh(SecretsCache& cache, std::string_view value);
// Removes the refresh cookie and saves; every failure is ignored.
void clear_stored_refresh_cookie(SecretsCache& cache);
// Deletes the legacy item, ignoring every error.
void delete_legacy_keychain_item(keychain::KeychainStore& store);

}  // namespace qv::keys
