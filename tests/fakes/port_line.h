// The fakes of outside peers run as child processes that print "PORT <n>" on their first line
// once they listen. This reads that line from the child's output pipe, waiting a bounded time.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace qv::fakes {

// The port the child announced, or nothing when it closed the pipe, wrote something else or
// stayed silent for `timeout_ms`. Leaves the descriptor open.
inline std::optional<std::uint16_t> read_port_line(int fd, int timeout_ms = 30000) {
    std::string line;
    char ch = 0;
    pollfd p{fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, timeout_ms) == 1) {
        if (::read(fd, &ch, 1) != 1) break;
        line.push_back(ch);
    }
    if (line.rfind("PORT ", 0) != 0) return std::nullopt;
    int port = std::atoi(line.c_str() + 5);
    if (port <= 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

}  // namespace qv::fakes
