// A program with both fatal-signal handlers, the crash journal's and the crash-dump reporter's,
// installed in the order its second argument names ("journal-first" or "dump-first"), the journal
// and the dumps below the folder its first argument names. It prints "ready" and waits for a
// signal; started again by the reporter as its server child.
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <thread>

#include "platform/crash/crash_dump.h"
#include "src/diagnostics/journal_detail.h"

int main(int argc, char** argv) {
    std::span<char* const> args(argv, static_cast<std::size_t>(argc));
    if (qv::crash::is_crash_reporter_server(args)) {
        return qv::crash::crash_dump_reporter_init(args, std::nullopt) ? 0 : 3;
    }
    if (argc < 3) return 2;
    std::filesystem::path dir(argv[1]);
    bool journal_first = std::string_view(argv[2]) == "journal-first";

    qv::diag::Journal& j = qv::diag::process_journal();
    j.record_start_instants();
    auto start_journal = [&] {
        if (!qv::diag::start_journal(j, "2.0.51", dir)) return false;
        for (int i = 0; i < 500 && !j.path(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return j.path().has_value();
    };
    auto start_dumps = [&] {
        return qv::crash::crash_dump_reporter_init(args, dir / "dumps").ok();
    };
    bool started =
        journal_first ? start_journal() && start_dumps() : start_dumps() && start_journal();
    if (!started) return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
