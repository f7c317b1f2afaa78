/*
 * Checks that a Result holds either its value or its error text, and that a Status starts as
 * success.
 */
#include "platform/base/result.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0) return make_error("not positive");
    return v;
}

TEST(Result, CarriesValueOrErrorText) {
    auto good = parse_positive(3);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 3);

    auto bad = parse_positive(-1);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "not positive");
}

TEST(Result, VoidStatusDefaultsToSuccess) {
    Status s;
    EXPECT_TRUE(s.ok());
    Status f = make_error("write_failed");
    ASSERT_FALSE(f.ok());
    // take_error() works only on an expiring object, hence the move.
    EXPECT_EQ(std::move(f).take_error().text, "write_failed");
}

}  // namespace
}  // namespace qv
