/*
 * Pins how version texts become numeric triples and how the update rule then compares them. Odd
 * input gets as much attention as normal releases, since an unreadable version has to end in a
 * refusal, not an error.
 */
#include "src/app/update_rule.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

// Components are read one by one, so a bad one costs only itself: "v2.1.0" gives {0, 1, 0}. The
// largest 64-bit value is kept, and one more gives 0.
TEST(ParseVersionTriple, ReadsTheTable) {
    struct Case {
        const char* text;
        VersionTriple want;
    } cases[] = {
        {"2.1", {2, 1, 0}},
        {"2..7", {2, 0, 7}},
        {"2.0.51.9", {2, 0, 51}},
        {"2.0.52-beta.1", {2, 0, 52}},
        {"2.0.51-rc.2", {2, 0, 51}},
        {"2.0.51+build.7", {2, 0, 51}},
        {"2.0.51+build-7", {2, 0, 51}},
        {"v2.1.0", {0, 1, 0}},
        {"2 . 1 . 0", {2, 1, 0}},
        {"\u00a0\u30002.1.0\u2028\t", {2, 1, 0}},
        {"", {0, 0, 0}},
        {"abc", {0, 0, 0}},
        {"99999999999999999999.1.2", {0, 1, 2}},
        {"18446744073709551615.0.1", {18446744073709551615ull, 0, 1}},
        {"18446744073709551616.0.1", {0, 0, 1}},
        {"2.0x.3", {2, 0, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_version_triple(c.text), c.want) << c.text;
    }
}

// Both conditions must hold: 2.0.45 is newer than 2.0.40 but below the floor. Going from
// 2.0.51-rc.1 to 2.0.51 is refused because both read as {2, 0, 51}.
TEST(UpdaterVersionComparator, OffersOnlyNewerReleasesAtOrAboveTheFloor) {
    struct Case {
        const char* running;
        const char* offered;
        bool want;
    } cases[] = {
        {"2.0.51", "2.0.52", true},          {"2.0.51", "2.1.0", true},
        {"2.0.51", "3.0.0", true},           {"2.0.51", "2.0.51", false},
        {"2.0.51", "2.0.50", false},         {"2.0.51", "1.9.99", false},
        {"2.0.51", "2.0.52-beta.1", true},   {"2.0.51", "2.0.51-rc.1", false},
        {"2.0.51", "2.0.51+build.3", false}, {"2.0.51-rc.1", "2.0.51", false},
        {"2.0.40", "2.0.45", false},         {"2.0.40", "2.0.51", true},
        {"2.0.51", "garbage", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(updater_version_comparator(c.running, Json{{"version", c.offered}}), c.want)
            << c.running << " -> " << c.offered;
    }
}

// A version that is not text, or a release that is not an object, is refused.
TEST(UpdaterVersionComparator, ReadsOnlyTheReleaseVersion) {
    EXPECT_TRUE(updater_version_comparator("2.0.51", Json{{"version", "2.0.52"}, {"notes", 1}}));
    EXPECT_FALSE(updater_version_comparator("2.0.51", Json{{"version", 52}}));
    EXPECT_FALSE(updater_version_comparator("2.0.51", Json::array()));
}

}  // namespace
}  // namespace qv::app
