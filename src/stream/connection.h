// One WebSocket connection to a venue stream channel: URL parse, name resolution, the staggered
// TCP race, TLS with the built-in roots, the RFC 6455 handshake, all within 30 s; then framing
// with the message and frame size limits. Asio stays inside connection.cpp.
#pragma once

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/async.h"
#include "platform/base/result.h"

namespace qv::stream {

inline constexpr std::chrono::seconds STREAM_CONNECT_DEADLINE{30};
inline constexpr std::chrono::milliseconds ADDRESS_ATTEMPT_DELAY{250};
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
inline constexpr std::size_t kMaxFrameBytes = 16u << 20;

// What the connection's reader hands to the channel task, in order of arrival. Error and
// PeerClose are the last item of a connection.
struct Incoming {
    enum class Kind { Text, Binary, Ping, Pong, PeerClose, Error, End };
    Kind kind = Kind::Text;
    // Text/Binary/Ping/Pong: the payload. PeerClose: the rendering of the close frame, or "None".
    // Error: the error text.
    std::string data;
};

class StreamConnection {
  public:
    virtual ~StreamConnection() = default;
    virtual async::Receiver<Incoming>& incoming() = 0;
    virtual async::Task<Status> send_text(std::string text) = 0;
    virtual async::Task<Status> send_pong(std::string data) = 0;
};

struct HandshakeAnswer {
    std::string status_line;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ConnectedStream {
    std::unique_ptr<StreamConnection> connection;
    HandshakeAnswer answer;
};

// Opens the connection, or fails with the error texts of the connection's table ("IO error: ...",
// "HTTP error: ...", "URL error: ..."). Abandoning it (cancelling the awaiting task) closes
// every attempt. The clock times the 250 ms stagger and the 30 s deadline.
async::Task<Result<ConnectedStream>> connect_stream_socket(
    std::string url, async::Clock& clock = async::real_clock());

// ---- the pieces, exposed for their tests

struct StreamUrl {
    std::string scheme;  // "ws" or "wss"
    std::string host;    // brackets of an IPv6 literal removed
    std::uint16_t port = 0;
    std::string host_header;  // authority without user information
    std::string target;       // path and query, "/" when empty
};
Result<StreamUrl> parse_stream_url(std::string_view url);

// The request that opens the connection: request line and exactly five headers.
std::string handshake_request(const StreamUrl& url, std::string_view key_base64);
// base64(SHA-1(key + RFC 6455 GUID)).
std::string websocket_accept(std::string_view key_base64);

struct SocketAddress {
    bool v6 = false;
    std::string ip;  // numeric form
    std::uint16_t port = 0;
    std::uint32_t flow = 0;
    std::uint32_t scope = 0;
    bool operator==(const SocketAddress&) const = default;
};

// Duplicates dropped (first appearance kept), then the first family (IPv4 when preferred and
// present, else the first address's) interleaved with the other.
std::vector<SocketAddress> order_stream_addresses(std::vector<SocketAddress> addrs,
                                                  bool prefer_ipv4);

// The staggered race: attempt 0 at once, the next one `delay` after the latest start or at once
// when an attempt fails; the first success wins and the others are cancelled (each attempt owns
// what it made, so a loser closes its own socket). Fails with the error of the last failure to
// arrive. `count` must not be 0.
template <class T>
async::Task<Result<T>> race_attempts(std::size_t count,
                                     std::function<async::Task<Result<T>>(std::size_t)> attempt,
                                     async::Clock& clock,
                                     async::Duration delay = ADDRESS_ATTEMPT_DELAY) {
    struct Event {
        std::size_t index = 0;
        bool tick = false;
        std::optional<Result<T>> result;
    };
    auto [tx, rx] = async::make_channel<Event>();
    auto ex = co_await boost::asio::this_coro::executor;
    std::vector<async::TaskHandle> tasks;
    struct CancelAll {
        std::vector<async::TaskHandle>& t;
        ~CancelAll() {
            for (auto& h : t) h.cancel();
        }
    } guard{tasks};
    std::size_t next = 0, running = 0;
    auto start_next = [&] {
        std::size_t i = next++;
        ++running;
        tasks.push_back(
            async::spawn(ex,
                         [](std::function<async::Task<Result<T>>(std::size_t)> fn, std::size_t i,
                            async::Sender<Event> out) -> async::Task<void> {
                             auto r = co_await fn(i);
                             out.send(Event{i, false, std::move(r)});
                         }(attempt, i, tx)));
        if (next < count) {
            // A tick names the attempt it would start; a stale tick is ignored.
            tasks.push_back(async::spawn(ex,
                                         [](async::Clock& c, async::Duration d, std::size_t gen,
                                            async::Sender<Event> out) -> async::Task<void> {
                                             co_await c.sleep_for(d);
                                             out.send(Event{gen, true, std::nullopt});
                                         }(clock, delay, next, tx)));
        }
    };
    start_next();
    std::optional<Error> last;
    for (;;) {
        auto ev = co_await rx.recv();
        if (!ev) co_return make_error("IO error: connect attempts ended");
        if (ev->tick) {
            if (ev->index == next && next < count) start_next();
            continue;
        }
        --running;
        if (ev->result->ok()) co_return std::move(*ev->result);
        last = std::move(*ev->result).take_error();
        if (next < count) {
            start_next();
        } else if (running == 0) {
            co_return std::move(*last);
        }
    }
}

// Set once a failed connect had reached an IPv6 peer; never cleared.
bool stream_prefer_ipv4();

#ifdef QV_TEST_BUILD
namespace testing {
// PEM roots trusted besides the built-in ones.
void set_extra_trust_roots(std::string pem);
// Answers name lookups in place of the system resolver (empty function: the system again).
void set_resolver_override(
    std::function<Result<std::vector<SocketAddress>>(const std::string& host, std::uint16_t port)>
        fn);
void reset_prefer_ipv4();
}  // namespace testing
#endif

std::size_t builtin_root_count();
// The built-in roots as PEM text, one certificate after another.
std::string_view builtin_roots_pem();

}  // namespace qv::stream
