// Rich presence in the Discord desktop client: a detached thread that finds the client's local
// IPC socket, shakes hands and sends the product's activity card every 30 seconds. Every failure
// is silent and retried on the next cycle; nothing else in the program depends on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qv::presence {

// Values registered with the product's Discord application and community.
struct PresenceConfig {
    std::string application_id = "1329485112373706752";
    std::string large_image = "quorvellan_logo";
    std::string large_text = "Quorvellan";
    std::string site_url = "https://quorvellan.com";
    std::string community_url = "https://discord.gg/quorvellan";
};

inline constexpr std::chrono::seconds kPresenceInterval{30};
// A client that accepts the connection but never answers the handshake must not hold the thread.
inline constexpr std::chrono::seconds kHandshakeAnswerLimit{10};
// The client's READY answer is a few kilobytes at most.
inline constexpr std::uint32_t kMaxHandshakeAnswerBytes = 64 * 1024;

enum class Opcode : std::uint32_t { handshake = 0, frame = 1, close = 2 };

// Time as the presence loop sees it. The real one is the steady clock; tests drive a virtual one.
class PresenceClock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    enum class Wait { readable, timed_out, failed };

    virtual ~PresenceClock() = default;
    virtual TimePoint now() = 0;
    // Sleeps until `deadline` has passed; false when `stop` was requested first.
    virtual bool sleep_until(TimePoint deadline, std::stop_token stop) = 0;
    // Waits until `fd` has something to read (data, end of stream or an error) or `deadline`
    // has passed.
    virtual Wait wait_readable(int fd, TimePoint deadline) = 0;
};

PresenceClock& real_presence_clock();

// Everything the loop takes from the process, so tests can supply their own. Start from
// real_presence_env(); every function must be set.
struct PresenceEnv {
    PresenceConfig config;
    PresenceClock* clock = &real_presence_clock();
    // The raw bytes of an environment variable, nullopt when unset.
    std::function<std::optional<std::string>(const char* name)> get_env;
    std::function<Status(std::span<std::uint8_t>)> fill_random;
    // Connects a local stream socket to `path`; the descriptor, or -1.
    std::function<int(const std::string& path)> connect;
    std::int64_t pid = 0;
};

// The process's own environment, random source, socket connect and process id.
PresenceEnv real_presence_env();

// The presence connection: empty, or an open, ready socket.
struct PresenceConnection {
    std::mutex mutex;
    int fd = -1;
    ~PresenceConnection();
};

// Connects a close-on-exec local stream socket to `path`; -1 on any failure, including a path
// too long for a socket address or one holding a NUL character.
int connect_local_socket(const std::string& path);

// The folder searched for the client's socket: the first of XDG_RUNTIME_DIR, TMPDIR, TMP and TEMP
// that is set to valid UTF-8 (an empty value counts), else empty.
std::string presence_socket_dir(const PresenceEnv& env);

// `dir`, then `place`, then "discord-ipc-<index>", with one "/" after a non-empty dir.
std::string presence_socket_path(std::string_view dir, std::string_view place, int index);

// The four places under the folder, in search order.
inline constexpr std::string_view kSocketPlaces[] = {"", "app/com.discordapp.Discord/",
                                                     "snap.discord-canary/", "snap.discord/"};

// A random version-4 UUID in lower-case hex with hyphens.
Result<std::string> presence_nonce(const PresenceEnv& env);

// The SET_ACTIVITY command's JSON text with `nonce`.
std::string activity_command(const PresenceConfig& config, std::int64_t pid,
                             std::string_view nonce);

// The 8-byte little-endian header followed by the payload.
std::string encode_frame(Opcode opcode, std::string_view payload);

// One cycle under the connection's lock: connect, shake hands and send when empty; send again
// when open; close on failure.
void run_presence_cycle(PresenceEnv& env, PresenceConnection& conn);

// Cycles every 30 seconds until `stop` is requested.
void run_presence(PresenceEnv& env, PresenceConnection& conn, std::stop_token stop);

// The thread body the setup hook starts and detaches. Never returns.
[[noreturn]] void discord_presence_thread();

}  // namespace qv::presence
