/*
 * Checks the signer against values computed by viem, then its refusals, its key lifetime, its
 * statistics and the string helpers for key material. The reference values come from a Node script
 * when it can run and from a committed JSON file otherwise, so the comparison still works without
 * Node. Most signer tests go through the signer_* commands with their own SignerState and
 * SignStats, which keeps them independent of the process-wide statistics. Table-driven cases pair
 * an input with its exact error text, or with null when it must succeed.
 */
#include "src/keys/signer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "src/keys/keys.h"

namespace qv::keys {
namespace {

// The group order n itself, the smallest value that is refused both as a key and as a digest for
// being too large.
const std::string kOrderHex = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const std::string kHardhat = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const std::string kHardhatAddress = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";

// Returns the command's standard output, or an empty string when it cannot start or exits with an
// error. Partial output of a failed command is dropped, so callers can treat empty as unavailable.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return pclose(p) == 0 ? out : std::string();
}

Json committed_vectors() {
    std::ifstream in(QV_KEYS_VECTORS_DIR "/vectors.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return Json::parse(ss.str());
}

// The reference values, computed now by viem when Node and the web packages are there, else the
// committed copy made by the same script.
const Json& viem_vectors() {
    // The static keeps the result, so later callers reuse it without starting node again.
    static const Json vectors = [] {
        const std::string live =
            run("node " QV_KEYS_VECTORS_DIR "/make_vectors.mjs --stdout 2>/dev/null");
        if (!live.empty()) return Json::parse(live);
        std::fprintf(stderr, "viem not reachable through node: using the committed vectors\n");
        return committed_vectors();
    }();
    return vectors;
}

TEST(Signer, CommittedVectorsMatchWhatViemComputesNow) {
    // Runs the script directly instead of using viem_vectors(), whose fallback would compare the
    // committed file with itself.
    const std::string live =
        run("node " QV_KEYS_VECTORS_DIR "/make_vectors.mjs --stdout 2>/dev/null");
    if (live.empty()) GTEST_SKIP() << "node or viem missing";
    // Parsed values are compared, so differences in white space between the two texts do not
    // matter.
    EXPECT_EQ(Json::parse(live), committed_vectors());
}

TEST(Signer, AddressesAndSignaturesAreByteEqualToViem) {
    const Json& v = viem_vectors();
    // Without this check an empty key list would skip the loop below and let the test pass with
    // nothing compared.
    ASSERT_GE(v["keys"].size(), 6u);
    for (const auto& m : v["messages"]) {
        auto bytes = decode_hex_argument(m["message"].get<std::string>());
        ASSERT_TRUE(bytes);
        EXPECT_EQ(hex_prefixed(personal_message_digest(*bytes)), m["digest"]) << m["message"];
    }
    for (const auto& k : v["keys"]) {
        const std::string pk = k["privateKey"];
        SignerState state;
        // Loading checks the address derivation, and the signatures that follow use this same
        // loaded key.
        ASSERT_EQ(signer_load(state, pk).value(), k["address"]) << pk;
        for (const auto& h : k["hashes"]) {
            SignStats stats;
            auto sig =
                signer_sign_hash(state, h["digest"].get<std::string>(), SignClock::now(), stats);
            ASSERT_TRUE(sig.ok()) << sig.error();
            // Whole signatures can be compared because RFC 6979 derives the nonce from key and
            // digest, so the same input gives the same 65 bytes.
            EXPECT_EQ(*sig, h["signature"]) << pk << " " << h["digest"];
        }
        for (const auto& p : k["personal"]) {
            auto sig = signer_sign_personal_message(state, p["message"].get<std::string>());
            ASSERT_TRUE(sig.ok()) << sig.error();
            EXPECT_EQ(*sig, p["signature"]) << pk << " " << p["message"];
        }
    }
}

TEST(Signer, KeyParsingAcceptsOrRefusesWithItsExactText) {
    const std::string hex64 = kHardhat.substr(2);
    std::string upper = hex64;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string text;
        const char* error;  // null: parses to the Hardhat address (or `address`)
        std::string address = kHardhatAddress;
    };
    // The refusals follow the parser's order: prefix, length, digits, zero, range. A space
    // inserted among the digits makes 67 characters and fails on length, while one that replaces a
    // digit keeps 66 and fails as hex. "0x0x" plus 62 digits is also 66 long, so its second x is
    // read as a digit and refused.
    const Case cases[] = {
        {kHardhat, nullptr},
        {"  \n\t0x" + upper + " \n", nullptr},
        {"0X" + hex64, nullptr},
        {"\u00a0\u3000" + kHardhat + "\u2029", nullptr},
        {"0x" + std::string(63, '0') + "1", nullptr, "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf"},
        {"", kErrInvalidFormat},
        {"   ", kErrInvalidFormat},
        {"0", kErrInvalidFormat},
        {hex64, kErrInvalidFormat},
        {"x0" + hex64, kErrInvalidFormat},
        {"0x", kErrInvalidLength},
        {"0x" + hex64.substr(1), kErrInvalidLength},
        {kHardhat + "0", kErrInvalidLength},
        {"0x" + hex64.substr(0, 30) + " " + hex64.substr(30), kErrInvalidLength},
        {"0x" + hex64.substr(0, 63) + "g", kErrInvalidHex},
        {"0x" + hex64.substr(0, 31) + " " + hex64.substr(32), kErrInvalidHex},
        {"0x0x" + hex64.substr(2), kErrInvalidHex},
        {"0x" + std::string(64, '0'), kErrZeroKey},
        {"0x" + kOrderHex, kErrInvalidKey},
        {"0x" + std::string(64, 'f'), kErrInvalidKey},
    };
    for (const auto& c : cases) {
        // The preview runs the same parser as loading but needs no signer, so no case can affect
        // the next.
        auto parsed = preview_address(c.text);
        if (c.error) {
            ASSERT_FALSE(parsed.ok()) << c.text;
            EXPECT_EQ(parsed.error(), c.error) << c.text;
        } else {
            ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
            EXPECT_EQ(*parsed, c.address) << c.text;
        }
    }
}

TEST(Signer, DigestAndMessageArgumentsDecodeOrFailWithTheirTexts) {
    SignerState empty, loaded;
    ASSERT_TRUE(signer_load(loaded, kHardhat).ok());
    const std::string d = "1c8aff950685c2ed4bc3174f3472287b56d9517b9c948127319a09a7a36deac8";
    SignStats stats;
    // The reference for the accepted spellings below; signing is deterministic, so each of them
    // must reproduce it exactly.
    const std::string want = signer_sign_hash(loaded, "0x" + d, SignClock::now(), stats).value();
    struct Case {
        std::string digest;
        const char* error;  // null: signs the same digest as "0x" + d
    };
    // An odd digit count or a non-hex character fails while decoding. Input that decodes to the
    // wrong size fails later as a digest: 62 digits make 31 bytes, and the empty string makes
    // none. The last two have 32 bytes but are not below n.
    const Case cases[] = {
        {"0X" + d, nullptr},
        {d, nullptr},
        {"  0x" + d + "\n", nullptr},
        {"0x" + d.substr(0, 63), kErrDigestHex},
        {"0x" + d.substr(0, 62) + "zz", kErrDigestHex},
        {"0x0x" + d.substr(2), kErrDigestHex},
        {"0x" + d.substr(0, 62), kErrInvalidDigest},
        {"0x" + d + "00", kErrInvalidDigest},
        {"", kErrInvalidDigest},
        {"0x" + kOrderHex, kErrInvalidDigest},
        {"0x" + std::string(64, 'f'), kErrInvalidDigest},
    };
    for (const auto& c : cases) {
        auto sig = signer_sign_hash(loaded, c.digest, SignClock::now(), stats);
        if (c.error) {
            EXPECT_EQ(sig.error(), c.error) << c.digest;
        } else {
            EXPECT_EQ(sig.value(), want) << c.digest;
        }
    }
    // Reading the argument comes before asking for the key.
    EXPECT_EQ(signer_sign_hash(empty, "0x" + d.substr(1), SignClock::now(), stats).error(),
              kErrDigestHex);
    EXPECT_EQ(signer_sign_hash(empty, "0x" + d, SignClock::now(), stats).error(), kErrNoSigner);
    EXPECT_EQ(signer_sign_personal_message(loaded, "0xabc").error(), kErrMessageHex);
    // The message argument is hex, so plain text is refused and not signed as its characters.
    EXPECT_EQ(signer_sign_personal_message(loaded, "hello").error(), kErrMessageHex);
    EXPECT_EQ(signer_sign_personal_message(empty, "0xabc").error(), kErrMessageHex);
    // "0x" is a valid empty message, so this call gets past decoding and fails on the missing key.
    EXPECT_EQ(signer_sign_personal_message(empty, "0x").error(), kErrNoSigner);
    EXPECT_EQ(signer_address(empty).error(), kErrNoSigner);
    // A key that fails the library's check (all zeros) is a signing failure, not a crash.
    KeyBytes zero;
    // An all-zero digest is below n and passes the digest check, which leaves the key as the
    // reason for the failure.
    Digest digest{};
    EXPECT_EQ(sign_digest_recoverable(zero, digest).error(), kErrSigningFailed);
}

TEST(Signer, LoadReplacesFailedLoadKeepsAndClearForgets) {
    SignerState s;
    EXPECT_FALSE(signer_is_loaded(s));
    // Key 1 goes in first so that the next load has something to replace.
    ASSERT_TRUE(signer_load(s, "0x" + std::string(63, '0') + "1").ok());
    ASSERT_EQ(signer_load(s, kHardhat).value(), kHardhatAddress);
    // The failed load must leave the previous key in place, which the address check after it
    // confirms.
    EXPECT_EQ(signer_load(s, "0x" + std::string(64, '0')).error(), kErrZeroKey);
    EXPECT_EQ(signer_address(s).value(), kHardhatAddress);
    EXPECT_EQ(signer_preview_address("0x" + std::string(63, '0') + "2").value(),
              "0x2b5ad5c4795c026514f8317c7a215e218dccd6cf");
    EXPECT_EQ(signer_address(s).value(), kHardhatAddress);  // a preview stores nothing
    signer_clear(s);
    // The second call covers clearing a signer that is already empty.
    signer_clear(s);
    EXPECT_FALSE(signer_is_loaded(s));
    EXPECT_FALSE(loaded_signer_address(s).has_value());
}

TEST(SignStats, ReportsAveragesOfSuccessfulSignaturesOnly) {
    SignStats stats;
    // The dump also fixes the key names and shows that zero averages are written as 0.0.
    EXPECT_EQ(
        stats.report().dump(),
        R"({"avgEcdsaUs":0.0,"avgTotalUs":0.0,"count":0,"lastEcdsaUs":0.0,"lastTotalUs":0.0})");
    stats.record(1500, 4001);
    stats.record(2501, 6000);
    const Json r = stats.report();
    EXPECT_EQ(r["count"], 2);
    EXPECT_DOUBLE_EQ(r["avgEcdsaUs"].get<double>(), 2.0);  // 4001 / 2 = 2000 ns, integer division
    // 4001 + 6000 = 10001, and 10001 / 2 = 5000 ns after integer division.
    EXPECT_DOUBLE_EQ(r["avgTotalUs"].get<double>(), 5.0);
    // The last values come from the second record alone and keep their fraction, as no integer
    // division is involved.
    EXPECT_DOUBLE_EQ(r["lastEcdsaUs"].get<double>(), 2.501);
    EXPECT_DOUBLE_EQ(r["lastTotalUs"].get<double>(), 6.0);

    SignerState s;
    SignStats counted;
    (void)signer_sign_hash(s, "0x" + std::string(64, '1'), SignClock::now(), counted);  // no key
    ASSERT_TRUE(signer_load(s, kHardhat).ok());
    (void)signer_sign_hash(s, "0x" + std::string(62, '1'), SignClock::now(),
                           counted);              // bad digest
    (void)signer_sign_personal_message(s, "0x");  // not counted
    // 64 ones make a digest starting with 0x11, well below n, so this is the one call that reaches
    // the counter.
    ASSERT_TRUE(signer_sign_hash(s, "0x" + std::string(64, '1'), SignClock::now(), counted).ok());
    EXPECT_EQ(counted.report()["count"], 1);
}

TEST(Secure, WipeZeroesTheWholeBufferBeforeItIsReused) {
    // 100 characters are too long for the string's inline storage in the common libraries, so the
    // buffer is on the heap.
    std::string s(100, 'k');
    const char* buffer = s.data();
    const std::size_t capacity = s.capacity();
    s.resize(10);  // bytes past the size still hold key material
    wipe(s);
    // The loop below reads through the old pointer, so the test stops here if wiping had moved the
    // string to another buffer.
    ASSERT_EQ(s.data(), buffer);  // same allocation, now empty
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
}

TEST(Secure, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_unicode("\u0085\u00a0 a b\u2028\u3000"), "a b");
    // The zero-width space stops trimming at the front, so the ordinary space behind it stays too.
    EXPECT_EQ(trim_unicode("\u200b a"), "\u200b a");  // zero-width space is not white space
    // The invalid byte survives while the spaces around it go.
    EXPECT_EQ(trim_unicode(" \xff "), "\xff");
    EXPECT_TRUE(contains_unicode_space("a\u2003b"));
    EXPECT_FALSE(contains_unicode_space("a\u200bb"));
}

}  // namespace
}  // namespace qv::keys
