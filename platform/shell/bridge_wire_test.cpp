/*
 * Checks the bridge's text format by feeding messages to the reader and comparing its results, and
 * by holding answers and base64 output against the JSON library and OpenSSL. Cases sit in tables,
 * and the text streamed after a check tells which case failed. Nested messages are generated as
 * text to an exact depth, so the limit can be tried on both of its sides.
 */
#include "platform/shell/bridge_wire.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace qv::shell {
namespace {

// Builds plain text rather than a Json value, so 100,000 levels need no recursion here either.
std::string nested(int levels, char open, char close, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(levels), open) + std::string(inner) +
           std::string(static_cast<std::size_t>(levels), close);
}

// A message whose "a" holds an object nesting `levels` deep in all (the arguments object itself
// counting as the first level), its innermost value made of arrays or objects.
std::string message_nesting(int levels, bool arrays) {
    std::string inner;
    if (arrays) {
        // The object around `x` is level one, so the arrays supply levels - 1. With levels at 1
        // the key would have no value and the text would not be JSON; the array cases start at
        // 128.
        inner = "{\"x\":" + nested(levels - 1, '[', ']') + "}";
    } else {
        // Opens levels - 1 objects around the innermost `{}`: 3 levels give `{"x":{"x":{}}}`.
        for (int i = 1; i < levels; ++i) inner += "{\"x\":";
        inner += "{}";
        inner.append(static_cast<std::size_t>(levels - 1), '}');
    }
    return R"({"t":"tok","k":"cmd","c":"__qv_test_echo","a":)" + inner + "}";
}

TEST(BridgeWire, ArgumentsDeeperThanTheLimitAreRefusedWithTheDepthError) {
    // 128 and 129 sit on either side of the limit, for arrays and objects alike. The far deeper
    // cases must get the same plain refusal without exhausting the stack.
    struct Case {
        int levels;
        bool arrays;
        bool ok;
    } cases[] = {
        {1, false, true},      {128, false, true},     {128, true, true},
        {129, false, false},   {129, true, false},     {10'000, false, false},
        {10'000, true, false}, {100'000, true, false}, {100'000, false, false},
    };
    for (const auto& c : cases) {
        auto r = parse_bridge_message(message_nesting(c.levels, c.arrays));
        EXPECT_EQ(r.ok(), c.ok) << c.levels << (c.arrays ? " arrays" : " objects");
        // The text is read only from a result that did fail; a wrongly accepted case is already
        // reported by the check above.
        if (!c.ok && !r.ok()) {
            EXPECT_EQ(r.error(), "refused: the call's arguments nest deeper than 128 levels");
        }
    }
}

TEST(BridgeWire, DepthCountingSkipsBracketsInsideStrings) {
    // In the second text the escaped quote keeps the string open, so only the outer array and `{}`
    // count, giving 2. In the third the backslash is itself escaped, the string ends, and the
    // array after it counts. Two values in a row give the deeper one, 3.
    struct Case {
        std::string text;
        int depth;
    } cases[] = {
        {R"("[[[[")", 0}, {R"(["\"[[[", {}])", 2}, {R"({"a\\":[1]})", 2}, {"[[]] [[[]]]", 3},
        {"]]]][", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text, 128), c.depth) << c.text;
    // The true depth is a million; the answer is limit + 1 because counting stops there.
    EXPECT_EQ(json_nesting_depth(nested(1'000'000, '[', ']'), 128), 129);
}

TEST(BridgeWire, MalformedMessagesSayTheyAreMalformed) {
    // The first six texts fail in the JSON parser: a number beyond double range, lone surrogates,
    // text after the object, and no text at all. The others are valid JSON that breaks the message
    // form, the last because only a `cmd` call may carry bytes.
    const std::string cases[] = {
        R"({"t":"tok","k":"cmd","c":"x","a":{"n":1e309}})",
        R"({"t":"tok","k":"cmd","c":"x","a":{"s":"\ud800"}})",
        R"({"t":"tok","k":"cmd","c":"x","a":{"s":"\udc00x"}})",
        R"({"t":"tok","k":"cmd","c":"x","a":{}} trailing)",
        R"({"t":"tok","k":"cmd","c":"x","a":{}}{})",
        "",
        "[1,2]",
        "\"text\"",
        R"({"t":"tok","c":"x","a":{}})",
        R"({"t":"tok","k":"cmd","a":{}})",
        R"({"t":"tok","k":"other","c":"x"})",
        R"({"t":"tok","k":"cmd","c":"x","a":[1]})",
        R"({"t":"tok","k":"cmd","c":"x","b":"not base64!"})",
        R"({"t":"tok","k":"svc","c":"x","b":"AAAA"})",
    };
    for (const auto& text : cases) {
        auto r = parse_bridge_message(text);
        ASSERT_FALSE(r.ok()) << text;
        // rfind with start position 0 tests for a prefix without searching further.
        EXPECT_EQ(r.error().rfind("refused: malformed bridge message (", 0), 0u) << r.error();
        EXPECT_EQ(r.error().find("tok"), std::string::npos) << "the text is never echoed";
    }
}

TEST(BridgeWire, AWellFormedMessageCarriesItsFields) {
    auto r = parse_bridge_message(
        R"({"t":"tok","k":"svc","c":"fs.exists","a":{"path":"x","n":[1,{"y":null}]}})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->token, "tok");
    EXPECT_EQ(r->kind, "svc");
    EXPECT_EQ(r->name, "fs.exists");
    EXPECT_EQ(r->args, Json::parse(R"({"path":"x","n":[1,{"y":null}]})"));
    EXPECT_FALSE(r->bytes);

    // A message with neither token nor arguments still parses; turning away the empty token is
    // left to token_matches.
    auto none = parse_bridge_message(R"({"k":"cmd","c":"x"})");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->token, "");
    EXPECT_EQ(none->args, Json::object());

    auto bytes = parse_bridge_message(R"({"t":"tok","k":"cmd","c":"x","b":"AP8Q"})");
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes->bytes, (BytePayload{0x00, 0xff, 0x10}));
}

TEST(BridgeWire, TokensMatchOnlyWhenEqualAndNonEmpty) {
    struct Case {
        std::string given, expected;
        bool match;
    } cases[] = {
        {"abc", "abc", true},   {"abd", "abc", false}, {"ab", "abc", false},
        {"abcd", "abc", false}, {"", "", false},       {"", "abc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(token_matches(c.given, c.expected), c.match) << c.given;
}

std::string openssl_base64(const BytePayload& bytes) {
    // EVP_EncodeBlock also writes a terminating NUL that its return value does not count, hence
    // the extra byte here and the resize to n below.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(BridgeWire, Base64AgreesWithOpenSslAndRoundTrips) {
    // Sizes 0 to 5 meet each remainder modulo 3 twice, and so each form of padding; 255 to 257
    // meet them again on longer input.
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 256u, 257u, 65'537u}) {
        BytePayload bytes(size);
        // 7 is odd, so i * 7 runs through all 256 byte values before repeating, and inputs of 256
        // bytes or more contain every one.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + size);
        std::string text = base64_encode(bytes.data(), bytes.size());
        EXPECT_EQ(text, openssl_base64(bytes)) << size;
        auto back = base64_decode(text);
        ASSERT_TRUE(back) << size;
        EXPECT_EQ(*back, bytes) << size;
    }
    // Three wrong lengths, then padding before a data character, too much padding, a character
    // outside the alphabet, and padding in a group that is not the last.
    for (const char* bad : {"A", "AB", "ABC", "AB=C", "A===", "@AAA", "AA==AAAA"}) {
        EXPECT_FALSE(base64_decode(bad)) << bad;
    }
}

TEST(BridgeWire, AnswersCarryValuesAndErrors) {
    // Both sides are compared as parsed values, so key order and spacing do not matter.
    EXPECT_EQ(Json::parse(bridge_answer_text(Json{{"a", 1}})),
              Json::parse(R"({"ok":true,"v":{"a":1}})"));
    EXPECT_EQ(Json::parse(bridge_answer_text(make_error("no"))),
              Json::parse(R"({"ok":false,"e":"no"})"));
    // Invalid UTF-8 in a text never breaks the answer.
    EXPECT_EQ(Json::parse(bridge_answer_text(Json("a\xff"))),
              Json::parse(R"({"ok":true,"v":"a\ufffd"})"));

}

}  // namespace
}  // namespace qv::shell
