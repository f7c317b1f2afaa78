/*
 * Pins the event name rule with joined names that pass and bad ones that fail.
 */
#include "platform/shell/events.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

TEST(Events, NameRuleAllowsTheCharactersOfPerWindowNames) {
    // The joined name is checked whole, so the label's underscores and colons must pass too.
    EXPECT_TRUE(is_valid_event_name(per_window_event_name("stream-data", "0xab__dot__c:::marketView")));
    EXPECT_TRUE(is_valid_event_name("sync-livescores//radar-1"));
    for (const char* bad : {"", "a b", "a.b", "x\"y", "é", "a\n"}) {
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
    }
}

}  // namespace
}  // namespace qv::shell
