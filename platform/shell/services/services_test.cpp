// The file-system and HTTP services as a page reaches them: through the service table, with the
// scopes their grants carry.
#include "platform/shell/services/services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "tests/fakes/https/fake_https_peer.h"

namespace qv::shell::services {
namespace {
namespace fs = std::filesystem;

// Each test calls the registered handlers by name, as a page's request would. The call helper
// waits for the reply, so steps within a test run in order even when a handler does its work on a
// pool thread.
class Services : public ::testing::Test {
  protected:
    void SetUp() override {
        // The data folder sits one level below a folder named after the process id. Tests can
        // therefore put files beside the data folder, outside the scope, and TearDown still
        // removes them with the parent. The folder is not created here, because the first test
        // checks what happens before it exists.
        root_ = fs::temp_directory_path() / ("qv-services-" + std::to_string(::getpid())) /
                "com.quorvellan.polymarket";
        env_->app_local_data = root_;
        env_->pool = std::make_shared<BlockingPool>(2);
        env_->resources = std::make_shared<Resources>();
        env_->http = http::make_http_client();
        register_services(map_, env_);
        // The second entry names the folder itself, which exists, mkdir and read_dir are called
        // on; the first is the pattern for what lies below it.
        fs_scope_.allow = {Json{{"path", "$APPLOCALDATA/**"}}, Json{{"path", "$APPLOCALDATA"}}};
        http_scope_.allow = {Json{{"url", "https://api.example.test/*"}}};
    }
    void TearDown() override {
        fs::remove_all(root_.parent_path());
        // The HTTP test sets an extra CA file and connection overrides through this seam; the
        // reset keeps them from reaching later tests.
        http::test_seam::reset();
    }

    // Runs one service call and blocks until its reply arrives. The label plays the window that
    // asks, and resource numbers belong to that label, so passing another one tests access from a
    // different window. An unregistered name throws from at() instead of giving a failed result.
    CommandResult call(const std::string& name, Json args, const std::string& label = "main") {
        std::promise<CommandResult> done;
        auto result = done.get_future();
        ServiceCall c;
        c.service = name;
        c.args = std::move(args);
        c.caller = Caller{label};
        // The reply captures the local promise by reference, which works because this function
        // does not return before the reply has set it.
        c.reply = Reply([&done](CommandResult r) { done.set_value(std::move(r)); });
        // File services read their scope from service_scope and HTTP services from command_scope;
        // other services get neither. The pointers refer to fixture members, so they stay valid
        // while a pool thread uses them.
        c.service_scope = name.starts_with("plugin:fs|") ? &fs_scope_ : nullptr;
        c.command_scope = name.starts_with("plugin:http|") ? &http_scope_ : nullptr;
        map_.at(name)(c);
        return result.get();
    }

    fs::path root_;
    std::shared_ptr<Environment> env_ = std::make_shared<Environment>();
    ServiceMap map_;
    Scope fs_scope_, http_scope_;
};

TEST_F(Services, FileSystemStaysInsideTheLocalDataFolder) {
    const std::string labels = (root_ / "holder-labels.json").string();
    // A missing path within the scope is an ordinary false, not an error.
    EXPECT_EQ(call("plugin:fs|exists", {{"path", root_.string()}}).value(), false);
    EXPECT_TRUE(
        call("plugin:fs|mkdir", {{"path", root_.string()}, {"options", {{"recursive", true}}}})
            .ok());
    EXPECT_TRUE(
        call("plugin:fs|write_text_file", {{"path", labels}, {"data", "{\"0xa\":\"whale\"}"}})
            .ok());
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", labels}}).value(), "{\"0xa\":\"whale\"}");
    // A bare file name with a baseDir resolves to the same file as the absolute path. The write
    // replaces the whole content, so the file now holds only the two bytes checked next.
    EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", "holder-labels.json"},
                                                   {"data", "{}"},
                                                   {"options", {{"baseDir", "AppLocalData"}}}})
                    .ok());
    EXPECT_EQ(call("plugin:fs|read_file", {{"path", labels}}).value(), Json::binary({'{', '}'}));
    // Byte 10 is a newline and 65 is the letter A, so appending them to "{}" gives "{}" on one
    // line and "A" on the next.
    auto appended =
        call("plugin:fs|write_file",
             {{"path", labels}, {"data", Json::array({10, 65})}, {"options", {{"append", true}}}});
    EXPECT_TRUE(appended.ok()) << appended.error();
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", labels}}).value(), "{}\nA");
    // The reader is a resource that keeps its position between calls. Lines come without their
    // newline, a last line with no newline still counts, and a null line marks the end.
    auto rid = call("plugin:fs|read_text_file_lines", {{"path", labels}});
    ASSERT_TRUE(rid.ok());
    EXPECT_EQ(call("plugin:fs|read_text_file_lines_next", {{"rid", rid.value()}}).value(),
              Json({{"line", "{}"}}));
    EXPECT_EQ(call("plugin:fs|read_text_file_lines_next", {{"rid", rid.value()}}).value(),
              Json({{"line", "A"}}));
    EXPECT_EQ(call("plugin:fs|read_text_file_lines_next", {{"rid", rid.value()}}).value(),
              Json({{"line", nullptr}}));
    // The number was given to "main", so the same number fails when "radar-1" uses it.
    EXPECT_FALSE(
        call("plugin:fs|read_text_file_lines_next", {{"rid", rid.value()}}, "radar-1").ok());
    auto listing = call("plugin:fs|read_dir", {{"path", root_.string()}});
    ASSERT_TRUE(listing.ok());
    // A single entry also shows that the earlier writes left no temporary files in the folder.
    ASSERT_EQ(listing.value().size(), 1u);
    EXPECT_EQ(listing.value()[0]["name"], "holder-labels.json");
    auto handle = call("plugin:fs|open", {{"path", labels}, {"options", {{"append", true}}}});
    ASSERT_TRUE(handle.ok()) << handle.error();
    // The answer is the number of bytes written, 2 for "BC". The refused write from the other
    // window must leave no trace, which the read after the close confirms: "BC" is there and "x"
    // is not.
    EXPECT_EQ(call("plugin:fs|write", {{"rid", handle.value()}, {"data", "BC"}}).value(), 2);
    EXPECT_FALSE(call("plugin:fs|write", {{"rid", handle.value()}, {"data", "x"}}, "radar-1").ok());
    EXPECT_TRUE(call("plugin:resources|close", {{"rid", handle.value()}}).ok());
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", labels}}).value(), "{}\nABC");
    EXPECT_TRUE(call("plugin:fs|remove", {{"path", labels}}).ok());
    EXPECT_EQ(call("plugin:fs|exists", {{"path", labels}}).value(), false);

    // This path is a sibling of the data folder, so the scope alone decides the refusal. The write
    // case below reaches the same place through "..", which tests that the path is resolved before
    // it is matched.
    const std::string outside = (root_.parent_path() / "secret").string();
    struct Case {
        const char* command;
        Json args;
        std::string error;
    } refused[] = {
        {"plugin:fs|read_text_file", {{"path", outside}}, "forbidden path: " + outside},
        {"plugin:fs|write_text_file",
         {{"path", root_.string() + "/../secret"}, {"data", "x"}},
         "forbidden path: " + root_.string() + "/../secret"},
        {"plugin:fs|exists",
         {{"path", "x"}, {"options", {{"baseDir", "Download"}}}},
         "forbidden path: x"},
        {"plugin:fs|remove",
         {{"path", "/"}, {"options", {{"recursive", true}}}},
         "forbidden path: /"},
        {"plugin:fs|exists", {{"path", 5}}, "invalid args `path`: expected a string"},
    };
    for (const auto& c : refused) {
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r.ok()) << c.command;
        // The error repeats the path just as the page sent it, with ".." and relative names left
        // unresolved.
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(outside));
}

// Several windows save the same file at once: every save succeeds, and a reader at any moment
// finds one whole save, never a mix of two.
TEST_F(Services, ConcurrentWholeFileWritesOfOneTargetNeverMix) {
    // Six threads let every writer have a save in progress at the same moment; the pool from SetUp
    // would allow only two. The services are registered again after the swap.
    env_->pool = std::make_shared<BlockingPool>(6);
    map_.clear();
    register_services(map_, env_);
    fs::create_directories(root_);
    const std::string labels = (root_ / "holder-labels.json").string();
    constexpr int kWriters = 6, kRounds = 40;
    // The text depends only on the writer and round, so a reader can rebuild the expected text
    // from the two numbers it finds. Lengths and letters differ by writer: writer 0 pads with
    // 200000 times "a", writer 5 with 204985 times "f". A mix of two saves therefore cannot match
    // either.
    auto body = [](int writer, int round) {
        // Big enough that a write takes several system calls.
        return Json{{"version", 1},
                    {"writer", writer},
                    {"round", round},
                    {"labels", {{"pad", std::string(200000 + writer * 997, char('a' + writer))}}}}
            .dump();
    };
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            std::ifstream in(labels, std::ios::binary);
            // Until the first save lands there is no file to open, and such a pass does not count
            // as a read.
            if (!in) continue;
            std::string text((std::istreambuf_iterator<char>(in)), {});
            // With exceptions turned off, broken JSON gives a discarded value, which is not an
            // object and so counts as torn below.
            Json doc = Json::parse(text, nullptr, false);
            ++reads;
            // The object test must come first, because value() throws on anything else. A missing
            // number becomes -1, for which body builds a text that the file cannot equal.
            if (!doc.is_object() || text != body(doc.value("writer", -1), doc.value("round", -1)))
                ++torn;
        }
    });
    std::vector<std::future<std::vector<std::string>>> writers;
    // The writers share the fixture, but call only looks up handlers in map_ and points at the
    // scopes, so the table must not change while they run.
    for (int w = 0; w < kWriters; ++w)
        writers.push_back(std::async(std::launch::async, [&, w] {
            // Errors are collected and returned through the future, so the main thread does the
            // checking and a failure shows the messages.
            std::vector<std::string> errors;
            for (int r = 0; r < kRounds; ++r) {
                auto res =
                    call("plugin:fs|write_text_file", {{"path", labels}, {"data", body(w, r)}},
                         "m" + std::to_string(w) + ":::marketView");
                if (!res.ok()) errors.push_back(res.error());
            }
            return errors;
        }));
    // get() waits for each writer, so the reader is stopped only after the last save and overlaps
    // with all of them.
    for (auto& f : writers) EXPECT_EQ(f.get(), std::vector<std::string>{});
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    std::ifstream in(labels, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    Json doc = Json::parse(text, nullptr, false);
    ASSERT_TRUE(doc.is_object());
    // Which writer finished last is not fixed, so the numbers in the file itself select the text
    // to compare with.
    EXPECT_EQ(text, body(doc["writer"], doc["round"]));
    // No temporary file is left behind by writes that finished.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"holder-labels.json"});
}

TEST_F(Services, LinksInsideTheFolderMayNotLeadOutOfIt) {
    // The target folder lies beside the data folder, where the scope does not reach but TearDown
    // does.
    const fs::path outside = root_.parent_path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(root_ / "real");
    {
        // Each stream is a temporary that closes at the end of its statement, so the content is on
        // disk before any link is followed.
        std::ofstream(outside / "passwd") << "root:x:0:0";
        std::ofstream(root_ / "real" / "labels.json") << "{}";
    }
    fs::create_symlink(outside / "passwd", root_ / "passwd");
    fs::create_symlink(outside, root_ / "away");
    // A relative target is resolved from the folder that holds the link, so "up" means the parent
    // of the data folder and "up/outside/passwd" arrives at the outside file without any ".." in
    // the request.
    fs::create_symlink("..", root_ / "up");
    fs::create_symlink("real/labels.json", root_ / "labels.json");
    fs::create_symlink(root_ / "real", root_ / "mine");
    // These two links name each other, so following them never reaches a file; the request must
    // end in a refusal, not a hang.
    fs::create_symlink("loop-b", root_ / "loop-a");
    fs::create_symlink("loop-a", root_ / "loop-b");
    // The target does not exist yet. A plain write through this link would create it outside the
    // folder, so a check that only looks at existing targets would miss this case.
    fs::create_symlink(outside / "not-yet", root_ / "dangling");

    const std::string r = root_.string();
    struct Case {
        const char* command;
        std::string path;
        Json options;
    } refused[] = {
        {"plugin:fs|read_text_file", r + "/passwd", nullptr},
        {"plugin:fs|read_file", "$APPLOCALDATA/away/passwd", nullptr},
        {"plugin:fs|read_dir", r + "/away", nullptr},
        {"plugin:fs|read_text_file_lines", r + "/up/outside/passwd", nullptr},
        {"plugin:fs|exists", r + "/passwd", nullptr},
        {"plugin:fs|write_text_file", r + "/away/new.txt", nullptr},
        {"plugin:fs|write_text_file", r + "/passwd", nullptr},
        {"plugin:fs|write_text_file", r + "/dangling", nullptr},
        {"plugin:fs|mkdir", r + "/away/sub", Json{{"recursive", true}}},
        {"plugin:fs|open", r + "/passwd", Json{{"write", true}}},
        {"plugin:fs|open", r + "/away/new.txt", Json{{"write", true}, {"create", true}}},
        {"plugin:fs|remove", r + "/away/passwd", nullptr},
        {"plugin:fs|read_text_file", r + "/loop-a", nullptr},
    };
    for (const auto& c : refused) {
        // Every command gets the same data member, even those that only read, which keeps the
        // table to one shape.
        Json args{{"path", c.path}, {"data", "x"}};
        if (!c.options.is_null()) args["options"] = c.options;
        auto res = call(c.command, args);
        ASSERT_FALSE(res.ok()) << c.command << " " << c.path;
        // The message shows the path before expansion, so the second case still reads
        // "$APPLOCALDATA/away/passwd".
        EXPECT_EQ(res.error(), "forbidden path: " + c.path) << c.command;
    }
    EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "passwd");
    // One entry means that none of the refused calls made new.txt, sub or not-yet; the content
    // check after it shows that passwd was not truncated or rewritten either.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    std::ifstream in(outside / "passwd");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root:x:0:0");

    // Links that stay inside work, and act on what they name.
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", r + "/labels.json"}}).value(), "{}");
    ASSERT_TRUE(
        call("plugin:fs|write_text_file", {{"path", r + "/mine/labels.json"}, {"data", "[1]"}})
            .ok());
    // The write went through the "mine" link, and reading by the real path shows that it changed
    // the file the link leads to.
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", r + "/real/labels.json"}}).value(), "[1]");
    EXPECT_TRUE(fs::is_symlink(root_ / "labels.json"));
    EXPECT_EQ(call("plugin:fs|read_dir", {{"path", r + "/mine"}}).value().size(), 1u);
    // Removing a link removes the link, wherever it leads.
    ASSERT_TRUE(call("plugin:fs|remove", {{"path", r + "/passwd"}}).ok());
    // symlink_status looks at the link itself. Removing r/passwd is allowed because the link lives
    // inside the folder, whereas away/passwd was refused above because its parent folder leads
    // outside.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "passwd")));
    EXPECT_TRUE(fs::exists(outside / "passwd"));
}

TEST_F(Services, HttpRequestsGoOnlyWhereTheScopeAllows) {
    Json script{
        {"routes",
         {{"/ok",
           {{"status", 200},
            {"headers", Json::array({Json::array({"X-Kind", "ok"})})},
            {"body", "hello"}}},
          {"/away",
           {{"status", 302},
            {"headers",
             Json::array({Json::array({"Location", "https://elsewhere.example.test/x"})})}}},
          {"/inside",
           {{"status", 302}, {"headers", Json::array({Json::array({"Location", "/ok"})})}}}}}};
    // The peer answers for both host names, so a request to the forbidden host would succeed if it
    // were sent. A refusal below therefore comes from the scope and not from a failed connection.
    auto peer = fakes::FakeHttpsPeer::start(script, {"api.example.test", "elsewhere.example.test"});
    ASSERT_TRUE(peer.ok()) << peer.error();
    http::test_seam::set_extra_ca_file((*peer)->ca_file());
    http::test_seam::set_connect_to(
        {(*peer)->connect_to("api.example.test"), (*peer)->connect_to("elsewhere.example.test")});

    // A fetch takes three calls: the first gives a request number, the second sends it and gives
    // the response head, and the third reads the body by the number inside that head. The first
    // failure is returned with a null body.
    auto fetch = [&](const std::string& url,
                     Json extra = Json::object()) -> std::pair<CommandResult, Json> {
        Json config{{"method", "GET"}, {"url", url}, {"headers", Json::array()}};
        // Members of extra replace the defaults, such as the method or the headers. The table's
        // empty braces make a null Json, which is skipped here because update() accepts only
        // objects.
        if (extra.is_object()) config.update(extra);
        auto rid = call("plugin:http|fetch", {{"clientConfig", config}});
        if (!rid) return {rid, nullptr};
        auto head = call("plugin:http|fetch_send", {{"rid", rid.value()}});
        if (!head) return {head, nullptr};
        auto body = call("plugin:http|fetch_read_body", {{"rid", head.value()["rid"]}});
        return {head, body.ok() ? body.value() : Json(body.error())};
    };
    auto [head, body] = fetch("https://api.example.test/ok?x=1",
                              {{"headers", Json::array({Json::array({"X-Test", "1"})})}});
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head.value()["status"], 200);
    // The body travels as base64, and "aGVsbG8=" decodes to "hello".
    EXPECT_EQ(body, Json({{"base64", "aGVsbG8="}}));

    // The relative Location "/ok" stays on the allowed host, so the redirect is followed and the
    // page sees the final 200.
    auto [inside, inside_body] = fetch("https://api.example.test/inside");
    ASSERT_TRUE(inside.ok());
    EXPECT_EQ(inside.value()["status"], 200);
    // A redirect off the allow-list is not followed: the page gets the redirect itself.
    auto [away, away_body] = fetch("https://api.example.test/away");
    ASSERT_TRUE(away.ok());
    EXPECT_EQ(away.value()["status"], 302);

    // In the second address the text before "@" is user information and the real host is
    // elsewhere.example.test, so comparing only the start of the address would wrongly match the
    // scope.
    struct Case {
        std::string url;
        Json extra;
        std::string error;
    } refused[] = {
        {"https://elsewhere.example.test/ok",
         {},
         "url not allowed on the configured scope: https://elsewhere.example.test/ok"},
        {"https://api.example.test@elsewhere.example.test/ok",
         {},
         "url not allowed on the configured scope: "
         "https://api.example.test@elsewhere.example.test/ok"},
        {"https://api.example.test/ok",
         {{"headers", Json::array({Json::array({"Host", "elsewhere.example.test"})})}},
         "the Host header cannot be set"},
        {"https://api.example.test/ok", {{"method", "GE T"}}, "invalid HTTP method: GE T"},
    };
    for (const auto& c : refused) {
        auto [r, b] = fetch(c.url, c.extra);
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_EQ(r.error(), c.error);
    }
    // The peer's log covers the whole test, so it shows that the redirect target was never
    // requested, not merely hidden from the page.
    for (const auto& req : (*peer)->requests()) EXPECT_NE(req["path"], "/x");
}

// The scheme is matched without regard to case, as the last accepted address shows.
TEST(ExternalAddresses, OnlyWebMailAndPhoneOpen) {
    for (const char* ok : {"https://polymarket.com/event/x", "http://a.b/",
                           "mailto:support@quorvellan.com", "tel:+441234", "HTTPS://X.Y/"})
        EXPECT_TRUE(check_external_address(ok).ok()) << ok;
    // A permitted scheme is not enough: a newline or a space inside an https address is refused
    // too, as are a bare path and an empty text.
    for (const char* bad :
         {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/", "/usr/bin/xterm", "smb://h/s",
          "https://x.y/\n--arg", "https://x y/", ""})
        EXPECT_FALSE(check_external_address(bad).ok()) << bad;
}

}  // namespace
}  // namespace qv::shell::services

namespace qv::shell::services {
namespace {

TEST(BlockingPool, ItsLastHolderMayBeOneOfItsJobs) {
    auto pool = std::make_shared<BlockingPool>(2);
    std::promise<void> done;
    auto finished = done.get_future();
    // The raw pointer is taken before the shared one moves into the job, since the moved-from
    // pointer is empty and could not be used to post.
    auto* raw = pool.get();
    raw->post([pool = std::move(pool), &done]() mutable {
        pool.reset();  // the pool goes from inside its own thread
        done.set_value();
    });
    // The wait ends only if the pool's destructor returns on its own worker thread, where joining
    // itself would be impossible.
    finished.wait();
}

TEST(BlockingPool, QueuedJobsAreDroppedWhenItGoes) {
    std::promise<CommandResult> answer;
    auto result = answer.get_future();
    {
        // With one thread, the gated job keeps the second one in the queue until the gate opens.
        BlockingPool pool(1);
        std::promise<void> release;
        auto gate = release.get_future().share();
        pool.post([gate] { gate.wait(); });
        // A std::function must be copyable, so the job holds the reply through a shared pointer.
        // The local copy goes before the pool does, which leaves the job's copy as the last one.
        auto reply =
            std::make_shared<Reply>([&answer](CommandResult r) { answer.set_value(std::move(r)); });
        pool.post([reply] { reply->resolve(1); });
        // The gate opens before the pool is destroyed, so the running job can finish.
        release.set_value();
        // Whether the second job ran or was dropped, its call is settled exactly once.
    }
    // The zero wait demands that the call is already settled when the pool's destructor has
    // returned. Settling it twice would throw from set_value.
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
}  // namespace qv::shell::services
