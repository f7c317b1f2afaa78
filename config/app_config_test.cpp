/*
 * Checks the assembled context against literal values and the version parser against good and
 * malformed text. A version bump has to change the literals here too.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

namespace qv::config {
// Declared outside the unnamed namespace, since inside it the name would have internal linkage and
// would not refer to the table defined elsewhere.
extern const EmbeddedTable qv_fixture_files;
namespace {

TEST(AppConfig, ContextCarriesIdentityMainWindowAndUpdater) {
    AppContext ctx = generate_context(EmbeddedFiles(qv_fixture_files));
    EXPECT_EQ(ctx.config.product_name, "Quorvellan Polymarket");
    EXPECT_EQ(ctx.package_info.version, (SemVer{2, 0, 51, "", ""}));
    EXPECT_EQ(std::string(kDescription).size(), 71u);  // 69 characters, the dash is 3 bytes
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const auto& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Quorvellan Polymarket");
    EXPECT_EQ(w.width, 1200);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 380);
    EXPECT_EQ(w.min_height, 650);
    EXPECT_FALSE(w.max_width.has_value());
    EXPECT_FALSE(w.center);
    EXPECT_FALSE(w.drag_drop_enabled);
    EXPECT_EQ(ctx.default_window_icon_rgba.size(), 4096u);
    const auto& updater = ctx.config.plugins["updater"];
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
    EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with(
        "/releases/latest/download/latest.json"));
    EXPECT_EQ(updater["windows"]["installMode"], "passive");
}

TEST(AppConfig, SemverParsing) {
    EXPECT_EQ(*parse_semver("2.0.51"), (SemVer{2, 0, 51, "", ""}));
    EXPECT_EQ(*parse_semver("1.2.3-beta.1+abc"), (SemVer{1, 2, 3, "beta.1", "abc"}));
    for (const char* bad : {"", "2", "2.0", "2.0.x", "02.0.1", "2..1", "2.0.51.1"}) {
        EXPECT_FALSE(parse_semver(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace qv::config
