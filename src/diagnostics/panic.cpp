#include "src/diagnostics/journal_detail.h"

#include "platform/crash/crash_dump.h"
#include "platform/crash/stack_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

namespace qv::diag {
namespace {

// Carries the place of a fatal error raised through fatal_error() to the terminate handler.
class FatalError : public std::runtime_error {
public:
    FatalError(const std::string& message, std::source_location where)
        : std::runtime_error(message), where_(where) {}
    const std::source_location& where() const { return where_; }

private:
    std::source_location where_;
};

std::atomic<Journal*> g_journal{nullptr};
std::terminate_handler g_previous_terminate = nullptr;
// One panic record per process: a terminate ends in abort(), whose SIGABRT must not add another.
std::atomic<bool> g_panic_written{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction g_previous_actions[NSIG];

void journal_terminate_handler() {
    Journal* j = g_journal.load();
    if (j && !g_panic_written.exchange(true)) {
        Json msg;
        // Where the error was raised: a fatal error's own place, else the place of the throw
        // when the build can tell, else this handler's.
        auto here = std::source_location::current();
        std::string at = std::string(here.file_name()) + ":" + std::to_string(here.line());
        if (auto current = std::current_exception()) {
            if (auto thrown = crash::first_own_source_place(
                    crash::describe_frames(crash::thrown_at_stack(current))))
                at = *thrown;
            try {
                std::rethrow_exception(current);
            } catch (const FatalError& e) {
                msg = e.what();
                at = std::string(e.where().file_name()) + ":" + std::to_string(e.where().line());
            } catch (const std::exception& e) {
                msg = e.what();
            } catch (const std::string& s) {
                msg = s;
            } catch (const char* s) {
                if (s) msg = s;
            } catch (...) {
            }
        }
        // A failure early in start-up can come before the writer has published the journal's
        // path: give it a moment rather than lose the record.
        for (int i = 0; i < kAppendLockTries && j->channel() && !j->path_published(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The journal is exported for sharing: keep keys out of fatal messages as well.
        if (msg.is_string()) msg = redact_private_keys(msg.get<std::string>());
        Json rec = {{"k", "panic"}, {"at", redact_private_keys(at)}, {"msg", msg}};
        stamp_journal_record(*j, rec);
        append_journal_line_when_failing(*j, rec);
    }
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

// ---- Fatal signals: nothing below allocates or takes a lock it cannot give up on ----

char* put_text(char* p, char* end, const char* s) {
    while (*s && p < end) *p++ = *s++;
    return p;
}

char* put_unsigned(char* p, char* end, unsigned long long v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0 && p < end) *p++ = digits[--n];
    return p;
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
        default: return "signal";
    }
}

void pause_10ms() {
    timespec req{0, 10 * 1000 * 1000}, rem{};
    while (nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
}

void write_signal_panic(Journal& j, int sig) {
    const Journal::SignalView& view = j.signal_view();
    if (view.journal_path[0] == '\0') return;

    std::uint64_t t = 0;
    timespec now{};
    if (view.mono_start_ns >= 0 && clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
        std::int64_t ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
        if (ns > view.mono_start_ns) t = static_cast<std::uint64_t>(ns - view.mono_start_ns) / 1000000;
    }
    // Keys in byte order, as every line of the journal.
    char line[256];
    char* end = line + sizeof line - 2;
    char* p = line;
    p = put_text(p, end, "{\"at\":\"signal:");
    p = put_unsigned(p, end, static_cast<unsigned>(sig));
    p = put_text(p, end, "\",\"k\":\"panic\",\"msg\":\"");
    p = put_text(p, end, signal_name(sig));
    p = put_text(p, end, "\",\"sid\":\"");
    p = put_text(p, end, view.sid[0] ? view.sid : "0-0");
    p = put_text(p, end, "\",\"t\":");
    p = put_unsigned(p, end, t);
    *p++ = '}';
    *p++ = '\n';

    // The crashing thread may hold the mutex itself: wait a little, then write without it.
    bool have_mutex = false;
    for (int i = 0; i < kAppendLockTries && !(have_mutex = j.file_mutex().try_lock()); ++i) {
        pause_10ms();
    }
    int lock_fd = ::open(view.lock_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd >= 0) {
        for (int i = 0; i < kAppendLockTries; ++i) {
            if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) break;
            pause_10ms();
        }
    }
    int fd = ::open(view.journal_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        const char* data = line;
        std::size_t left = static_cast<std::size_t>(p - line);
        while (left > 0) {
            ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    if (lock_fd >= 0) ::close(lock_fd);
    if (have_mutex) j.file_mutex().unlock();
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    int saved_errno = errno;
    Journal* j = g_journal.load();
    if (j && !g_panic_written.exchange(true)) write_signal_panic(*j, sig);

    // Hand on to what was installed before (the crash-dump reporter, when it was there first).
    errno = saved_errno;
    crash::hand_on_fatal_signal(g_previous_actions[sig], sig, info, context);
}

void install_alternate_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    static constexpr std::size_t kSize = 64 * 1024;
    static char* stack = static_cast<char*>(std::malloc(kSize));
    if (!stack) return;
    stack_t alt{};
    alt.ss_sp = stack;
    alt.ss_size = kSize;
    sigaltstack(&alt, nullptr);
}

}  // namespace

void install_journal_panic_hook(Journal& j) {
    Journal* expected = nullptr;
    if (!g_journal.compare_exchange_strong(expected, &j)) return;
    g_previous_terminate = std::set_terminate(journal_terminate_handler);

    install_alternate_stack();
    struct sigaction action{};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) {
        struct sigaction prev {};
        if (sigaction(sig, &action, &prev) != 0) continue;
        if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction == on_fatal_signal) continue;
        g_previous_actions[sig] = prev;
    }
}

[[noreturn]] void fatal_error(std::string message, std::source_location where) {
    // Raised and caught here so the terminate handlers see it as the current exception.
    try {
        throw FatalError(message, where);
    } catch (...) {
        std::terminate();
    }
}

}  // namespace qv::diag
