/*
 * Runs the argument readers on calls built by hand and checks their range limits, their exact
 * error texts, how they treat null and absent keys, and their refusal of byte payloads.
 */
#include "platform/shell/command_args.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

// Caller and reply keep their defaults, as the readers look only at the command and the payload.
Invocation call_with(Json args) {
    Invocation inv;
    inv.command = "window_slot_places";
    inv.payload = std::move(args);
    return inv;
}

TEST(CommandArgs, U32AcceptsOnlyWholeNumbersInRange) {
    // 4294967295 is the largest value that fits. 2.0 is stored as a double yet counts as whole,
    // while "3" and true are not converted.
    struct Case {
        Json value;
        bool ok;
    } cases[] = {
        {0, true},           {4294967295u, true}, {4294967296ull, false}, {-1, false},
        {1.5, false},        {2.0, true},         {"3", false},           {true, false},
    };
    for (const auto& c : cases) {
        auto inv = call_with(Json{{"slot", c.value}});
        auto r = command_arg_u32(inv, "slot");
        EXPECT_EQ(r.ok(), c.ok) << c.value.dump();
    }
}

TEST(CommandArgs, ErrorsNameTheKeyTheCommandAndTheKinds) {
    auto missing = command_arg_string(call_with(Json::object()), "label");
    ASSERT_FALSE(missing.ok());
    // The whole text is compared, so a change of wording in the readers has to be made here too.
    EXPECT_EQ(missing.error(),
              "invalid args `label` for command `window_slot_places`: missing required key "
              "`label`");

    auto wrong = command_arg_string(call_with(Json{{"label", 5}}), "label");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(),
              "invalid args `label` for command `window_slot_places`: expected a string, found a "
              "number 5");
}

TEST(CommandArgs, NullOptionalIsAbsentButNullRequiredIsMissing) {
    auto inv = call_with(Json{{"label", nullptr}, {"extra", 1}});
    auto opt = command_arg_optional_string(inv, "label");
    ASSERT_TRUE(opt.ok());
    EXPECT_FALSE(opt->has_value());
    EXPECT_FALSE(command_arg_string(inv, "label").ok());
    // A JSON value argument takes null as a value; only absence is an error.
    EXPECT_TRUE(command_arg_json(inv, "label").ok());
    // `places` is not in the object at all, unlike `label`, which is there with a null.
    EXPECT_FALSE(command_arg_json(inv, "places").ok());
}

TEST(CommandArgs, ByteListRejectsValuesOutsideAByte) {
    // The inner braces become a JSON array because their first element is not a string; 0 and 255
    // are the two ends of the accepted range.
    EXPECT_TRUE(command_arg_byte_list(call_with(Json{{"bytes", {0, 255}}}), "bytes").ok());
    EXPECT_FALSE(command_arg_byte_list(call_with(Json{{"bytes", {0, 256}}}), "bytes").ok());
    EXPECT_FALSE(command_arg_byte_list(call_with(Json{{"bytes", {-1}}}), "bytes").ok());
}

TEST(CommandArgs, U64RejectsFractionsAndNegatives) {
    // 2^64 - 1 has no exact double, so this passes only if the value stays an integer all the way.
    EXPECT_TRUE(command_arg_u64(call_with(Json{{"t", 18446744073709551615ull}}), "t").ok());
    EXPECT_FALSE(command_arg_u64(call_with(Json{{"t", 1.5}}), "t").ok());
    EXPECT_FALSE(command_arg_u64(call_with(Json{{"t", -3}}), "t").ok());
}

TEST(CommandArgs, BytePayloadFailsEveryRead) {
    Invocation inv;
    inv.command = "custom_sound_put";
    inv.payload = BytePayload{1, 2, 3};
    auto r = command_arg_string(inv, "name");
    ASSERT_FALSE(r.ok());
    // The error has to name the byte payload as the cause, not report `name` as missing.
    EXPECT_NE(r.error().find("byte payload"), std::string::npos);
}

}  // namespace
}  // namespace qv::shell
