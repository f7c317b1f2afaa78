/*
 * Checks that 16 random bytes give 32 lower-case hex digits and that two calls give different
 * texts.
 */
#include "platform/base/random.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Random, HexHasRequestedLengthAndVaries) {
    auto a = random_hex(16);
    auto b = random_hex(16);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace qv
