// What one 64 KiB "stream-data" event costs in a real web view: the program's own shell opens a
// window under Xvfb (started here when there is no display), a page acknowledges every event
// through the command bridge, and the round trip and the CPU of the program and its web
// processes are measured per event. Prints figures; never fails on time.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/shell/app.h"
#include "src/stream/events.h"

// POSIX leaves it to the program to declare this; start_xvfb passes it on so that Xvfb inherits
// the environment and is found through PATH.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* kPage =
    R"HTML(<!doctype html><html><head><meta charset="utf-8"><script src="bench.js"></script></head><body>bench</body></html>)HTML";
// The listener is requested before bench_ready is sent, since the driver starts emitting as soon
// as it sees ready. Each event is answered by one bench_ack, which is what run counts.
const char* kScript = R"JS(
const s = window.__QV_SHELL__;
s.listen("stream-data//main", (e) => { s.call("cmd", "bench_ack", { n: e.payload.length }); });
s.call("cmd", "bench_ready", {});
)JS";

// CPU time (ms) of this process and every process below it.
double tree_cpu_ms(pid_t root) {
    // The stat file gives times in clock ticks: 25 ticks at 100 per second become 250 ms.
    const long tick = sysconf(_SC_CLK_TCK);
    std::vector<std::pair<pid_t, pid_t>> procs;  // pid, parent
    std::vector<std::pair<pid_t, double>> cpu;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            // atoi gives 0 for names such as "self" or "meminfo", so only the numbered process
            // directories pass.
            pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
            std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            // The command name stands in parentheses and may itself hold spaces or ")", so fields
            // are counted from the last ")". A process that ended before its file was opened
            // yields empty text and is skipped.
            auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            std::string state;
            long ppid = 0, skip = 0, utime = 0, stime = 0;
            rest >> state >> ppid;
            // The nine fields between the parent pid and utime, from the process group to the
            // major fault counts.
            for (int i = 0; i < 9; ++i) rest >> skip;
            rest >> utime >> stime;
            procs.emplace_back(pid, static_cast<pid_t>(ppid));
            cpu.emplace_back(
                pid, 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(tick));
        }
        closedir(d);
    }
    // Grows while the loop walks it, so children of children are found too. It is indexed on each
    // step because push_back may move the elements.
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (auto& [pid, parent] : procs)
            if (parent == tree[i]) tree.push_back(pid);
    // The times run from each process's start, so one result means little alone; main subtracts
    // two of them.
    double total = 0;
    for (auto& [pid, ms] : cpu)
        if (std::find(tree.begin(), tree.end(), pid) != tree.end()) total += ms;
    return total;
}

// Starts a virtual X server, points DISPLAY at it and returns its pid, or -1 on failure. The
// server picks a free display number itself and writes it to descriptor 3 once it is up, so there
// is no number to guess and no fixed delay.
pid_t start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd",  "3",         "-screen",
                                     "0",    "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's copy of the write end closed, an Xvfb that dies early gives end of file at
    // once instead of a full poll timeout.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    std::string display;
    char c = 0;
    // Each byte may take up to 10 s. Reading "99" and a newline gives the display ":99"; end of
    // file or a timeout ends the loop as well.
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') display.push_back(c);
    close(fds[0]);
    if (display.empty()) return -1;
    setenv("DISPLAY", (":" + display).c_str(), 1);
    return pid;
}

// Shared by the command handler, which writes, and the driver thread, which waits; mu guards both
// values.
struct Acks {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    std::size_t count = 0;
};

}  // namespace

int main() {
    pid_t xvfb = -1;
    if (!std::getenv("DISPLAY")) {
        xvfb = start_xvfb();
        if (xvfb < 0) {
            std::printf("stream_webview_bench: no display and no Xvfb; skipped\n");
            return 0;
        }
    }
    // GTK reads these variables when it starts, so they are set before make_gtk_app.
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    auto dir =
        std::filesystem::temp_directory_path() / ("qv-webview-bench-" + std::to_string(getpid()));
    qv::shell::ShellOptions o;
    o.app_name = "qv-webview-bench";
    o.identifier = "com.quorvellan.bench";
    o.data_dir = dir / "data";
    o.cache_dir = dir / "cache";
    qv::shell::WindowConfig w;
    // The same label appears in the emit_to target and in the event name the page listens for; the
    // three must agree.
    w.label = "main";
    o.windows.push_back(w);
    o.assets = [](std::string_view uri) -> qv::Result<qv::shell::Asset> {
        if (uri.ends_with("bench.js")) return qv::shell::Asset{"text/javascript", kScript, {}};
        return qv::shell::Asset{"text/html", kPage, {}};
    };
    auto app = qv::shell::make_gtk_app(std::move(o));
    if (!app) {
        std::printf("stream_webview_bench: no shell (%s); skipped\n", app.error().c_str());
        return 0;
    }
    Acks acks;
    (*app)->set_command_handler([&acks](qv::shell::Invocation& inv) {
        {
            std::lock_guard lock(acks.mu);
            if (inv.command == "bench_ready") acks.ready = true;
            if (inv.command == "bench_ack") ++acks.count;
        }
        acks.cv.notify_all();
        inv.reply.resolve(nullptr);
        return true;
    });
    // The driver thread uses this raw pointer; it stays valid because main joins the thread before
    // app is destroyed.
    qv::shell::App* shell = app->get();
    std::thread driver;
    (*app)->run([&](qv::shell::App& a, const qv::shell::RunEvent& e) {
        if (e.kind != qv::shell::RunEventKind::Ready) return;
        // Measuring has its own thread because it blocks on acks, and the run callback has to
        // return.
        driver = std::thread([&, shell] {
            auto wait = [&](auto pred) {
                std::unique_lock lock(acks.mu);
                return acks.cv.wait_for(lock, std::chrono::seconds(20), pred);
            };
            if (!wait([&] { return acks.ready; })) {
                std::printf("stream_webview_bench: the page never became ready; skipped\n");
                shell->request_exit(0);
                return;
            }
            std::string text;
            // The record is 89 bytes, so 737 copies make 65,593 bytes, the first size not below
            // 65,536.
            while (text.size() < 65536)
                text +=
                    "{\"_channel\":\"market\",\"_stream\":\"polymarket\",\"event_type\":\"price_"
                    "change\",\"price\":\"0.52\"}\r\n";
            const std::string payload = qv::stream::stream_data_payload(text);
            auto run = [&](int n, std::vector<double>* rtt) {
                for (int i = 0; i < n; ++i) {
                    std::size_t before;
                    {
                        // Read before the emit: an ack that arrives before the wait begins already
                        // makes count exceed before, so it is not missed.
                        std::lock_guard lock(acks.mu);
                        before = acks.count;
                    }
                    auto t0 = Clock::now();
                    (void)shell->host().emit_to("main", "stream-data//main", payload);
                    // The result is not looked at, so an ack that never comes shows as a sample of
                    // about 20 s and the run goes on.
                    wait([&] { return acks.count > before; });
                    if (rtt)
                        rtt->push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                }
            };
            // Warm-up events, left out of the samples and sent before the CPU baseline is read.
            run(20, nullptr);
            const int n = 200;
            std::vector<double> rtt;
            // Both walks of /proc lie outside the wall-clock span, this one before t0 and the
            // other after wall is taken.
            const double cpu0 = tree_cpu_ms(getpid());
            const auto t0 = Clock::now();
            run(n, &rtt);
            const double wall =
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            const double cpu = tree_cpu_ms(getpid()) - cpu0;
            // The percentiles index the sorted samples: of 200, p50 is element 100 and p99 is
            // element 198.
            std::sort(rtt.begin(), rtt.end());
            std::printf("== stream_webview_bench\n");
            std::printf(
                "one %zu-byte stream-data event into a web view and back: p50 %.2f ms, p99 %.2f "
                "ms; "
                "CPU of the program and its web processes %.2f ms per event (%d events, %.0f ms)\n",
                text.size(), rtt[rtt.size() / 2], rtt[rtt.size() * 99 / 100], cpu / n, n, wall);
            shell->request_exit(0);
        });
    });
    // The thread exists only if the Ready event came.
    if (driver.joinable()) driver.join();
    std::filesystem::remove_all(dir);
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return 0;
}
