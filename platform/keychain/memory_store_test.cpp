/*
 * Exercises the in-memory store through the entries it opens, and uses peek() and put() to check
 * or prepare items without going through them. The first test follows two accounts of one service
 * through write, replace and remove; the second makes operations fail one kind at a time and
 * checks that the stored item survives.
 */
#include "platform/keychain/memory_store.h"

#include <gtest/gtest.h>

namespace qv::keychain {
namespace {

TEST(MemoryKeychain, WritesReadsAndRemovesPerServiceAndAccount) {
    auto store = std::make_shared<MemoryKeychain>();
    auto a = store->open("svc", "a");
    ASSERT_TRUE(a.ok());
    auto missing = (*a)->read();
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE((*a)->write("one").ok());
    ASSERT_TRUE((*a)->write("two").ok());
    auto b = store->open("svc", "b");
    ASSERT_TRUE((*b)->write("other").ok());

    EXPECT_EQ(*(*a)->read().value(), "two");
    EXPECT_EQ(store->peek("svc", "b"), "other");
    EXPECT_EQ((*a)->remove().value(), true);
    EXPECT_EQ((*a)->remove().value(), false);
    EXPECT_FALSE(store->peek("svc", "a").has_value());
    EXPECT_EQ(store->peek("svc", "b"), "other");
}

TEST(MemoryKeychain, FailsEachOperationOnDemandWithoutChangingItems) {
    auto store = std::make_shared<MemoryKeychain>();
    store->put("svc", "a", "kept");
    using Op = MemoryKeychain::Op;
    for (Op op : {Op::Read, Op::Write, Op::Remove}) {
        store->fail(op, "boom");
        auto e = store->open("svc", "a");
        // Failures are kept per operation, so opening still works while read, write or remove is
        // set to fail.
        ASSERT_TRUE(e.ok());
        switch (op) {
            case Op::Read:
                EXPECT_EQ((*e)->read().error(), "boom");
                break;
            case Op::Write:
                EXPECT_EQ((*e)->write("x").error(), "boom");
                break;
            case Op::Remove:
                EXPECT_EQ((*e)->remove().error(), "boom");
                break;
            default:
                break;
        }
        store->fail(op, std::nullopt);
        EXPECT_EQ(store->peek("svc", "a"), "kept");
    }
    store->fail(Op::Open, "no service");
    EXPECT_EQ(store->open("svc", "a").error(), "no service");
    // Three opens in the loop plus the failing one make 4; put() and peek() add nothing.
    EXPECT_EQ(store->count(Op::Open), 4);
}

}  // namespace
}  // namespace qv::keychain
