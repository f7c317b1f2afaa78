// The crash-dump reporter: a child process started from the same program file that, when the
// parent takes a fatal signal, stops the crashed thread and writes a small dump of where it
// crashed (signal, fault address, instruction and stack pointers, the code addresses found on
// the frame chain and the stack, the list of mapped code modules). The dump holds code
// addresses only, never memory contents or general registers, so key material held by the
// process cannot end up in it.
#pragma once

#include "platform/base/result.h"

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace qv::crash {

inline constexpr std::string_view kCrashReporterServerArg = "--crash-reporter-server";

// True when any argument (the program path included) begins with "--crash-reporter-server".
bool is_crash_reporter_server(std::span<char* const> args);

struct CrashDumpReporter {
    pid_t server_pid = -1;
    std::filesystem::path dump_dir;
};

// In a normal process: turns off the system's core files (they would hold a loaded key),
// creates `dump_dir` (mode 0700), starts the server child from this
// program file, waits for it to be ready and installs the fatal-signal handlers that hand a
// crash to it; fails with a text when any of that fails. In the server child (see above): runs
// the server until the parent goes away and then returns success.
Status crash_dump_reporter_init(std::span<char* const> args,
                                const std::optional<std::filesystem::path>& dump_dir);

// crash_dump_reporter_init in two halves, so the server child loads while start-up goes on:
// start spawns it (in the child: runs the server, as above) and returns at once; ready waits
// for the child's greeting, a bounded time, and then installs the handlers. Crashes between
// the two are not dumped.
Status crash_dump_reporter_start(std::span<char* const> args,
                                 const std::optional<std::filesystem::path>& dump_dir);
Status crash_dump_reporter_ready();
// The socket on which the started server child greets, or -1 when none waits to be made ready.
// A thread may poll it for reading (never read or close it) to learn when
// crash_dump_reporter_ready will not have to wait.
int crash_dump_reporter_pending_socket();
// Waits, at most as long as crash_dump_reporter_ready would, until the greeting (or the child's
// end) can be read on `socket`, without taking it.
void crash_dump_reporter_await_greeting(int socket);

// For a fatal-signal handler, after its own work: hands the signal on to `previous`, the handler
// found when it was installed (whichever of the program's handlers went in first), then ends the
// process the default way should that return. Async-signal-safe; keeps errno.
void hand_on_fatal_signal(const struct sigaction& previous, int sig, siginfo_t* info,
                          void* context);

// The running reporter of this process, or null.
const CrashDumpReporter* crash_dump_reporter();

}  // namespace qv::crash
