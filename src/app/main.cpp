#include <unistd.h>

#include <climits>
#include <span>
#include <string>

#include "platform/crash/crash_dump.h"
#include "platform/shell/app.h"
#include "src/app/startup.h"

namespace {

// The crash-dump child needs nothing of the desktop libraries this program maps: it hands over
// at once to the small server program installed beside this file, with the same arguments (the
// process, its parent and its socket stay the same). Where that program cannot be started, this
// one serves the dumps itself.
void hand_over_crash_dump_child(int argc, char** argv) {
    if (!qv::crash::is_crash_reporter_server(
            std::span<char* const>(argv, static_cast<std::size_t>(argc))))
        return;
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    std::string server(self, static_cast<std::size_t>(n));
    server.resize(server.rfind('/') + 1);
    server += "quorvellan-polymarket-crash-dump";
    ::execv(server.c_str(), argv);
}

}  // namespace

int main(int argc, char** argv) {
    hand_over_crash_dump_child(argc, argv);
    qv::shell::prepare_web_process_environment();
    return qv::app::app_main(argc, argv);
}
