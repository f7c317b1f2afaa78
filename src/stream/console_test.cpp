/*
 * Compares the text returned by the preview, redaction and console-line helpers with exact
 * literals. The cases sit on the edges of the rules: eight characters against nine, cuts around
 * byte 200, and a payload that is not JSON. No console sink is set, because the functions under
 * test only return text.
 */
#include "src/stream/console.h"

#include <gtest/gtest.h>

namespace qv::stream {
namespace {

TEST(ValuePreview, CountsCharactersButReportsBytes) {
    // The two-byte letter plus eight more makes nine characters but ten bytes: enough for a
    // preview, with len=10.
    const std::pair<std::string, std::string> cases[] = {
        {"", "<empty>"},
        {"abcdefgh", "<8 chars>"},
        {"abcdefghi", "abcd...fghi (len=9)"},
        {"\xc3\xa9"
         "bcdefghi",
         "\xc3\xa9"
         "bcd...fghi (len=10)"},
        {"12345678-abcd-efgh-ijkl-1234567890ab", "1234...90ab (len=36)"},
        {"\xe2\x82\xac\xe2\x82\xac", "<2 chars>"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(value_preview(in), want) << in;
}

TEST(FramePreview, CutsAfterTheCharacterAtByte200) {
    EXPECT_EQ(frame_preview(std::string(200, 'a')), std::string(200, 'a'));
    // The character that begins at byte 200 still belongs to the kept part, so 201 of the 300
    // letters stay.
    EXPECT_EQ(frame_preview(std::string(300, 'a')),
              std::string(201, 'a') + "\xE2\x80\xA6(truncated)");
    // A two-byte character starting at byte 199 is kept whole; one starting at 201 is not.
    std::string s = std::string(199, 'a') + "\xc3\xa9" + std::string(50, 'b');
    EXPECT_EQ(frame_preview(s), std::string(199, 'a') + "\xc3\xa9" + "\xE2\x80\xA6(truncated)");
    std::string t = std::string(200, 'a') + "\xc3\xa9" + std::string(50, 'b');
    // This two-byte character begins at byte 200 itself, so 202 bytes come before the mark.
    EXPECT_EQ(frame_preview(t), std::string(200, 'a') + "\xc3\xa9" + "\xE2\x80\xA6(truncated)");
}

TEST(RedactSubscribePayload, PreviewsCredentialTexts) {
    EXPECT_EQ(redact_subscribe_payload(
                  R"({"type":"market","assets_ids":["1"],"custom_feature_enabled":true})"),
              R"({"assets_ids":["1"],"custom_feature_enabled":true,"type":"market"})");
    // Only texts are replaced: the number 12 stays as it is, and the four-character passphrase
    // shows just its length.
    EXPECT_EQ(
        redact_subscribe_payload(
            R"({"auth":{"apiKey":12,"secret":"s3cr3t-value-xyz","passphrase":"pass"},"type":"user"})"),
        R"J({"auth":{"apiKey":12,"passphrase":"<4 chars>","secret":"s3cr...-xyz (len=16)"},"type":"user"})J");
    EXPECT_EQ(redact_subscribe_payload("nope{"), "<unparseable, len=5>");
}

TEST(ConsoleLine, LayoutAndColours) {
    EXPECT_EQ(console_line(LineKind::Heartbeat, "user", "PING sent."),
              "\x1b[90m[POLYMARKET][HEARTBEAT:user] PING sent.\x1b[0m\n");
    EXPECT_EQ(console_line(LineKind::Error, "market", "x"),
              "\x1b[31m[POLYMARKET][ERROR:market] x\x1b[0m\n");
    EXPECT_EQ(console_line(LineKind::Connection, "synthetic", "y"),
              "\x1b[34m[POLYMARKET][CONNECTION:synthetic] y\x1b[0m\n");
}

}  // namespace
}  // namespace qv::stream
