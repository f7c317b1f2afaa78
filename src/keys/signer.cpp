/*
 * Turns key text into a secp256k1 key with its Ethereum address, keeps it behind a lock, and signs
 * 32-byte digests with it. parse_private_key does the checking and derivation for both
 * signer_load_key and preview_address; only the former hands the result to SignerState::install.
 * Signing takes a KeyBytes directly, which SignerState lends out through with_key while its mutex
 * is held. The key sits in a heap array that moves by pointer and is zeroed on release, and the
 * stack copies made for library calls are overwritten before their function returns. The library
 * context and the signing statistics are shared by the whole process.
 */
#include "src/keys/signer.h"

#include <cryptopp/keccak.h>
#include <openssl/crypto.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstring>

#include "platform/base/random.h"

namespace qv::keys {
namespace {

// The group order n of secp256k1, big-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

// One context for the whole process, randomised once against side channels.
const secp256k1_context* context() {
    // The static initialiser runs once even when threads race here, so randomising, which changes
    // the context, is finished before any caller can use it.
    static secp256k1_context* ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        std::array<std::uint8_t, 32> seed{};
        if (fill_random(seed).ok()) {
            // A failed blinding leaves the context usable, only without the extra protection.
            [[maybe_unused]] const int blinded = secp256k1_context_randomize(c, seed.data());
        }
        OPENSSL_cleanse(seed.data(), seed.size());
        return c;
    }();
    return ctx;
}

// Gives -1 for a character that is not a hex digit; callers test for it before combining two
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// On big-endian numbers of equal length memcmp orders by value. A value equal to n compares as 0
// and so is not below.
bool below_group_order(const std::uint8_t* be32) {
    return std::memcmp(be32, kGroupOrder.data(), 32) < 0;
}

}  // namespace

// make_unique zero-fills the array, and zero is not a valid scalar, so a KeyBytes that was never
// filled cannot sign.
KeyBytes::KeyBytes() : bytes_(std::make_unique<std::array<std::uint8_t, 32>>()) {}

KeyBytes::~KeyBytes() { wipe_and_release(); }

// A defaulted move assignment would free the old array without zeroing it. The self check is
// needed because wiping first would destroy the very key being moved.
KeyBytes& KeyBytes::operator=(KeyBytes&& other) noexcept {
    if (this != &other) {
        wipe_and_release();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

void KeyBytes::wipe_and_release() {
    // bytes_ is null once this object has been moved from, and then there is nothing left to wipe.
    if (bytes_) OPENSSL_cleanse(bytes_->data(), bytes_->size());
    bytes_.reset();
}

void SignerState::install(ParsedKey parsed) {
    std::lock_guard lock(mu_);
    key_.reset();  // the old key's destructor zeroes it
    key_.emplace(std::move(parsed.key));
    // Key and address change under one lock, so a reader cannot see the new key with the old
    // address.
    address_ = parsed.address;
}

void SignerState::clear() {
    std::lock_guard lock(mu_);
    // address_ keeps its old value here; address() tests key_ first and so does not return it.
    key_.reset();
}

bool SignerState::is_loaded() const {
    std::lock_guard lock(mu_);
    return key_.has_value();
}

std::optional<Address> SignerState::address() const {
    std::lock_guard lock(mu_);
    if (!key_) return std::nullopt;
    return address_;
}

Digest keccak256(std::span<const std::uint8_t> data) {
    Digest out{};
    // Ethereum's Keccak-256 pads its input differently from the standardised SHA3-256, so the two
    // are not interchangeable.
    CryptoPP::Keccak_256 h;
    h.Update(data.data(), data.size());
    h.Final(out.data());
    return out;
}

std::string hex_prefixed(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 + bytes.size() * 2);
    s += "0x";
    for (std::uint8_t b : bytes) {
        // The high half comes first: 0xAC gives index 10, then 12, and so "ac".
        s += kDigits[b >> 4];
        s += kDigits[b & 0x0F];
    }
    return s;
}

std::string format_address(const Address& address) { return hex_prefixed(address); }

Result<ParsedKey> parse_private_key(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    // The prefix is tested before the length, so 64 bare digits are a format error while "0x"
    // alone is a length error.
    if (t.size() < 2 || !(t.substr(0, 2) == "0x" || t.substr(0, 2) == "0X"))
        return make_error(kErrInvalidFormat);
    // 66 is the two prefix characters plus 64 digits, which keeps the loop's highest index, 3 + 2
    // * 31 = 65, in range.
    if (t.size() != 66) return make_error(kErrInvalidLength);

    ParsedKey out;  // its KeyBytes zeroes itself on every return path below
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = hex_value(t[2 + 2 * i]);
        const int lo = hex_value(t[3 + 2 * i]);
        // Tested before combining, since a -1 would corrupt the byte. 'a' and 'c' give (10 << 4) |
        // 12 = 0xAC.
        if (hi < 0 || lo < 0) return make_error(kErrInvalidHex);
        out.key.data()[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    // ORs all 32 bytes together without stopping at the first non-zero one. The library check
    // below refuses zero too, but this gives it a text of its own.
    std::uint8_t any = 0;
    for (std::size_t i = 0; i < 32; ++i) any |= out.key.data()[i];
    if (any == 0) return make_error(kErrZeroKey);

    // libsecp256k1's check is constant time: 0 < k < n.
    std::array<std::uint8_t, 32> copy;
    std::memcpy(copy.data(), out.key.data(), 32);
    const bool valid = secp256k1_ec_seckey_verify(context(), copy.data()) == 1;
    OPENSSL_cleanse(copy.data(), copy.size());
    if (!valid) return make_error(kErrInvalidKey);

    secp256k1_pubkey pub;
    if (secp256k1_ec_pubkey_create(context(), &pub, out.key.data()) != 1) {
        OPENSSL_cleanse(&pub, sizeof pub);
        return make_error(kErrInvalidKey);
    }
    std::array<std::uint8_t, 65> encoded{};
    std::size_t len = encoded.size();
    secp256k1_ec_pubkey_serialize(context(), encoded.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    OPENSSL_cleanse(&pub, sizeof pub);
    // The first encoded byte marks the uncompressed form; Ethereum hashes just the 64 bytes of X
    // and Y after it.
    const Digest h = keccak256(std::span(encoded).subspan(1, 64));
    OPENSSL_cleanse(encoded.data(), encoded.size());
    // The address is the last 20 of the 32 hash bytes, hence the offset of 12.
    std::memcpy(out.address.data(), h.data() + 12, 20);
    return out;
}

Result<std::string> signer_load_key(SignerState& state, std::string_view text) {
    auto parsed = parse_private_key(text);
    if (!parsed) return std::move(parsed).take_error();
    // Formatted before install, which takes over *parsed.
    std::string address = format_address(parsed->address);
    state.install(std::move(*parsed));
    return address;
}

Result<std::string> preview_address(std::string_view text) {
    auto parsed = parse_private_key(text);
    if (!parsed) return std::move(parsed).take_error();
    return format_address(parsed->address);
}

std::optional<std::string> loaded_signer_address(const SignerState& state) {
    auto a = state.address();
    if (!a) return std::nullopt;
    return format_address(*a);
}

Result<Signature> sign_digest_recoverable(const KeyBytes& key,
                                          std::span<const std::uint8_t> digest) {
    // ECDSA works modulo n, so a digest d of n or more would sign like d - n; such values are
    // refused along with wrong lengths.
    if (digest.size() != 32 || !below_group_order(digest.data()))
        return make_error(kErrInvalidDigest);

    std::array<std::uint8_t, 32> copy;
    std::memcpy(copy.data(), key.data(), 32);
    // The temporary copy is filled with 0x01 (itself a valid scalar) on every path out.
    struct Fill {
        // fill is declared after copy and so destroyed before it, which keeps this reference valid
        // when the destructor writes.
        std::array<std::uint8_t, 32>& b;
        ~Fill() {
            std::memset(b.data(), 0x01, b.size());
            // the barrier keeps the compiler from dropping a store to a dying buffer
            asm volatile("" : : "r"(b.data()) : "memory");
        }
    } fill{copy};

    if (secp256k1_ec_seckey_verify(context(), copy.data()) != 1)
        return make_error(kErrSigningFailed);
    secp256k1_ecdsa_recoverable_signature sig;
    if (secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), copy.data(),
                                         secp256k1_nonce_function_rfc6979, nullptr) != 1)
        return make_error(kErrSigningFailed);
    Signature out{};
    int recid = -1;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.data(), &recid, &sig);
    // Ids 2 and 3 mean that the nonce point's x coordinate reached n, which is vanishingly rare; v
    // is limited to 27 and 28.
    if (recid != 0 && recid != 1) return make_error(kErrSigningFailed);
    out[64] = static_cast<std::uint8_t>(27 + recid);
    return out;
}

std::optional<std::vector<std::uint8_t>> decode_hex_argument(std::string_view text) {
    std::string_view t = trim_unicode(text);
    if (t.size() >= 2 && (t.substr(0, 2) == "0x" || t.substr(0, 2) == "0X")) t.remove_prefix(2);
    // A lone "0x" is empty by now and yields an empty vector, which is a success and distinct from
    // nullopt.
    if (t.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(t.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(t[2 * i]);
        const int lo = hex_value(t[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

Digest personal_message_digest(std::span<const std::uint8_t> message) {
    // The literal is split because a hex escape swallows every hex digit after it, and the E of
    // Ethereum is one.
    static constexpr char kPrefix[] =
        "\x19"
        "Ethereum Signed Message:\n";
    const std::string len = std::to_string(message.size());
    CryptoPP::Keccak_256 h;
    h.Update(reinterpret_cast<const CryptoPP::byte*>(kPrefix), sizeof kPrefix - 1);
    h.Update(reinterpret_cast<const CryptoPP::byte*>(len.data()), len.size());
    h.Update(message.data(), message.size());
    Digest out{};
    h.Final(out.data());
    return out;
}

void SignStats::record(std::uint64_t ecdsa_ns, std::uint64_t total_ns) {
    last_ecdsa_ns_.store(ecdsa_ns, std::memory_order_relaxed);
    last_total_ns_.store(total_ns, std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
    sum_ecdsa_ns_.fetch_add(ecdsa_ns, std::memory_order_relaxed);
    sum_total_ns_.fetch_add(total_ns, std::memory_order_relaxed);
}

Json SignStats::report() const {
    // Read once, so that both averages use the same divisor.
    const std::uint64_t n = count_.load(std::memory_order_relaxed);
    auto avg_us = [n](std::uint64_t sum) {
        // The division is done in whole nanoseconds before converting: 10001 / 2 = 5000 ns,
        // reported as 5.0. With no signatures yet the result is 0.0, not a division by zero.
        return n == 0 ? 0.0 : static_cast<double>(sum / n) / 1000.0;
    };
    Json j = Json::object();
    j["avgEcdsaUs"] = avg_us(sum_ecdsa_ns_.load(std::memory_order_relaxed));
    j["avgTotalUs"] = avg_us(sum_total_ns_.load(std::memory_order_relaxed));
    j["count"] = n;
    j["lastEcdsaUs"] = static_cast<double>(last_ecdsa_ns_.load(std::memory_order_relaxed)) / 1000.0;
    j["lastTotalUs"] = static_cast<double>(last_total_ns_.load(std::memory_order_relaxed)) / 1000.0;
    return j;
}

SignStats& sign_stats() {
    static SignStats stats;
    return stats;
}

}  // namespace qv::keys
