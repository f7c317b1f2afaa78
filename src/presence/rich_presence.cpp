/*
 * Keeps an activity card shown by talking to the Discord client over a local stream socket. The
 * thread body calls run_presence, which alternates one cycle with one sleep. A cycle without a
 * connection searches the socket paths, shakes hands and sends the card, and stores the descriptor
 * only once all of that has worked. Later cycles send on the stored descriptor and drop it on
 * failure, so the following cycle starts the search again. Environment, randomness, connecting and
 * time come through PresenceEnv, while frames are sent and received directly on the descriptor.
 */
#include "src/presence/rich_presence.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/base/random.h"

namespace qv::presence {
namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        // Only the second byte's range ever narrows: after E0 or F0 to shut out overlong forms,
        // after ED for surrogates, after F4 for values above U+10FFFF. For example, E0 80 80 fails
        // because 80 is below A0. Lead bytes C0 and C1 could only begin overlong forms and fall
        // through to the final refusal.
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // The remaining size includes the lead byte, so it must exceed `extra`. E2 82 at the end
        // leaves 2 with extra = 2 and is refused before s[i + k] can run past the end.
        if (s.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
        }
        i += extra + 1;
    }
    return true;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may accept only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns a closed peer into an error return; otherwise SIGPIPE could end the process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The header goes out first, then the payload, as the client reads them.
bool send_frame(int fd, Opcode opcode, std::string_view payload) {
    const std::string frame = encode_frame(opcode, payload);
    // A failed header stops the payload from being sent. An empty payload leaves an empty second
    // part, which counts as written.
    return write_all(fd, std::string_view(frame).substr(0, 8)) &&
           write_all(fd, std::string_view(frame).substr(8));
}

// Reads exactly `out.size()` bytes before `deadline`.
bool read_exact(PresenceClock& clock, int fd, std::span<char> out,
                PresenceClock::TimePoint deadline) {
    std::size_t got = 0;
    while (got < out.size()) {
        if (clock.wait_readable(fd, deadline) != PresenceClock::Wait::readable) return false;
        // Readiness can prove false by the time of the read, so the call must not block; EAGAIN
        // goes back to waiting under the same deadline. A return of 0 means the peer closed before
        // all bytes came.
        const ssize_t n = ::recv(fd, out.data() + got, out.size() - got, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Works from the highest byte down: 2A 01 00 00 becomes 0x12A, or 298. The cast stops bytes from
// 0x80 up from being sign-extended.
std::uint32_t read_le32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// The answer is one frame whose payload must be a single JSON value; its opcode is not examined.
bool read_handshake_answer(PresenceClock& clock, int fd) {
    // One deadline covers header and payload together, so an answer that trickles in cannot extend
    // it.
    const auto deadline = clock.now() + kHandshakeAnswerLimit;
    std::array<char, 8> header{};
    if (!read_exact(clock, fd, header, deadline)) return false;
    const std::uint32_t length = read_le32(header.data() + 4);
    // Checked before the allocation, since the peer chooses this length and could name almost 4
    // GiB.
    if (length > kMaxHandshakeAnswerBytes) return false;
    std::string payload(length, '\0');
    if (!read_exact(clock, fd, payload, deadline)) return false;
    if (!valid_utf8(payload)) return false;
    // The JSON reader skips a byte-order mark, which is not one of the allowed surrounding blanks.
    if (payload.starts_with("\xEF\xBB\xBF")) return false;
    return Json::accept(payload);
}

bool send_presence(PresenceEnv& env, int fd) {
    // Each send gets a fresh nonce. If no random bytes are available the send counts as failed,
    // and the caller closes the connection.
    auto nonce = presence_nonce(env);
    if (!nonce) return false;
    return send_frame(fd, Opcode::frame, activity_command(env.config, env.pid, *nonce));
}

void close_socket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

int find_and_connect(PresenceEnv& env) {
    // The index is the outer loop: all four places are tried with 0 before any with 1, up to 40
    // attempts. The first socket that accepts is taken; if its handshake then fails, the rest are
    // not tried in that cycle.
    for (int index = 0; index <= 9; ++index) {
        for (std::string_view place : kSocketPlaces) {
            const int fd =
                env.connect(presence_socket_path(presence_socket_dir(env), place, index));
            if (fd >= 0) return fd;
        }
    }
    return -1;
}

class RealClock final : public PresenceClock {
  public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }

    bool sleep_until(TimePoint deadline, std::stop_token stop) override {
        // Local objects are enough because nobody notifies them; only the deadline or the stop
        // token ends the wait.
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        // Waking early for any reason just goes back to sleep for the rest.
        while (!stop.stop_requested() && now() < deadline) {
            cv.wait_until(lock, stop, deadline, [] { return false; });
        }
        // A stop request wins even if the deadline has passed as well.
        return !stop.stop_requested();
    }

    Wait wait_readable(int fd, TimePoint deadline) override {
        for (;;) {
            // Rounding up turns 0.4 ms into 1 ms; rounding down would give 0 and report a time-out
            // too early. A wait longer than poll's int can hold is cut to INT_MAX and continued on
            // the next pass.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
            if (left.count() <= 0) return Wait::timed_out;
            pollfd p{fd, POLLIN, 0};
            const int r =
                ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (r > 0) return Wait::readable;
            if (r < 0 && errno != EINTR) return Wait::failed;
        }
    }
};

}  // namespace

// Never destroyed: the detached thread may still be sleeping on it while the process exits.
PresenceClock& real_presence_clock() {
    static PresenceClock* clock = new RealClock;
    return *clock;
}

PresenceEnv real_presence_env() {
    PresenceEnv env;
    env.get_env = [](const char* name) -> std::optional<std::string> {
        // The value is copied at once, since a later change to the environment may invalidate the
        // pointer.
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
    env.fill_random = [](std::span<std::uint8_t> out) { return fill_random(out); };
    env.connect = connect_local_socket;
    env.pid = static_cast<std::int64_t>(::getpid());
    return env;
}

PresenceConnection::~PresenceConnection() {
    if (fd >= 0) ::close(fd);
}

int connect_local_socket(const std::string& path) {
    sockaddr_un addr{};
    // One byte must remain for the terminating NUL, which the zeroed address supplies. Where
    // sun_path has 108 bytes, as on Linux, the longest accepted path has 107.
    if (path.find('\0') != std::string::npos || path.size() >= sizeof(addr.sun_path)) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    // An interrupted connect goes on in the background; that attempt simply counts as failed.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string presence_socket_dir(const PresenceEnv& env) {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        auto value = env.get_env(name);
        if (value && valid_utf8(*value)) return std::move(*value);
    }
    return {};
}

std::string presence_socket_path(std::string_view dir, std::string_view place, int index) {
    std::string path(dir);
    // An empty dir gets no slash, which would turn a relative path into one under the root.
    // "/run/user/1000", "snap.discord/" and 3 give "/run/user/1000/snap.discord/discord-ipc-3".
    if (!path.empty() && !path.ends_with('/')) path += '/';
    path += place;
    path += "discord-ipc-";
    path += std::to_string(index);
    return path;
}

Result<std::string> presence_nonce(const PresenceEnv& env) {
    std::array<std::uint8_t, 16> b{};
    if (auto st = env.fill_random(b); !st) return make_error(st.error());
    // Sets the UUID's version in byte 6 and its variant in byte 8, keeping the other random bits:
    // E7 becomes 47 in the first and A7 in the second.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
        // hyphens, the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

std::string activity_command(const PresenceConfig& config, std::int64_t pid,
                             std::string_view nonce) {
    const Json activity = {
        {"assets", {{"large_image", config.large_image}, {"large_text", config.large_text}}},
        {"buttons", Json::array({{{"label", "Visit Quorvellan"}, {"url", config.site_url}},
                                 {{"label", "Visit Discord"}, {"url", config.community_url}}})},
        {"type", 3},
    };
    const Json command = {
        {"cmd", "SET_ACTIVITY"},
        {"args", {{"pid", pid}, {"activity", activity}}},
        {"nonce", nonce},
    };
    return command.dump();
}

std::string encode_frame(Opcode opcode, std::string_view payload) {
    std::string out(8 + payload.size(), '\0');
    const auto put = [&](std::size_t at, std::uint32_t v) {
        // Shifting writes the low byte first whatever the machine's byte order: a length of 298
        // becomes 2A 01 00 00, which read_le32 reverses.
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(0, static_cast<std::uint32_t>(opcode));
    put(4, static_cast<std::uint32_t>(payload.size()));
    std::memcpy(out.data() + 8, payload.data(), payload.size());
    return out;
}

void run_presence_cycle(PresenceEnv& env, PresenceConnection& conn) {
    // Held through the search and the handshake too, so another user of the connection may wait as
    // long as the answer limit or more.
    std::lock_guard lock(conn.mutex);
    if (conn.fd < 0) {
        const int fd = find_and_connect(env);
        if (fd < 0) return;
        const Json handshake = {{"v", 1}, {"client_id", env.config.application_id}};
        if (!send_frame(fd, Opcode::handshake, handshake.dump()) ||
            !read_handshake_answer(*env.clock, fd) || !send_presence(env, fd)) {
            close_socket(fd);
            return;
        }
        // Stored only after all three steps, so a descriptor of 0 or more always means a finished
        // handshake.
        conn.fd = fd;
        return;
    }
    if (!send_presence(env, conn.fd)) {
        // The client may still be reading; a failed close frame changes nothing.
        (void)send_frame(conn.fd, Opcode::close, "{}");
        close_socket(conn.fd);
        // Must follow the close: a stale number could later belong to another file, and the
        // destructor would close it again.
        conn.fd = -1;
    }
}

void run_presence(PresenceEnv& env, PresenceConnection& conn, std::stop_token stop) {
    while (!stop.stop_requested()) {
        run_presence_cycle(env, conn);
        // Counted from the end of the cycle, so a slow handshake delays the next one instead of
        // making cycles bunch up.
        if (!env.clock->sleep_until(env.clock->now() + kPresenceInterval, stop)) return;
    }
}

void discord_presence_thread() {
    // Created on first use and never destroyed; the process's exit closes the socket.
    static PresenceConnection* connection = new PresenceConnection;
    PresenceEnv env = real_presence_env();
    // Nothing requests a stop on this source, so run_presence keeps looping; the outer loop makes
    // sure the function cannot return.
    std::stop_source never;
    for (;;) run_presence(env, *connection, never.get_token());
}

}  // namespace qv::presence
