// The channel task: one venue channel (market or user) of one stream scope. It connects,
// subscribes, keeps the connection alive with a text heartbeat, watches for a dead or silent
// feed, turns every frame into "stream-data" for its window and reconnects with a growing wait,
// until it is told to close.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/async.h"
#include "src/stream/connection.h"
#include "src/stream/events.h"
#include "src/stream/frame_text.h"
#include "src/stream/stream_types.h"

namespace qv::stream {

inline constexpr std::chrono::seconds kHeartbeatInterval{10};
inline constexpr std::uint32_t kMaxUnansweredHeartbeats = 2;
inline constexpr std::chrono::seconds kFirstReconnectWait{1};
inline constexpr std::chrono::seconds kMaxReconnectWait{30};
inline constexpr std::chrono::seconds kSilenceLimit{60};
inline constexpr std::chrono::seconds kMaxSilenceLimit{240};
inline constexpr std::uint32_t kActiveIntervalsForReset = 3;
inline constexpr std::chrono::seconds kIdleTimer{60};
// Operation texts kept while no connection can take them.
inline constexpr std::size_t kMaxPendingOperations = 256;

// What a channel task runs against; tests swap the clock and the connector.
struct ChannelEnv {
    StreamApp app;
    async::Clock* clock = &async::real_clock();
    // Empty: connect_stream_socket on `clock`.
    std::function<async::Task<Result<ConnectedStream>>(std::string url)> connect;
    DiagSink diag;
};

async::Task<void> run_stream(ChannelEnv env, std::string scope, std::string channel,
                             std::string url, std::shared_ptr<SubscribePayloadHolder> payload,
                             async::Receiver<StreamControl> control);

// The heartbeat and silent-feed rules of one task, kept apart from its I/O so their timelines
// can be checked directly.
class HeartbeatRules {
  public:
    HeartbeatRules(bool market, async::SteadyTime task_start)
        : market_(market), last_data_(task_start) {}

    void connection_started(async::SteadyTime now);
    // An operation text was taken up.
    void operation_taken(async::SteadyTime now);
    // Anything at all came from the peer.
    void heard_from_peer() { unanswered_ = 0; }
    // A "PONG": the round trip in whole milliseconds when a heartbeat was outstanding.
    std::optional<std::uint64_t> pong(async::SteadyTime now);
    void data(bool market_event, bool incremental_event, async::SteadyTime now);

    struct Tick {
        enum class Kind { NotDue, NoAnswer, SilentFeed, SendPing } kind = Kind::NotDue;
        std::uint32_t unanswered = 0;  // NoAnswer
        std::string reason;            // SilentFeed
    };
    Tick tick(async::SteadyTime now);
    void ping_sent(async::SteadyTime now);

    async::SteadyTime next_heartbeat() const { return next_heartbeat_; }
    std::chrono::seconds silence_limit() const { return silence_limit_; }
    std::uint32_t unanswered() const { return unanswered_; }

  private:
    bool market_;
    std::chrono::seconds silence_limit_ = kSilenceLimit;
    async::SteadyTime last_data_;
    std::uint32_t active_intervals_ = 0;
    bool data_seen_ = false;
    std::uint32_t unanswered_ = 0;
    std::optional<async::SteadyTime> last_ping_;
    async::SteadyTime next_heartbeat_{};
};

}  // namespace qv::stream
