// Peak memory of reading one file through the file service, in the real shell: a window's page
// reads a file of --mib MiB (20 by default) with fs.read_file and reports when the bytes have
// arrived. Prints the shell process's resident memory when idle just before the read and its
// high-water mark after it, from /proc/self/status. Needs an X display; bench/fs-read-memory runs
// it a few times and prints the median.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/shell/app.h"
#include "platform/shell/command_args.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;

// Gives the number after the colon on the line for this field. The colon check makes the whole
// name match, so a field whose name merely starts the same is passed over. strtol skips the blanks
// before the number and stops at the unit. The result is -1 when the file cannot be opened or has
// no such line.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    }
    return -1;
}

// The page awaits bench_idle before it starts the clock, so the baseline is taken before the read
// is asked for. A rejected call lands in the catch and is reported as bench_failed, which ends the
// run with exit code 1.
constexpr const char* kPage = R"HTML(<!doctype html>
<meta charset="utf-8"><title>file read</title>
<script>
const shell = window.__QV_SHELL__;
setTimeout(async () => {
  try {
    await shell.call("cmd", "bench_idle", {});
    const started = performance.now();
    const bytes = await shell.call("svc", "fs.read_file", { path: "read-bench.bin", options: { baseDir: "AppLocalData" } });
    const ms = performance.now() - started;
    await shell.call("cmd", "bench_done", { size: bytes.byteLength, ms });
  } catch (e) {
    await shell.call("cmd", "bench_failed", { error: String(e) });
  }
}, 1500);
</script>)HTML";

}  // namespace

int main(int argc, char** argv) {
    long mib = 20;
    // Stopping one short of argc keeps argv[i + 1] a real value; a trailing --mib with nothing
    // after it leaves the default of 20.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtol(argv[i + 1], nullptr, 10);
    }
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/qv-read-bench-XXXXXX";
    if (!mkdtemp(dir_template)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = dir_template;
    const std::size_t size = static_cast<std::size_t>(mib) << 20;
    {
        // The inner scope frees this buffer before the shell is built. VmHWM does not fall when
        // memory is freed, so the buffer can still show in the idle high-water figure.
        std::string bytes(size, '\0');
        // The fixed seed gives the same file contents on every run of a given size.
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(&bytes[i], &v, 8);
        }
        // The temporary stream is closed at the end of this statement, so the file is flushed
        // before the page can ask for it.
        std::ofstream(dir / "read-bench.bin", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(size));
    }

    auto table = std::make_shared<shell::PermissionTable>();
    shell::GrantEntry grant;
    grant.windows = {"main"};
    table->granted["plugin:fs|read_file"] = {grant};
    table->service_scopes["fs"].allow = {Json{{"path", "$APPLOCALDATA/**"}}};

    shell::ShellOptions options;
    options.app_name = "fs-read-memory";
    options.version = "0";
    options.identifier = "fs-read-memory";
    options.data_dir = dir;
    options.cache_dir = dir / "cache";
    options.permissions = table;
    shell::WindowConfig window;
    window.url = "index.html";
    window.width = 400;
    window.height = 300;
    options.windows = {window};
    // The requested path is ignored: every asset request is answered with the same page.
    options.assets = [](std::string_view) -> Result<shell::Asset> {
        return shell::Asset{.content_type = "text/html", .body = kPage, .headers = {}};
    };
    auto built = shell::make_gtk_app(std::move(options));
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 1;
    }
    shell::App& app = **built;

    // These locals are captured by reference and must outlive app.run. The exit code starts as
    // failure and becomes 0 only when the page reports exactly the expected byte count.
    long idle_rss = -1, idle_hwm = -1;
    int code = 1;
    app.set_command_handler([&](shell::Invocation& call) {
        if (call.command == "bench_idle") {
            idle_rss = status_kib("VmRSS");
            idle_hwm = status_kib("VmHWM");
            call.reply.resolve(nullptr);
            return true;
        }
        if (call.command == "bench_done") {
            // Read before the arguments are parsed and the line is printed, so that work cannot
            // raise the figure.
            const long peak = status_kib("VmHWM");
            auto got = shell::command_arg_u64(call, "size");
            auto ms = shell::command_arg_f64(call, "ms");
            if (got && *got == size && ms) {
                // The status figures are in KiB and size is in bytes, hence the factor of 1024 in
                // the ratio. With a 20 MiB file, an idle RSS of 102400 and a peak of 163840, the
                // difference is 61440 KiB, or 60 MiB, and the ratio is 3.00.
                std::printf(
                    "file %ld MiB  idle RSS %.1f MiB  idle high-water %.1f MiB  peak %.1f MiB  "
                    "above idle %.1f MiB = %.2f x the file  read %.0f ms\n",
                    mib, idle_rss / 1024.0, idle_hwm / 1024.0, peak / 1024.0,
                    (peak - idle_rss) / 1024.0,
                    static_cast<double>(peak - idle_rss) * 1024.0 / static_cast<double>(size), *ms);
                code = 0;
            } else {
                std::printf("the page got %llu bytes, not %zu\n",
                            static_cast<unsigned long long>(got ? *got : 0), size);
            }
            call.reply.resolve(nullptr);
            app.request_exit(code);
            return true;
        }
        if (call.command == "bench_failed") {
            auto error = shell::command_arg_string(call, "error");
            std::printf("the read failed: %s\n", error ? error->c_str() : "?");
            call.reply.resolve(nullptr);
            app.request_exit(1);
            return true;
        }
        return false;
    });
    app.run([](shell::App&, const shell::RunEvent&) {});
    // The error_code overload reports a failed removal without throwing, so leftover files do not
    // change the exit code.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return code;
}
