// A program that starts the crash-dump reporter into the folder named by its first argument,
// holds a key-like secret, and then crashes; started again by the reporter as its server child.
#include "platform/crash/crash_dump.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

[[gnu::noinline]] void crash_here(volatile unsigned char* secret) {
    volatile int* nowhere = nullptr;
    *nowhere = secret[0];
}

}  // namespace

int main(int argc, char** argv) {
    std::span<char* const> args(argv, static_cast<std::size_t>(argc));
    if (qv::crash::is_crash_reporter_server(args)) {
        auto served = qv::crash::crash_dump_reporter_init(args, std::nullopt);
        return served ? 0 : 3;
    }
    if (argc < 2) return 2;
    // "halves" as the second argument: the reporter is started, a thread waits for the child's
    // greeting, and only then is the reporter made ready, as the program's start-up does.
    const bool halves = argc > 2 && std::strcmp(argv[2], "halves") == 0;
    auto started = halves
                       ? qv::crash::crash_dump_reporter_start(args, std::filesystem::path(argv[1]))
                       : qv::crash::crash_dump_reporter_init(args, std::filesystem::path(argv[1]));
    if (started && halves) {
        const int socket = qv::crash::crash_dump_reporter_pending_socket();
        if (socket < 0) return 5;
        std::thread([socket] { qv::crash::crash_dump_reporter_await_greeting(socket); }).join();
        started = qv::crash::crash_dump_reporter_ready();
        if (started && qv::crash::crash_dump_reporter_pending_socket() != -1) return 6;
    }
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 4;
    }
    // The secret sits on the heap and on the stack, as a loaded key would.
    auto heap = std::make_unique<unsigned char[]>(32);
    volatile unsigned char stack[32];
    for (int i = 0; i < 32; ++i) {
        heap[i] = 0x5a;
        stack[i] = 0x5a;
    }
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    std::printf("%d %llu\n", static_cast<int>(qv::crash::crash_dump_reporter()->server_pid),
                static_cast<unsigned long long>(core.rlim_cur));
    std::fflush(stdout);
    crash_here(stack);
    return heap[0];
}
