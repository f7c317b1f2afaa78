/*
 * Runs the real permission table through the shell's own access checks, so a change in either the
 * grants or the matching rules shows up here. The first tests count and sample which window labels
 * may call which commands, and from which pages. The later ones take the HTTP and file-system
 * scopes out of the table and try addresses and paths against them, many of them near misses that
 * differ from an allowed value in one component. The last test covers label matching alone,
 * without the table.
 */
#include "config/capabilities.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/shell/services/acl.h"

namespace qv::config {
namespace {

using shell::acl::admit;

constexpr const char* kIndex = "app://localhost/index.html#/marketView";
constexpr const char* kRadar = "app://localhost/radar.html?matchId=7";

// The first four match an app pattern, either "main" itself or a label containing ":::", and
// radar-1 matches the stats pattern. The rest are near misses: mainX is longer than "main", radar
// lacks the dash, and automation-1 fits no pattern.
const char* const kLabels[] = {"main",        "0x51:::marketView",
                               "0x51::::123", "0x51::::marketChartsView::::9",
                               "radar-1",     "mainX",
                               "radar",       "automation-1"};

bool allowed(const shell::PermissionTable& t, const std::string& cmd, const std::string& label,
             const char* page = kIndex) {
    auto r = admit(t, cmd, label, page);
    // Each refusal is also checked for its exact message, so a command that fails for some other
    // reason does not pass as a plain denial.
    if (!r) EXPECT_EQ(r.error(), "Command " + cmd + " not allowed by ACL");
    return r.ok();
}

TEST(Capabilities, GroupsReceiveExactlyTheirCommands) {
    auto t = capabilities();
    // 67 commands go to both groups, 80 more to the app windows only; nothing to other labels.
    std::map<std::string, int> counts;
    for (const auto& [name, entries] : t.granted) {
        // Adds 0 as well as 1, so each label gets an entry. The zero checks below mean something
        // only for labels in kLabels, since looking up any other label in the map would also give
        // 0.
        for (const char* label : kLabels) counts[label] += allowed(t, name, label) ? 1 : 0;
    }
    // Counts distinct keys: 67 shared plus 80 for the app windows. A name listed twice for one
    // service would merge into one key and lower the total.
    EXPECT_EQ(t.granted.size(), 147u);
    EXPECT_EQ(counts["main"], 147);
    EXPECT_EQ(counts["0x51:::marketView"], 147);
    EXPECT_EQ(counts["0x51::::123"], 147);
    EXPECT_EQ(counts["0x51::::marketChartsView::::9"], 147);
    EXPECT_EQ(counts["radar-1"], 67);
    EXPECT_EQ(counts["mainX"], 0);
    EXPECT_EQ(counts["radar"], 0);
    EXPECT_EQ(counts["automation-1"], 0);
}

TEST(Capabilities, MatrixOfNamedCommands) {
    auto t = capabilities();
    struct Row {
        const char* cmd;
        bool app;    // main, market, ladder windows
        bool stats;  // radar-1
    } rows[] = {
        {"plugin:event|listen", true, false},
        {"plugin:event|emit_to", true, false},
        {"plugin:window|create", true, false},
        {"plugin:window|set_title", true, false},
        {"plugin:window|show", true, false},
        {"plugin:window|destroy", true, false},
        {"plugin:http|fetch", true, false},
        {"plugin:http|fetch_read_body", true, false},
        {"plugin:fs|exists", true, false},
        {"plugin:fs|write_text_file", true, false},
        {"plugin:process|exit", true, false},
        {"plugin:process|restart", true, false},
        {"plugin:shell|open", true, false},
        {"plugin:updater|check", true, false},
        {"plugin:menu|popup", true, false},
        {"plugin:webview|create_webview_window", true, false},
        {"plugin:window|set_size", true, true},
        {"plugin:window|set_position", true, true},
        {"plugin:window|set_decorations", true, true},
        {"plugin:window|toggle_maximize", true, true},
        {"plugin:window|close", true, true},
        {"plugin:window|is_minimized", true, true},
        {"plugin:window|available_monitors", true, true},
        {"plugin:window|outer_position", true, true},
        {"plugin:webview|webview_size", true, true},
        {"plugin:os|os_type", true, true},
        {"plugin:app|version", true, true},
        {"plugin:path|resolve_directory", true, true},
        {"plugin:resources|close", true, true},
        // Offered by the shell but granted to nobody.
        {"plugin:window|center", false, false},
        {"plugin:fs|read", false, false},
        {"plugin:fs|copy_file", false, false},
        {"plugin:fs|rename", false, false},
        {"plugin:fs|stat", false, false},
        {"plugin:nosuch|thing", false, false},
        // Program commands never reach the table.
        {"signer_address", false, false},
    };
    for (const auto& r : rows) {
        // One label of each app window kind must give the same answer, as the grants do not tell
        // these kinds apart.
        for (const char* label : {"main", "0x51:::marketView", "0x51::::123"})
            EXPECT_EQ(allowed(t, r.cmd, label), r.app) << r.cmd << " " << label;
        // Asked from the radar page, which shows that a page other than the index is accepted
        // under the app's origin.
        EXPECT_EQ(allowed(t, r.cmd, "radar-1", kRadar), r.stats) << r.cmd;
        EXPECT_FALSE(allowed(t, r.cmd, "mainX")) << r.cmd;
    }
}

TEST(Capabilities, ForeignPagesGetNothingInAnyWindow) {
    auto t = capabilities();
    // The label is a granted one throughout, so the page address alone causes the refusal. A
    // different scheme or host, an added port, or a user name before the host each make the page
    // foreign.
    for (const char* page : {"https://polymarket.com/", "http://localhost/index.html",
                             "app://evil/index.html", "app://localhost:8080/index.html",
                             "app://user@localhost/index.html", "about:blank", ""}) {
        for (const char* cmd : {"plugin:os|os_type", "plugin:window|close", "plugin:http|fetch"}) {
            EXPECT_FALSE(allowed(t, cmd, "main", page)) << cmd << " " << page;
        }
    }
}

TEST(Capabilities, HttpCommandsCarryTheAllowList) {
    auto t = capabilities();
    for (const char* cmd :
         {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_cancel",
          "plugin:http|fetch_cancel_body", "plugin:http|fetch_read_body"}) {
        auto a = admit(t, cmd, "main", kIndex);
        ASSERT_TRUE(a.ok()) << cmd;
        // A fatal check, because the next line dereferences the pointer; a null here would mean
        // the command runs without its address list.
        ASSERT_NE(a->command_scope, nullptr) << cmd;
        EXPECT_EQ(a->command_scope->allow.size(), 11u);
    }
    auto fs = admit(t, "plugin:fs|exists", "main", kIndex);
    ASSERT_TRUE(fs.ok());
    ASSERT_NE(fs->service_scope, nullptr);
    // File-system commands are limited through their service, so the command's own scope must stay
    // empty.
    EXPECT_EQ(fs->command_scope, nullptr);
}

TEST(Capabilities, HttpAllowListMatchesPerComponent) {
    auto t = capabilities();
    // Number 1 belongs to fetch, the first HTTP command in the list. The same patterns are stored
    // under the other four numbers, so testing one is enough; at() throws if the numbering ever
    // starts elsewhere.
    const shell::Scope& scope = t.command_scopes.at(1);
    struct Case {
        const char* url;
        // Host case, a query string and the default port 443 do not affect a match, while another
        // port or any user name does. Dot segments are resolved first, even when escaped:
        // /api/%2e%2e/about becomes /about, which is outside /api/.
        bool ok;
    } cases[] = {
        {"https://gamma-api.polymarket.com/events?limit=5&closed=false", true},
        {"https://gamma-api.polymarket.com", true},
        {"https://GAMMA-API.polymarket.com/markets/1", true},
        {"https://clob.polymarket.com/book?token_id=1", true},
        {"https://polymarket.com/api/geoblock", true},
        {"https://polymarket.com/", false},
        {"https://polymarket.com/about", false},
        {"https://polymarket.com/api/../about", false},
        {"https://polymarket.com/api/%2e%2e/about", false},
        {"https://polymarket.com/api/%2E%2e/about", false},
        {"https://raw.githubusercontent.com/quorvellan/status/main/blocked.json", true},
        {"https://raw.githubusercontent.com/someone/else.json", false},
        {"https://accounts.quorvellan.com/v1/me", true},
        {"https://a.b.quorvellan.com/x", true},
        {"https://quorvellan.com/x", false},
        {"https://relay.quorvellan.live/v1/live", true},
        {"https://relay.quorvellan.live/v1/polymarket/live", true},
        {"https://relay.quorvellan.live/v1/live/extra", false},
        {"https://relay.quorvellan.live/v1/other", false},
        {"https://relay.quorvellan.live/v1/live?x=1", true},
        // Host confusion: the wildcard must not cross into another component.
        {"https://evil.com/.quorvellan.com/", false},
        {"https://evil.com?.quorvellan.com/", false},
        {"https://evil.com#.quorvellan.com/", false},
        {"https://x.quorvellan.com@evil.com/", false},
        {"https://evil.com:.quorvellan.com/", false},
        {"https://gamma-api.polymarket.com@evil.com/", false},
        {"https://user:pw@gamma-api.polymarket.com/", false},
        {"https://gamma-api.polymarket.com.evil.com/", false},
        {"https://gamma-api.polymarket.com:8443/", false},
        {"https://gamma-api.polymarket.com:443/events", true},
        {"http://gamma-api.polymarket.com/", false},
        {"wss://gamma-api.polymarket.com/", false},
        {"https://evil.com/gamma-api.polymarket.com/", false},
        {"https://evil.com\\@gamma-api.polymarket.com/", false},
        {"https://gamma-api.polymarket.com /", false},
        {"https://gamma-api.polymarket.com\x01/", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto r = shell::acl::check_url(scope, c.url);
        EXPECT_EQ(r.ok(), c.ok) << c.url;
        // The message repeats the address exactly as it was passed in, before any normalising.
        if (!r)
            EXPECT_EQ(r.error(), std::string("url not allowed on the configured scope: ") + c.url);
    }
}

TEST(Capabilities, FileSystemScopeIsTheLocalDataFolder) {
    auto t = capabilities();
    const shell::Scope& scope = t.service_scopes.at("fs");
    // A fixed folder standing in for the user's own, so the expected results are the same on every
    // machine.
    const std::filesystem::path root = "/home/u/.local/share/com.quorvellan.polymarket";
    struct Case {
        const char* path;
        // Dot segments are folded before the comparison: a/./b/../c.json becomes a/c.json and
        // stays inside, while a path that climbs out is refused even if it then enters a folder
        // whose name begins like the root's. The placeholder counts only as a whole component, so
        // a letter added to it is refused, as is a relative path.
        const char* want;  // normalised, or nullptr when refused
    } cases[] = {
        {"/home/u/.local/share/com.quorvellan.polymarket",
         "/home/u/.local/share/com.quorvellan.polymarket"},
        {"/home/u/.local/share/com.quorvellan.polymarket/",
         "/home/u/.local/share/com.quorvellan.polymarket"},
        {"/home/u/.local/share/com.quorvellan.polymarket/holder-labels.json",
         "/home/u/.local/share/com.quorvellan.polymarket/holder-labels.json"},
        {"$APPLOCALDATA/holder-labels.json",
         "/home/u/.local/share/com.quorvellan.polymarket/holder-labels.json"},
        {"$APPLOCALDATA", "/home/u/.local/share/com.quorvellan.polymarket"},
        {"/home/u/.local/share/com.quorvellan.polymarket/a/./b/../c.json",
         "/home/u/.local/share/com.quorvellan.polymarket/a/c.json"},
        {"/home/u/.local/share/com.quorvellan.polymarket/../other", nullptr},
        {"/home/u/.local/share/com.quorvellan.polymarket/a/../../com.quorvellan.polymarket2/x",
         nullptr},
        {"/home/u/.local/share/com.quorvellan.polymarketX/x", nullptr},
        {"/home/u/.local/share/com.quorvellan.polymarket/..", nullptr},
        {"$APPLOCALDATA/../../../etc/passwd", nullptr},
        {"$APPLOCALDATAX/x", nullptr},
        {"/home/u/Downloads/export.csv", nullptr},
        {"holder-labels.json", nullptr},
        {"/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto r = shell::acl::check_path(scope, c.path, root);
        if (c.want) {
            // The streamed text is evaluated only when the assertion fails, so error() is read
            // only from a failed result; the same holds for string() in the other branch.
            ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
            EXPECT_EQ(r->string(), c.want) << c.path;
        } else {
            ASSERT_FALSE(r.ok()) << c.path << " -> " << r->string();
            EXPECT_EQ(r.error(), std::string("forbidden path: ") + c.path);
        }
    }
}

TEST(Capabilities, LabelPatterns) {
    struct Case {
        const char* pattern;
        const char* label;
        // Patterns cover the whole label and respect case, and "*" may stand for nothing, so ":::"
        // alone fits "*:::*". Four colons fit as well, since a star can take the extra one, but
        // "a::b" has only two. For "a*b*c" the pieces must come in order and the label must end in
        // c, which "aXbY" does not.
        bool ok;
    } cases[] = {
        {"main", "main", true},      {"main", "mainX", false},    {"main", "Main", false},
        {"*:::*", ":::", true},      {"*:::*", "a::b", false},    {"*:::*", "x::::y", true},
        {"radar-*", "radar-", true}, {"radar-*", "radar", false}, {"radar-*", "xradar-1", false},
        {"a*b*c", "aXbYc", true},    {"a*b*c", "aXbY", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::acl::label_matches(c.pattern, c.label), c.ok)
            << c.pattern << " " << c.label;
}

}  // namespace
}  // namespace qv::config
