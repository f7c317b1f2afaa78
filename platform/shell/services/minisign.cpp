/*
 * Checks a message against a minisign public key and signature, using OpenSSL for the
 * cryptography. Both texts first lose an optional outer base64 layer, are split into lines, and
 * have their key and signature lines decoded into raw records. `verify` then cuts those records at
 * fixed offsets, so its size checks have to come before any slicing. Two Ed25519 checks must pass,
 * one for the message and one for the trusted comment. No state is kept between calls, and the
 * first failure ends the work with its error.
 */
#include "platform/shell/services/minisign.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::shell::minisign {
namespace {

// Whitespace is skipped, so wrapped base64 decodes too; any other foreign character, an empty text
// or a length not divisible by 4 gives nullopt.
std::optional<std::string> base64_decode(std::string_view in) {
    std::string clean;
    for (char c : in) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/' || c == '=';
        if (!ok) return std::nullopt;
        clean.push_back(c);
    }
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()),
                            static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, so they are cut off here: "QQ==" reports 3
    // bytes, minus 2, leaving "A".
    std::size_t pad = clean.ends_with("==") ? 2 : clean.ends_with("=") ? 1 : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// Blank lines are kept, because `verify` finds its parts by line position. A final newline adds no
// extra line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string line(
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

// The text itself when it already reads as minisign lines, else its base64 decoding.
std::string unwrap(std::string_view text) {
    if (text.starts_with("untrusted comment:")) return std::string(text);
    auto decoded = base64_decode(text);
    if (decoded && decoded->starts_with("untrusted comment:")) return *decoded;
    return std::string(text);
}

// The digest argument stays null because Ed25519 does its own hashing, and OpenSSL supports it
// only through the one-shot EVP_DigestVerify. Any failure, including a failed allocation, counts
// as not verified.
bool ed25519_verify(const unsigned char pk[32], const unsigned char sig[64], std::string_view msg) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk, 32);
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, sig, 64, reinterpret_cast<const unsigned char*>(msg.data()),
                               msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

std::optional<std::string> blake2b512(std::string_view msg) {
    std::string out(64, '\0');
    unsigned int len = 0;
    if (EVP_Digest(msg.data(), msg.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                   EVP_blake2b512(), nullptr) != 1 ||
        len != 64)
        return std::nullopt;
    return out;
}

}  // namespace

Status verify(std::string_view public_key, std::string_view signature, std::string_view message) {
    // The public key: 2 bytes "Ed", 8 bytes key id, 32 bytes Ed25519 key.
    std::string key_text = unwrap(public_key);
    auto key_lines = lines_of(key_text);
    // With a leading comment line the key is on the second line; a bare key line is taken as the
    // first.
    std::string key_line = key_lines.size() >= 2 && key_lines[0].starts_with("untrusted comment:")
                               ? key_lines[1]
                               : (key_lines.empty() ? std::string() : key_lines[0]);
    auto key = base64_decode(key_line);
    if (!key || key->size() != 42 || key->substr(0, 2) != "Ed")
        return make_error("the update public key is not a minisign public key");

    auto sig_lines = lines_of(unwrap(signature));
    // Expected lines: untrusted comment, signature, trusted comment, global signature. Lines after
    // the fourth are ignored.
    if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment:") ||
        !sig_lines[2].starts_with("trusted comment: "))
        return make_error("the signature is not a minisign signature");
    auto sig = base64_decode(sig_lines[1]);
    auto global = base64_decode(sig_lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
    // signature is 64 bytes alone. These sizes keep the offsets below in bounds.
    if (!sig || sig->size() != 74 || !global || global->size() != 64)
        return make_error("the signature is not a minisign signature");
    std::string alg = sig->substr(0, 2);
    if (alg != "Ed" && alg != "ED") return make_error("the signature uses an unknown algorithm");
    // Matching key ids prove nothing by themselves; this only gives a clearer error than the
    // failed verification that would follow.
    if (sig->substr(2, 8) != key->substr(2, 8))
        return make_error("the signature was made with another key than the configured one");

    const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
    const auto* raw_sig = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    std::optional<std::string> digest;
    if (alg == "ED") {
        digest = blake2b512(message);
        if (!digest) return make_error("cannot hash the package");
    }
    // For "ED" the signed data is the 64-byte digest; for "Ed" it is the message itself.
    if (!ed25519_verify(pk, raw_sig, digest ? std::string_view(*digest) : message))
        return make_error("the package signature does not verify");
    std::string trusted = sig_lines[2].substr(std::string_view("trusted comment: ").size());
    // The global signature covers the 64 raw signature bytes followed by the comment text without
    // its prefix, so a comment taken from another signature fails.
    std::string bound = sig->substr(10, 64) + trusted;
    if (!ed25519_verify(pk, reinterpret_cast<const unsigned char*>(global->data()), bound))
        return make_error("the signature's trusted comment does not verify");
    return {};
}

}  // namespace qv::shell::minisign
