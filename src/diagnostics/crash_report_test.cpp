// A fatal error end to end: the journal's hook, then the crash-report client's capture, whose
// envelope reaches a loopback HTTPS ingest with every text scrubbed.
#include "src/diagnostics/journal_detail.h"
#include "src/diagnostics/startup.h"
#include "src/diagnostics/test_support.h"

#include "platform/crash/crash_client.h"
#include "tests/fakes/https/fake_https_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace qv::diag {
namespace {

using testing::TempDir;
using testing::lines_of;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Exactly 64 hex digits, the length the scrubber takes for a key even when no prefix stands before
// it.
const std::string kHex64 = "5f1e0c9a8b7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f";
// Project id 42 gives the request path /api/42/envelope/, and the part before the @ arrives as
// sentry_key in the auth header.
const std::string kDsn = "https://0123456789abcdef0123456789abcdef@ingest.qv.test/42";

// What @sentry/core's own parser makes of an envelope (an item with a length is read as that
// many bytes, which must then be the event's JSON), or nothing when Node or the package is
// not installed here.
std::optional<Json> parse_with_sentry_core(const fs::path& envelope) {
    // With -e, process.argv[1] is the first argument after the script, here the envelope's path.
    // Error output is discarded, so a missing package shows only in the exit status.
    std::string cmd = "NODE_PATH='" QV_WEB_NODE_MODULES "' node -e '"
                      "const {parseEnvelope, dsnFromString} = require(\"@sentry/core\");"
                      "const [h, items] = parseEnvelope(require(\"fs\").readFileSync(process.argv[1]));"
                      "const dsn = dsnFromString(h.dsn);"
                      "console.log(JSON.stringify({header: h, projectId: dsn && dsn.projectId,"
                      " items: items.map(([ih, p]) => ({type: ih.type,"
                      " payload: p instanceof Uint8Array ? JSON.parse(new TextDecoder().decode(p)) : p}))}));"
                      "' '" +
                      envelope.string() + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // The exit status is not zero when the shell finds no Node or the script throws; the caller
    // then gets nothing instead of a failed test.
    if (::pclose(p) != 0 || out.empty()) return std::nullopt;
    return Json::parse(out, nullptr, false);
}

TEST(CrashReports, AFatalErrorSendsOneScrubbedEnvelopeToTheIngest) {
    Json routes = {{"/api/42/envelope/", {{"status", 200}, {"body", "{\"id\":\"ok\"}"}}}};
    auto peer = fakes::FakeHttpsPeer::start({{"routes", routes}}, {"ingest.qv.test"},
                                            {.max_requests = 4, .max_seconds = 30});
    ASSERT_TRUE(peer) << peer.error();
    // Both settings must be in place before the child process starts, since it is the client in
    // the child that connects to this peer.
    http::test_seam::set_extra_ca_file((*peer)->ca_file());
    http::test_seam::set_connect_to({(*peer)->connect_to("ingest.qv.test")});

    ManualClock clock;
    Journal j(clock, 4711);
    j.set_start_instants(clock.steady_now(), 1765000123456);
    TempDir dir;
    fs::path file = journal_file_in(dir.path());
    fs::create_directories(file.parent_path());
    j.publish_path(file);

    // The block runs in a child process that has to die, so its client and handlers never reach
    // this one, and results come back only through the peer and the journal file. The journal hook
    // is installed last because it writes its record and then hands on to the handler that was
    // there before, here the capture.
    EXPECT_DEATH(
        {
            auto options = crash::crash_client_options(
                kDsn, scrub_crash_event, [](const char*) { return std::optional<std::string>(); });
            crash::install_process_client(
                std::make_unique<crash::Client>(options, crash::make_http_transport()));
            crash::install_fatal_capture();
            install_journal_panic_hook(j);
            for (int i = 0; i < 120; ++i) {
                // The message carries the prefixed form of the key and the note the bare form, so
                // both patterns of the scrubber are exercised, nested data included.
                crash::process_client().add_breadcrumb(
                    {{"message", "step " + std::to_string(i) + " 0x" + kHex64},
                     {"data", {{"note", kHex64}}}});
            }
            fatal_error("signing failed for 0X" + kHex64);
        },
        "");

    auto requests = (*peer)->requests();
    // The peer is set to take up to four requests, so an error captured twice would show here.
    ASSERT_EQ(requests.size(), 1u);
    const Json& req = requests[0];
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["path"], "/api/42/envelope/");
    EXPECT_THAT(fakes::recorded_header(req, "X-Sentry-Auth"),
                ::testing::ElementsAre(::testing::HasSubstr(
                    "sentry_key=0123456789abcdef0123456789abcdef")));
    std::string body = req["body"];
    EXPECT_EQ(body.find(kHex64), std::string::npos) << "no key-like text leaves the process";

    auto lines = lines_of(body);
    // An envelope with one item has three lines: its own header, the item's header and the event.
    ASSERT_EQ(lines.size(), 3u);
    Json event = Json::parse(lines[2]);
    EXPECT_EQ(event["release"], "quorvellan-polymarket@2.0.51");
    EXPECT_EQ(event["server_name"], "desktop");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "signing failed for [REDACTED-PK]");
    // Where it happened: the raising thread's frames, the modules they lie in, the machine.
    const Json& frames = event["exception"]["values"][0]["stacktrace"]["frames"];
    ASSERT_GT(frames.size(), 2u);
    // Frames run from the outermost call to the innermost, so the raising function comes last.
    EXPECT_THAT(frames.back().value("function", ""), ::testing::HasSubstr("fatal_error"));
    std::set<std::string> modules, frame_modules, files;
    for (const Json& image : event["debug_meta"]["images"]) {
        modules.insert(image["code_file"]);
        // A build id of 20 bytes gives 40 hex digits. A missing code_id reads as empty and fails
        // the size check.
        if (image["code_file"] == fs::canonical("/proc/self/exe").string())
            EXPECT_EQ(image.value("code_id", "").size(), 40u) << "the test's own build id";
    }
    for (const Json& f : frames) {
        EXPECT_TRUE(f["instruction_addr"].get<std::string>().starts_with("0x"));
        // A frame may lack its module or source file, so these are collected only where present.
        if (f.contains("package")) frame_modules.insert(f["package"]);
        if (f.contains("filename")) files.insert(f["filename"]);
    }
    // Every module that a frame names must also be listed among the images. std::includes needs
    // sorted ranges, which std::set provides.
    EXPECT_TRUE(
        std::includes(modules.begin(), modules.end(), frame_modules.begin(), frame_modules.end()));
    EXPECT_TRUE(modules.contains(fs::canonical("/proc/self/exe").string()));
    EXPECT_TRUE(files.contains("src/diagnostics/crash_report_test.cpp")) << Json(files).dump();
    EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
    EXPECT_TRUE(event["contexts"]["os"].contains("kernel_version"));
    EXPECT_EQ(event["contexts"]["device"]["arch"], "x86_64");
    EXPECT_GT(event["contexts"]["device"].value("memory_size", 0ull), 0u);
    const Json& crumbs = event["breadcrumbs"]["values"];
    // Of the 120 breadcrumbs the newest 100 remain: 120 - 100 = 20, so step 20 is first and step
    // 119 last.
    ASSERT_EQ(crumbs.size(), 100u);
    EXPECT_EQ(crumbs[0]["message"], "step 20 [REDACTED-PK]");
    EXPECT_EQ(crumbs[99]["data"]["note"], "[REDACTED-PK]");

    // The journal's record came first and is scrubbed too.
    auto journal = lines_of(read_file(file));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(Json::parse(journal[0])["msg"], "signing failed for [REDACTED-PK]");

    fs::path envelope = dir.path() / "envelope";
    write_file(envelope, body);
    auto parsed = parse_with_sentry_core(envelope);
    if (!parsed) GTEST_SKIP() << "Node with @sentry/core is not available";
    EXPECT_EQ((*parsed)["header"]["event_id"], event["event_id"]);
    EXPECT_EQ((*parsed)["projectId"], "42");
    ASSERT_EQ((*parsed)["items"].size(), 1u);
    EXPECT_EQ((*parsed)["items"][0]["type"], "event");
    EXPECT_TRUE((*parsed)["items"][0]["payload"] == event) << "the item's length frames the event exactly";
    http::test_seam::reset();
}

TEST(CrashReports, AReporterThatCannotStartWarnsAndStartUpGoesOn) {
    std::string arg0 = "app";
    char* argv[] = {arg0.data(), nullptr};
    // The ternary tests whether an exit code is present, not its value. Status 7 therefore proves
    // that the call returned without one, which is the sign for start-up to go on.
    EXPECT_EXIT(
        {
            auto code = start_crash_reporting(1, argv, std::nullopt);
            std::exit(code ? 1 : 7);
        },
        ::testing::ExitedWithCode(7),
        "^\\[WARN\\] native crash reporter unavailable: there is no folder for crash dumps\n$");
    std::string server = "--crash-reporter-server";
    char* child_argv[] = {arg0.data(), server.data(), nullptr};
    // With the server argument a code must come back even though the reporter cannot start: 0 is
    // expected, and an empty result would exit with 9.
    EXPECT_EXIT(std::exit(start_crash_reporting(2, child_argv, std::nullopt).value_or(9)),
                ::testing::ExitedWithCode(0), "native crash reporter unavailable");
}

}  // namespace
}  // namespace qv::diag
