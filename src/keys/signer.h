// The wallet signer: the user's secp256k1 key held in memory, Ethereum addresses, and
// recoverable signatures over 32-byte digests and personal messages.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "src/keys/secure.h"

namespace qv::keys {

// The signer's failures, word for word as the windows see them.
inline constexpr const char* kErrInvalidFormat =
    "Invalid format: expected 0x-prefixed 64 hex characters";
inline constexpr const char* kErrInvalidLength =
    "Invalid length: private key must be 64 hex characters";
inline constexpr const char* kErrInvalidHex =
    "Invalid hex: private key must contain only 0-9 and a-f";
inline constexpr const char* kErrZeroKey = "Invalid key: cannot use zero as a private key";
inline constexpr const char* kErrInvalidKey = "Invalid key: not a valid secp256k1 private key";
inline constexpr const char* kErrInvalidDigest = "Invalid digest: must be 32 bytes";
inline constexpr const char* kErrSigningFailed = "Signing operation failed";
inline constexpr const char* kErrNoSigner = "No signer loaded; call signer_load first";

inline constexpr std::size_t kSignatureLength = 65;

using Address = std::array<std::uint8_t, 20>;
using Digest = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, kSignatureLength>;

// An owned 32-byte secret scalar on the heap, zeroed before its memory is released.
class KeyBytes {
  public:
    KeyBytes();
    ~KeyBytes();
    KeyBytes(KeyBytes&&) noexcept = default;
    KeyBytes& operator=(KeyBytes&&) noexcept;
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;

    std::uint8_t* data() { return bytes_->data(); }
    const std::uint8_t* data() const { return bytes_->data(); }
    static constexpr std::size_t size() { return 32; }

  private:
    void wipe_and_release();
    std::unique_ptr<std::array<std::uint8_t, 32>> bytes_;
};

struct ParsedKey {
    KeyBytes key;
    Address address;
};

// The one process-wide signer: a lock over an absent or loaded key and that key's address.
class SignerState {
  public:
    // Installs `parsed`, zeroing and releasing the key it replaces.
    void install(ParsedKey parsed);
    // Zeroes and releases the key; clearing an empty signer does nothing.
    void clear();
    bool is_loaded() const;
    std::optional<Address> address() const;

    // Runs `fn(const KeyBytes*)` under the lock (null when no key is loaded) and returns its
    // result; signing holds the lock for exactly this call.
    template <class F>
    auto with_key(F&& fn) const {
        std::lock_guard lock(mu_);
        return fn(key_ ? &*key_ : static_cast<const KeyBytes*>(nullptr));
    }

  private:
    mutable std::mutex mu_;
    std::optional<KeyBytes> key_;
    Address address_{};
};

// Parses "0x" + 64 hex digits (white space around it allowed) into a key and its address.
Result<ParsedKey> parse_private_key(std::string_view text);

// Parses and installs the key; on failure the loaded key (if any) stays.
Result<std::string> signer_load_key(SignerState& state, std::string_view text);

// The address of a key, without storing anything.
Result<std::string> preview_address(std::string_view text);

std::optional<std::string> loaded_signer_address(const SignerState& state);

// r || s || v with v = 27 + recovery id, deterministic (RFC 6979) and low-s.
Result<Signature> sign_digest_recoverable(const KeyBytes& key,
                                          std::span<const std::uint8_t> digest);

// Trims, drops one "0x" or "0X" and decodes hex; nothing on an odd length or a non-hex digit.
std::optional<std::vector<std::uint8_t>> decode_hex_argument(std::string_view text);

// Keccak-256 of "\x19Ethereum Signed Message:\n" + decimal length + the raw bytes.
Digest personal_message_digest(std::span<const std::uint8_t> message);

Digest keccak256(std::span<const std::uint8_t> data);

std::string format_address(const Address& address);
// "0x" + lower-case hex of any bytes (signatures).
std::string hex_prefixed(std::span<const std::uint8_t> bytes);

// Lock-free signing statistics; only successful digest signatures through the command count.
class SignStats {
  public:
    void record(std::uint64_t ecdsa_ns, std::uint64_t total_ns);
    // {"avgEcdsaUs", "avgTotalUs", "count", "lastEcdsaUs", "lastTotalUs"}.
    Json report() const;

  private:
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> last_ecdsa_ns_{0};
    std::atomic<std::uint64_t> last_total_ns_{0};
    std::atomic<std::uint64_t> sum_ecdsa_ns_{0};
    std::atomic<std::uint64_t> sum_total_ns_{0};
};

// The process's statistics, reported by signer_sign_stats.
SignStats& sign_stats();

using SignClock = std::chrono::steady_clock;

}  // namespace qv::keys
