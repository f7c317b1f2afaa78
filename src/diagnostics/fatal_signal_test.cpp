// A fatal signal sent to a running program leaves both its journal record and its dump, in
// whichever order the two handlers were installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "src/diagnostics/diagnostics.h"
#include "src/diagnostics/test_support.h"

extern char** environ;

namespace qv::diag {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::TempDir;

TEST(FatalSignals, EachHandlerHandsOnSoTheJournalAndTheDumpBothGetTheCrash) {
    for (const char* order : {"journal-first", "dump-first"}) {
        SCOPED_TRACE(order);
        TempDir dir;
        int out[2];
        // Both ends close on exec and only the copy made as descriptor 1 lives on, so if the
        // helper dies early the read below sees the end of input instead of waiting forever.
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string helper = QV_FATAL_SIGNAL_HELPER, folder = dir.path().string(), o = order;
        char* argv[] = {helper.data(), folder.data(), o.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, helper.c_str(), &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // "ready" and its newline are exactly six bytes. The helper prints them only after both
        // handlers are in place, so the signal cannot come too early.
        char buf[6] = {};
        ASSERT_EQ(::read(out[0], buf, 6), 6) << "the helper did not get ready";
        ::close(out[0]);

        ASSERT_EQ(::kill(pid, SIGSEGV), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Whichever handler runs last must still let the signal end the process: a plain exit
        // would hide the crash from the parent.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);

        std::vector<Json> panics;
        for (const auto& line : lines_of(read_file(journal_file_in(dir.path())))) {
            Json r = Json::parse(line);
            if (r["k"] == "panic") panics.push_back(r);
        }
        // Exactly one, since a signal handed from one handler to the other must not be recorded
        // twice.
        ASSERT_EQ(panics.size(), 1u);
        EXPECT_EQ(panics[0]["at"], "signal:11");
        EXPECT_EQ(panics[0]["msg"], "SIGSEGV");

        // The helper passes "dumps" below its folder to the reporter, and a single file there
        // shows that one crash made one dump.
        std::vector<fs::path> dumps;
        for (const auto& e : fs::directory_iterator(dir.path() / "dumps"))
            dumps.push_back(e.path());
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_EQ(Json::parse(read_file(dumps[0]))["signal"], SIGSEGV);
    }
}

}  // namespace
}  // namespace qv::diag
