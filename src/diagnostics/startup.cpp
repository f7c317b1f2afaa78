/*
 * Ties crash reporting and the journal into program start. The crash client and its fatal capture
 * come first, then the dump reporter, whose completion can be left to a helper thread so the
 * window loop keeps running. The journal follows with its watchdog, which shares one flag with the
 * setup hook. A reporter that fails costs a warning, whereas a watchdog that cannot start ends the
 * program.
 */
#include "src/diagnostics/startup.h"

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/crash/crash_client.h"
#include "platform/crash/crash_dump.h"

namespace qv::diag {
namespace fs = std::filesystem;

namespace {

// Keeps a reference only, so the journal must outlive the port. Window labels are reduced to their
// kind before they reach the journal.
class ProcessJournalPort final : public JournalPort {
public:
    explicit ProcessJournalPort(Journal& j) : j_(j) {}

    void window_phase(std::string_view label, std::string_view phase,
                      std::optional<std::size_t> alive) override {
        journal_window_phase(j_, window_kind_of_label(label), phase,
                             alive ? std::optional<std::uint64_t>(*alive) : std::nullopt);
    }
    void write_exit_record(std::string_view reason) override {
        Json rec = {{"k", "exit"}, {"reason", std::string(reason)}};
        // Stamping has to come before the append, because the line is written from rec as it
        // stands.
        stamp_journal_record(j_, rec);
        append_journal_line(j_, rec);
    }

private:
    Journal& j_;
};

}  // namespace

namespace {

// Printed once: a child that never started is not reported again when start-up waits for it.
void warn_crash_reporter_unavailable(const std::string& why) {
    static bool said = false;
    if (std::exchange(said, true)) return;
    std::fprintf(stderr, "[WARN] native crash reporter unavailable: %s\n", why.c_str());
}

}  // namespace

std::optional<int> start_crash_reporting(int argc, char** argv,
                                         const std::optional<fs::path>& app_data_dir) {
    std::span<char* const> args(argv, static_cast<std::size_t>(argc));
    bool server_child = crash::is_crash_reporter_server(args);

    // The scrubber is handed over with the options, which ties key redaction to the client from
    // the moment it exists.
    auto options = crash::crash_client_options(crash::built_in_dsn(), scrub_crash_event);
    crash::install_process_client(
        std::make_unique<crash::Client>(std::move(options), crash::make_http_transport()));
    crash::install_fatal_capture();

    std::optional<fs::path> dumps;
    if (app_data_dir) dumps = *app_data_dir / "diagnostics" / "crash" / "dumps";
    auto started = crash::crash_dump_reporter_start(args, dumps);
    if (!started) warn_crash_reporter_unavailable(started.error());
    // The child answers 0 even if its start failed; that failure has been printed by then.
    if (server_child) return 0;
    return std::nullopt;
}

void finish_crash_reporting() {
    if (auto ready = crash::crash_dump_reporter_ready(); !ready) {
        warn_crash_reporter_unavailable(ready.error());
    }
}

void finish_crash_reporting_beside(shell::WindowHost& host, std::function<void()> done) {
    // Copied into the thread and also kept here, so the completion is still available if the
    // thread cannot be created.
    auto complete = [done = std::move(done)] {
        finish_crash_reporting();
        if (done) done();
    };
    const int socket = crash::crash_dump_reporter_pending_socket();
    // A negative socket means there is no greeting to wait for, so everything completes on the
    // calling thread before this returns.
    if (socket < 0) {
        complete();
        return;
    }
    try {
        // The thread is detached and holds host by reference, so host must outlive the wait. Only
        // the waiting happens there; the completion is posted back to the loop.
        std::thread([&host, socket, complete] {
            crash::crash_dump_reporter_await_greeting(socket);
            // A loop that has ended runs nothing more; the process is on its way out.
            host.post_main(complete);
        }).detach();
    } catch (const std::system_error&) {
        complete();
    }
}

void start_diagnostics(DiagnosticsStart start) {
    Journal& j = process_journal();
    // The instants and the web view version are set before the journal starts, so its first
    // records can already use them.
    j.record_start_instants();
    j.set_webview_version(start.webview);
    // Only the first start creates the channel; a writer that cannot start costs the journal,
    // never the program.
    (void)start_journal(j, kJournalVersion, std::move(start.app_data_dir));
    if (auto s = start_no_window_watchdog(j, setup_ran_flag()); !s) fatal_error(s.error());
}

std::atomic<bool>& setup_ran_flag() {
    // Created on first use, so it does not matter whether the watchdog or the setup hook asks
    // first. Being static, it also outlives the start-up call that passes it on.
    static std::atomic<bool> flag{false};
    return flag;
}

void note_app_setup(shell::WindowHost* host) {
    setup_ran_flag().exchange(true);
    process_journal().set_host(host);
}

std::unique_ptr<JournalPort> make_journal_port(Journal& j) {
    return std::make_unique<ProcessJournalPort>(j);
}

}  // namespace qv::diag
