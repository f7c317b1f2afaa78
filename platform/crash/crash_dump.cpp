/*
 * Writes a small JSON dump of a crashing process with the help of a second process, started from
 * the same executable. The parent spawns it in crash_dump_reporter_start and installs its signal
 * handlers in crash_dump_reporter_ready, once the child has greeted it. On a fatal signal the
 * handler sends a fixed-size message over a socket pair and waits; the server reads the thread's
 * registers and stack from outside, writes the file and answers. The handler then passes the
 * signal on to whatever handled it before. Start must come before ready, and the server ends when
 * the parent's socket closes.
 */
#include "platform/crash/crash_dump.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

// Handed to posix_spawn so that the server child gets the parent's environment.
extern char** environ;

namespace qv::crash {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMagic = 0x71766364;  // "qvcd"
constexpr char kReady = 'R';
constexpr char kDone = 'D';
constexpr int kReadyWaitMs = 5000;
constexpr int kDumpWaitMs = 10000;
constexpr int kMaxFrames = 64;
constexpr std::size_t kStackScanBytes = 16 * 1024;

// What the crashed thread tells the server; fixed size, written from a signal handler.
struct CrashMessage {
    // Both ends run the same executable, so the raw struct has one layout on both sides and needs
    // no encoding. The server still checks size, magic and pid before it uses a message.
    std::uint32_t magic;
    std::int32_t pid;
    std::int32_t tid;
    std::int32_t signo;
    std::int32_t code;
    std::uint64_t fault_address;
    std::uint64_t ucontext_address;
};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

CrashDumpReporter g_reporter;
std::atomic<bool> g_running{false};
// A plain int read by the signal handler, so it must be set before the handlers go in.
int g_socket = -1;
// Set by the first fatal signal and not cleared again; a later one, including a crash inside the
// handler, skips the dump and goes straight to the previous handler.
std::atomic<bool> g_handling{false};
// The handlers found when ours went in (the crash journal's, when it was there first).
struct sigaction g_previous_actions[NSIG];

bool starts_with_server_arg(const char* a) {
    return a && std::strncmp(a, kCrashReporterServerArg.data(), kCrashReporterServerArg.size()) == 0;
}

void die_by_default(int sig) {
    ::signal(sig, SIG_DFL);
    // Blocked until the handler returns; then the default action ends the process.
    ::raise(sig);
}

// Runs in signal context, where the heap or a lock may be in a broken state, so the dump part uses
// a local message and plain system calls and leaves the heavy work to the server.
void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    int saved = errno;
    if (!g_handling.exchange(true) && g_socket >= 0) {
        CrashMessage msg{};
        msg.magic = kMagic;
        msg.pid = ::getpid();
        msg.tid = static_cast<std::int32_t>(::syscall(SYS_gettid));
        msg.signo = sig;
        msg.code = info ? info->si_code : 0;
        msg.fault_address = info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
        // Just the address is sent. The context lies on this thread's signal stack, so the handler
        // must not return before the server has read it.
        msg.ucontext_address = reinterpret_cast<std::uint64_t>(context);
        // MSG_NOSIGNAL turns a vanished server into an error return instead of a SIGPIPE, and the
        // wait is then skipped.
        if (::send(g_socket, &msg, sizeof msg, MSG_NOSIGNAL) == sizeof msg) {
            // Wait until the server has written the dump (or gives up), so the thread is still
            // there to be examined.
            pollfd p{g_socket, POLLIN, 0};
            // Ends on an answer, a hang-up or the time limit, so a stuck server delays the crash
            // but does not block it forever. An interrupting signal starts the wait anew.
            while (::poll(&p, 1, kDumpWaitMs) < 0 && errno == EINTR) {
            }
            char ack = 0;
            (void)::recv(g_socket, &ack, 1, MSG_DONTWAIT);
        }
    }
    errno = saved;
    hand_on_fatal_signal(g_previous_actions[sig], sig, info, context);
}

// ---- Server side ----

struct Module {
    // The range is half-open, and offset is the position in the file at which the mapping begins.
    std::uint64_t start = 0, end = 0, offset = 0;
    std::string path;
};

std::vector<Module> code_modules(pid_t pid) {
    std::vector<Module> out;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        in >> range >> perms >> offset >> dev >> inode;
        // Takes the rest of the line because a path may contain spaces. Anonymous mappings have
        // none and get an empty path.
        std::getline(in >> std::ws, path);
        // Keeps executable mappings only: in "r-xp" the third character is the x. As a result,
        // module_of finds an address only if it lies in code.
        if (perms.size() < 3 || perms[2] != 'x') continue;
        auto dash = range.find('-');
        if (dash == std::string::npos) continue;
        Module m;
        m.start = std::stoull(range.substr(0, dash), nullptr, 16);
        m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        m.offset = std::stoull(offset, nullptr, 16);
        m.path = path;
        out.push_back(std::move(m));
    }
    return out;
}

const Module* module_of(const std::vector<Module>& modules, std::uint64_t addr) {
    for (const auto& m : modules) {
        if (addr >= m.start && addr < m.end) return &m;
    }
    return nullptr;
}

// All or nothing: a transfer that stops part-way, for instance at an unmapped page, counts as a
// failure.
bool read_remote(pid_t pid, std::uint64_t addr, void* out, std::size_t size) {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(addr), size};
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

Json frame_json(const std::vector<Module>& modules, std::uint64_t addr) {
    Json f = {{"addr", hex(addr)}};
    if (const Module* m = module_of(modules, addr)) {
        f["module"] = m->path;
        // Turns a run-time address into a position in the file, which stays the same wherever the
        // module is loaded. For a mapping at 0x7000 with file offset 0x1000, the address 0x7234
        // gives 0x1234.
        f["offset"] = hex(addr - m->start + m->offset);
    }
    return f;
}

// Only values that point into mapped code are kept from the crashed thread's memory: they say
// where it was, and a code address cannot carry key material.
Json capture(const CrashMessage& msg) {
    pid_t pid = msg.pid;
    pid_t tid = msg.tid;
    // PTRACE_SEIZE attaches without stopping the thread, so PTRACE_INTERRUPT and a wait follow. If
    // attaching fails the capture still goes on, since the thread is waiting for our answer
    // anyway.
    bool seized = ::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0;
    if (seized && ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0) {
        int status = 0;
        // __WALL is needed because the target may be a thread other than the main one, which a
        // plain waitpid would not report.
        while (::waitpid(tid, &status, __WALL) < 0 && errno == EINTR) {
        }
    }

    auto modules = code_modules(pid);
    Json dump = {{"format", "qv-crash-dump-1"},
                 {"pid", pid},
                 {"tid", tid},
                 {"signal", msg.signo},
                 {"code", msg.code},
                 {"fault_address", hex(msg.fault_address)},
                 {"time_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count()}};

    ucontext_t uc{};
    // These are the registers at the moment of the fault, not those of the handler that is now
    // waiting. If they cannot be read, the dump still has the signal, the fault address and the
    // modules.
    if (read_remote(pid, msg.ucontext_address, &uc, sizeof uc)) {
#if defined(__x86_64__)
        auto pc = static_cast<std::uint64_t>(uc.uc_mcontext.gregs[REG_RIP]);
        auto sp = static_cast<std::uint64_t>(uc.uc_mcontext.gregs[REG_RSP]);
        auto fp = static_cast<std::uint64_t>(uc.uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
        auto pc = static_cast<std::uint64_t>(uc.uc_mcontext.pc);
        auto sp = static_cast<std::uint64_t>(uc.uc_mcontext.sp);
        auto fp = static_cast<std::uint64_t>(uc.uc_mcontext.regs[29]);
#endif
        // The other registers may hold private data, so the copy is wiped once three values are
        // taken. explicit_bzero is used because the compiler may drop an ordinary memset on memory
        // that is not read again.
        explicit_bzero(&uc, sizeof uc);
        dump["pc"] = frame_json(modules, pc);
        dump["sp"] = hex(sp);

        Json frames = Json::array();
        // Follows the chain of saved frame pointers: the word at fp is the caller's fp and the
        // next word is the return address. A null or misaligned fp, or a return address outside
        // code, ends the walk.
        for (int i = 0; i < kMaxFrames && fp != 0 && fp % 8 == 0; ++i) {
            std::uint64_t pair[2] = {0, 0};
            if (!read_remote(pid, fp, pair, sizeof pair)) break;
            if (!module_of(modules, pair[1])) break;
            frames.push_back(frame_json(modules, pair[1]));
            // The stack grows downwards, so a caller's frame must lie higher. Stopping otherwise
            // keeps a damaged chain from looping.
            if (pair[0] <= fp) break;
            fp = pair[0];
        }
        dump["frames"] = std::move(frames);

        Json scanned = Json::array();
        std::vector<std::uint64_t> words(kStackScanBytes / 8);
        std::size_t got = 0;
        // The stack may end sooner than the scan size: halve until the read fits.
        for (std::size_t size = kStackScanBytes; size >= 512; size /= 2) {
            // The stack pointer is rounded down to a multiple of 8 so that words line up. Tried
            // sizes run 16384, 8192, 4096 and so on down to 512 bytes; if none can be read, got
            // stays 0 and the list is empty.
            if (read_remote(pid, sp & ~std::uint64_t{7}, words.data(), size)) {
                got = size / 8;
                break;
            }
        }
        for (std::size_t i = 0; i < got; ++i) {
            // A code address on the stack may be left over from a call that has already returned,
            // so this list holds candidates, not a call chain. It helps where code without frame
            // pointers cuts the walk above short.
            if (module_of(modules, words[i])) scanned.push_back(frame_json(modules, words[i]));
        }
        explicit_bzero(words.data(), words.size() * sizeof(std::uint64_t));
        dump["stack_code_addresses"] = std::move(scanned);
    }

    Json mods = Json::array();
    for (const auto& m : modules) {
        mods.push_back({{"start", hex(m.start)}, {"end", hex(m.end)}, {"offset", hex(m.offset)},
                        {"path", m.path}});
    }
    dump["modules"] = std::move(mods);
    // Lets the stopped thread run again. It then goes on waiting in its handler until run_server
    // sends the answer.
    if (seized) ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return dump;
}

void write_dump(const fs::path& dir, const Json& dump, pid_t pid) {
    // Process ids are reused, so the time in the name keeps a later crash from replacing an older
    // dump.
    std::string name = "crash-" + std::to_string(pid) + "-" +
                       std::to_string(dump.value("time_ms", std::int64_t{0})) + ".json";
    // Written under a temporary name in the same folder and renamed at the end, so a file with the
    // final name is one whose writes all succeeded.
    fs::path tmp = dir / (name + ".tmp");
    std::string text = dump.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // close stands first so that it runs even after a failed write, and its own error also counts
    // against the file.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), (dir / name).c_str()) != 0) ::unlink(tmp.c_str());
}

Status run_server(int sock, const fs::path& dir) {
    // For a socket pair these are the credentials of the process that created it, which should be
    // our parent.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
        return make_error("the crash-dump server cannot identify its parent");
    }
    // If the parent has already died, getppid names another process and the server stops here.
    if (peer.pid != ::getppid() || peer.uid != ::getuid()) {
        return make_error("the crash-dump server's socket does not lead to its parent");
    }
    if (::send(sock, &kReady, 1, MSG_NOSIGNAL) != 1) {
        return make_error("the crash-dump server lost its parent");
    }
    while (true) {
        CrashMessage msg{};
        // The socket is of the SOCK_SEQPACKET kind, so one recv returns one whole message, and 0
        // means that the other end is closed.
        ssize_t n = ::recv(sock, &msg, sizeof msg, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};  // the parent is gone
        // Only the parent's own crash report is acted on.
        if (n != sizeof msg || msg.magic != kMagic || msg.pid != peer.pid) continue;
        write_dump(dir, capture(msg), msg.pid);
        (void)::send(sock, &kDone, 1, MSG_NOSIGNAL);
    }
}

// The first argument with the server prefix carries the socket, as in "--crash-reporter-server=9".
// An absolute path right after it replaces the given dump folder.
Status server_main(std::span<char* const> args, const std::optional<fs::path>& dump_dir) {
    int sock = -1;
    std::optional<fs::path> dir = dump_dir;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!starts_with_server_arg(args[i])) continue;
        std::string_view rest(args[i] + kCrashReporterServerArg.size());
        if (rest.starts_with("=")) {
            char* end = nullptr;
            long fd = std::strtol(rest.data() + 1, &end, 10);
            // The number must fill the rest of the argument and lie above the three standard
            // streams; otherwise sock stays -1 and the start is refused below.
            if (end && *end == '\0' && fd > 2 && fd < 65536) sock = static_cast<int>(fd);
        }
        if (i + 1 < args.size() && args[i + 1] && args[i + 1][0] == '/') dir = args[i + 1];
        break;
    }
    if (sock < 0) return make_error("the crash-dump server was started without its parent's socket");
    if (::fcntl(sock, F_GETFD) < 0) return make_error("the crash-dump server's socket is not open");
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    if (!dir) {
        ::close(sock);
        return make_error("the crash-dump server has no dump folder");
    }
    auto result = run_server(sock, *dir);
    ::close(sock);
    return result;
}

void install_handlers() {
    stack_t current{};
    // A stack overflow leaves no room to run a handler, so one needs a stack of its own. An
    // existing alternate stack is kept. The setting is per thread, and this covers the calling
    // thread.
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE)) {
        static constexpr std::size_t kSize = 64 * 1024;
        if (void* stack = std::malloc(kSize)) {
            stack_t alt{};
            alt.ss_sp = stack;
            alt.ss_size = kSize;
            ::sigaltstack(&alt, nullptr);
        }
    }
    struct sigaction action{};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) {
        struct sigaction prev {};
        if (::sigaction(sig, &action, &prev) != 0) continue;
        // If our handler was already in place, it must not be stored as the previous one, or it
        // would hand the signal on to itself.
        if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction == on_fatal_signal) continue;
        g_previous_actions[sig] = prev;
    }
}

}  // namespace

void hand_on_fatal_signal(const struct sigaction& prev, int sig, siginfo_t* info, void* context) {
    int saved = errno;
    // SA_SIGINFO tells which of the two handler fields is valid, since they may share storage. A
    // previous handler that returns, SIG_DFL and SIG_IGN all lead to the default action, so the
    // process still ends.
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
        prev.sa_sigaction(sig, info, context);
    } else if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL &&
               prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
    }
    die_by_default(sig);
    errno = saved;
}

bool is_crash_reporter_server(std::span<char* const> args) {
    for (char* a : args) {
        if (starts_with_server_arg(a)) return true;
    }
    return false;
}

// Null until crash_dump_reporter_ready has succeeded, so a caller does not see a half-filled
// reporter.
const CrashDumpReporter* crash_dump_reporter() {
    return g_running.load() ? &g_reporter : nullptr;
}

namespace {

// A server child started but not yet heard from.
struct Pending {
    pid_t pid = -1;
    int socket = -1;
    std::filesystem::path dump_dir;
};
// Filled by start and emptied by ready; a pid above 0 means that a child is waiting to be heard.
Pending g_pending;

}  // namespace

Status crash_dump_reporter_start(std::span<char* const> args,
                                 const std::optional<fs::path>& dump_dir) {
    // In the child this call is the server's whole life and returns when the parent is gone or an
    // error occurs.
    if (is_crash_reporter_server(args)) return server_main(args, dump_dir);
    if (g_running.load() || g_pending.pid > 0) return {};
    // A core file of the system would hold all of this process's memory, a loaded key included;
    // our own dump keeps code addresses only.
    rlimit no_core{0, 0};
    (void)::setrlimit(RLIMIT_CORE, &no_core);
    if (!dump_dir) return make_error("there is no folder for crash dumps");
    std::error_code ec;
    fs::create_directories(*dump_dir, ec);
    if (ec) return make_error("cannot create the crash-dump folder: " + ec.message());
    ::chmod(dump_dir->c_str(), 0700);

    char exe[4096];
    // readlink does not add a terminating zero, hence the byte held back in the size and the
    // assignment below.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return make_error("cannot find this program's file");
    exe[n] = '\0';

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        return make_error(std::string("cannot create the crash-dump socket: ") + std::strerror(errno));
    }
    // The child's end must survive exec; every other descriptor of ours stays close-on-exec.
    ::fcntl(fds[1], F_SETFD, 0);
    // A spawned child keeps its descriptor numbers, so the number in the argument still names the
    // socket after exec.
    std::string server_arg = std::string(kCrashReporterServerArg) + "=" + std::to_string(fds[1]);
    std::string dir_arg = dump_dir->native();
    char* child_argv[] = {exe, server_arg.data(), dir_arg.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error code instead of setting errno. The parent then drops its copy
    // of the child's end; if it kept it, the death of the server would not show as a hang-up.
    int spawned = ::posix_spawn(&pid, exe, nullptr, nullptr, child_argv, environ);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return make_error(std::string("cannot start the crash-dump server: ") + std::strerror(spawned));
    }
    g_pending = Pending{pid, fds[0], *dump_dir};
    return {};
}

Status crash_dump_reporter_ready() {
    if (g_running.load()) return {};
    if (g_pending.pid <= 0) return make_error("the crash-dump server was not started");
    // Takes the pending child out first, so that after a failure a new start is possible.
    Pending started = std::exchange(g_pending, Pending{});
    pollfd p{started.socket, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&p, 1, kReadyWaitMs)) < 0 && errno == EINTR) {
    }
    char hello = 0;
    // A timeout, a closed socket or a wrong byte all count as a failed start. The child is then
    // killed and reaped so that it leaves no zombie.
    if (ready <= 0 || ::recv(started.socket, &hello, 1, 0) != 1 || hello != kReady) {
        ::close(started.socket);
        ::kill(started.pid, SIGKILL);
        while (::waitpid(started.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return make_error("the crash-dump server did not start");
    }
    // Lets the server attach to us where the kernel restricts tracing to ancestors.
    (void)::prctl(PR_SET_PTRACER, static_cast<unsigned long>(started.pid), 0, 0, 0);

    g_socket = started.socket;
    g_reporter.server_pid = started.pid;
    g_reporter.dump_dir = started.dump_dir;
    // The socket and the reporter are filled in before this, because a signal may arrive as soon
    // as the handlers are in. g_running comes last and announces the finished state.
    install_handlers();
    g_running.store(true);
    return {};
}

// Gives -1 when nothing is pending, which crash_dump_reporter_await_greeting accepts and ignores.
int crash_dump_reporter_pending_socket() { return g_running.load() ? -1 : g_pending.socket; }

void crash_dump_reporter_await_greeting(int socket) {
    if (socket < 0) return;
    pollfd p{socket, POLLIN, 0};
    // Waits without reading, so the greeting stays in the socket for crash_dump_reporter_ready.
    // Its result is not reported here; ready makes that decision.
    while (::poll(&p, 1, kReadyWaitMs) < 0 && errno == EINTR) {
    }
}

Status crash_dump_reporter_init(std::span<char* const> args,
                                const std::optional<fs::path>& dump_dir) {
    const bool server = is_crash_reporter_server(args);
    auto started = crash_dump_reporter_start(args, dump_dir);
    // In the server process, start has already served to the end, so the caller gets its result
    // and ready must not run there.
    if (!started || server) return started;
    return crash_dump_reporter_ready();
}

}  // namespace qv::crash
