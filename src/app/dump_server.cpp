// The crash-dump server on its own. The program's crash-dump child hands over to this small
// program at once (see main.cpp), so the process that waits beside the program for a crash maps
// none of the desktop libraries. It serves the one parent that started the child and ends with
// that parent.
#include <cstdio>
#include <span>

#include "platform/crash/crash_dump.h"

int main(int argc, char** argv) {
    std::span<char* const> args(argv, static_cast<std::size_t>(argc));
    if (!qv::crash::is_crash_reporter_server(args)) {
        std::fprintf(stderr, "this program is started by quorvellan-polymarket only\n");
        return 2;
    }
    // A server that cannot run says why, and the child still ends as a served one does.
    if (auto served = qv::crash::crash_dump_reporter_init(args, std::nullopt); !served) {
        std::fprintf(stderr, "[WARN] native crash reporter unavailable: %s\n",
                     served.error().c_str());
    }
    return 0;
}
