// What start-up calls of the diagnostics subsystem, in the order it calls them:
//
//   int main(int argc, char** argv) {
//       // 1. Crash reports and the crash-dump child. In the child this runs the dump server and
//       //    answers the exit code (0): return it at once, before anything else is set up.
//       if (auto code = qv::diag::start_crash_reporting(argc, argv, app_data_dir)) return *code;
//       // 2. Start instants, journal channel, fatal-error hook, "pm-crash" writer, watchdog.
//       qv::diag::start_diagnostics({.app_data_dir = app_data_dir, .webview = webkit version});
//       // 3. The command context's journal port (window phases, the exit record).
//       auto journal_port = qv::diag::make_journal_port();
//       ...
//       // 4. In the setup hook, once the main window exists: the flag the watchdog reads and
//       //    the window host for the writer's main-thread probe and window count.
//       qv::diag::note_app_setup(&host);
//       // 5. At the loop's exit event: journal_port->write_exit_record("clean" / "session-end").
//   }
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "src/diagnostics/diagnostics.h"
#include "src/diagnostics/journal_port.h"

namespace qv::diag {

// Builds the crash-report client's options (the built-in address, "SENTRY_ENVIRONMENT", the
// proxy variables, "SSL_VERIFY"), installs the client and its capture of fatal errors, then
// starts the crash-dump reporter. When the reporter cannot start, writes
// "[WARN] native crash reporter unavailable: <why>" to standard error and goes on.
// Answers 0 in the crash-dump server child (whose server has ended): start-up exits with it.
// Answers nothing in the program itself. Dumps go to app_data_dir/diagnostics/crash/dumps.
std::optional<int> start_crash_reporting(int argc, char** argv,
                                         const std::optional<std::filesystem::path>& app_data_dir);

// Completes the crash-dump reporter that start_crash_reporting started: waits (bounded) for the
// child to be ready and installs its handlers. Call it late in start-up, once the main window
// exists, so the child loads while the rest starts; a child that failed gets the same warning line.
void finish_crash_reporting();
// The same, without holding up `host`'s loop: a helper thread waits for the child, then the
// completion runs on the loop (`done` after it). Where no thread can start, it completes at once.
void finish_crash_reporting_beside(shell::WindowHost& host, std::function<void()> done = {});

struct DiagnosticsStart {
    // Where the journal lives (diagnostics/crash/pm-crash.jsonl below it); none: no journal.
    std::optional<std::filesystem::path> app_data_dir = default_app_data_dir();
    // The web view library's version, for the "env" record (none: written as null).
    std::optional<WebViewVersion> webview;
};

// Records the start instants, creates the journal channel, installs the fatal-error hook, starts
// the "pm-crash" writer thread and the start-up watchdog, in that order. A writer that cannot
// start leaves the program without a journal; a watchdog that cannot start is a fatal error
// ("failed to spawn thread"), as start-up requires.
void start_diagnostics(DiagnosticsStart start);

// The setup hook's part: sets the flag the watchdog reads and hands the window host to the
// journal writer (main-thread lag probe, open-window count). The first host given is kept.
void note_app_setup(shell::WindowHost* host);
std::atomic<bool>& setup_ran_flag();

// The journal as the shell's commands and handlers see it.
std::unique_ptr<JournalPort> make_journal_port(Journal& j = process_journal());

}  // namespace qv::diag
