/*
 * Runs the crash-dump helper program as a child process and checks what it leaves behind. One
 * helper function spawns it with its standard output on a pipe, reads until end of file and then
 * reaps it, so each test gets the exit status and the printed text together. The crash test goes
 * on to read the dump from a temporary folder, while the other test looks only at the exit code.
 */
#include "platform/crash/crash_dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qv::crash {
namespace {

namespace fs = std::filesystem;

struct HelperRun {
    int status = 0;
    std::string out;
};

HelperRun run_helper(std::vector<std::string> args) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
    std::vector<char*> argv;
    // The program name goes in before any pointers are taken: argv points into these strings, so
    // args must not change until the spawn is done.
    args.insert(args.begin(), QV_CRASH_DUMP_HELPER);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, QV_CRASH_DUMP_HELPER, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipe_fds[1]);
    HelperRun run;
    char buf[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) run.out.append(buf, n);
    ::close(pipe_fds[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

// Started in one call, or in the two halves start-up uses with the wait for the child on a
// thread of its own: either way a crash leaves the same dump.
class CrashDumpStart : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Starts, CrashDumpStart, ::testing::Values("whole", "halves"));

TEST_P(CrashDumpStart, ACrashingProcessLeavesADumpOfCodeAddressesOnly) {
    std::string tmpl = (fs::temp_directory_path() / "qv-dump-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name from here on.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    fs::path dir = fs::path(tmpl) / "dumps";

    HelperRun run = run_helper({dir.string(), GetParam()});
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << " out " << run.out;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);

    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(dir)) dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(fs::status(dumps[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(dumps[0]);
    std::stringstream text;
    text << in.rdbuf();
    Json dump = Json::parse(text.str());
    EXPECT_EQ(dump["signal"], SIGSEGV);
    EXPECT_EQ(dump["fault_address"], "0x0");
    std::string helper = fs::canonical(QV_CRASH_DUMP_HELPER).string();
    EXPECT_EQ(dump["pc"]["module"], helper) << "the crash happened in the helper's own code";
    EXPECT_THAT(dump["modules"].dump(), ::testing::HasSubstr(helper));
    EXPECT_EQ(text.str().find("5a5a5a5a"), std::string::npos) << "no memory contents in the dump";

    // The server child went away with its parent; the system wrote no core file.
    std::istringstream out(run.out);
    pid_t server = 0;
    // Starts at 1 so that empty helper output, which leaves both values untouched, cannot pass for
    // a core limit of 0.
    unsigned long long core_limit = 1;
    out >> server >> core_limit;
    EXPECT_EQ(core_limit, 0u);
    ASSERT_GT(server, 0);
    // The server is the helper's child, not ours, so it cannot be waited for; signal 0 only probes
    // whether it exists, for up to 500 × 10 ms = 5 s.
    for (int i = 0; i < 500 && ::kill(server, 0) == 0; ++i) ::usleep(10000);
    EXPECT_NE(::kill(server, 0), 0);
    fs::remove_all(tmpl);
}

TEST(CrashDump, AServerWithoutItsParentsSocketReportsWhy) {
    HelperRun run = run_helper({"--crash-reporter-server"});
    ASSERT_TRUE(WIFEXITED(run.status));
    // The helper exits with 3 when the reporter's init fails in the server role.
    EXPECT_EQ(WEXITSTATUS(run.status), 3);
}

}  // namespace
}  // namespace qv::crash
