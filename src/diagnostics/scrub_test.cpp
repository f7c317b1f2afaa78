/*
 * Checks key redaction on single strings and then on a whole crash event. The string cases sit on
 * either side of the 64-digit limit, with and without the "0x" prefix. The event test places keys
 * in each scrubbed member and compares the remaining members with the input.
 */
#include "src/diagnostics/diagnostics.h"

#include <gtest/gtest.h>

namespace qv::diag {
namespace {

const std::string k64 = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";

TEST(RedactPrivateKeys, ReplacesKeysAndLeavesOtherTextAlone) {
    // The cases below add or remove single digits, so they mean something only if this is exactly
    // 64 characters long.
    ASSERT_EQ(k64.size(), 64u);
    // A prefixed key is replaced even when more digits follow, so a 65th digit stays behind the
    // marker. A bare run has no prefix to mark its start, so 63 or 65 digits are left alone.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"before 0x" + k64 + " after", "before [REDACTED-PK] after"},
        {"0x" + k64 + ",0X" + k64, "[REDACTED-PK],[REDACTED-PK]"},
        {"0x" + k64.substr(0, 63), "0x" + k64.substr(0, 63)},
        {"0x" + k64 + "7", "[REDACTED-PK]7"},
        {"0x" + k64 + k64, "[REDACTED-PK]" + k64},
        // Keys copied without their prefix: exactly 64 digits standing alone.
        {"key=" + k64 + ";", "key=[REDACTED-PK];"},
        {k64 + "0", k64 + "0"},
        {k64.substr(1), k64.substr(1)},
        {"no keys here", "no keys here"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_private_keys(c.in), c.out) << c.in;
}

TEST(ScrubCrashEvent, ScrubsMessageExceptionsAndBreadcrumbsAndKeepsTheRest) {
    std::string key = "0x" + k64;
    Json event = {
        {"event_id", "e1"},
        {"message", {{"formatted", "lost " + key}}},
        {"exception",
         {{"values", Json::array({{{"type", "Err " + key}, {"value", "at " + key}},
                                  {{"type", "plain"}}})}}},
        {"breadcrumbs",
         {{"values", Json::array({{{"message", "m " + key}, {"data", {{"note", "d " + k64}}}},
                                  {{"category", "app.health"}}})}}},
        {"extra", {{"untouched", 1}}},
    };
    Json out = scrub_crash_event(event);
    EXPECT_EQ(out["message"]["formatted"], "lost [REDACTED-PK]");
    EXPECT_EQ(out["exception"]["values"][0]["type"], "Err [REDACTED-PK]");
    EXPECT_EQ(out["exception"]["values"][0]["value"], "at [REDACTED-PK]");
    EXPECT_EQ(out["exception"]["values"][1], Json({{"type", "plain"}}));
    EXPECT_EQ(out["breadcrumbs"]["values"][0]["message"], "m [REDACTED-PK]");
    EXPECT_EQ(out["breadcrumbs"]["values"][0]["data"]["note"], "d [REDACTED-PK]");
    EXPECT_EQ(out["breadcrumbs"]["values"][1], Json({{"category", "app.health"}}));
    // The event was passed as a copy, so the original can still serve as the expected value.
    EXPECT_EQ(out["extra"], event["extra"]);
    EXPECT_EQ(out["event_id"], "e1");

    // Covers the other form of the message, plain text instead of an object.
    Json plain_message = scrub_crash_event({{"message", "x " + key}});
    EXPECT_EQ(plain_message["message"], "x [REDACTED-PK]");
}

}  // namespace
}  // namespace qv::diag
