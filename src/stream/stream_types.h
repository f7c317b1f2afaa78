// The records a channel task shares with the rest of the stream core: its control queue item,
// its subscribe-message holder and its channel's diagnostics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/stream/secret_text.h"

namespace qv::stream {

// One item of a channel task's control queue: an operation text to send, or the order to close.
struct StreamControl {
    enum class Kind { Text, Close };
    Kind kind = Kind::Text;
    std::string text;

    static StreamControl operation(std::string t) { return {Kind::Text, std::move(t)}; }
    static StreamControl close() { return {Kind::Close, {}}; }
};

// The channel's full subscribe message, shared by the registry entry and the running task; the
// task reads it after every connect, so a reconnect subscribes to the current set.
// The user channel's message carries the venue credentials, so the text is wiped when replaced
// and when the holder goes.
struct SubscribePayloadHolder {
    explicit SubscribePayloadHolder(std::string t) : text(std::move(t)) {}
    ~SubscribePayloadHolder() { wipe_string(text); }
    SubscribePayloadHolder(const SubscribePayloadHolder&) = delete;
    SubscribePayloadHolder& operator=(const SubscribePayloadHolder&) = delete;
    std::string read() const {
        std::lock_guard lock(mu);
        return text;
    }
    mutable std::mutex mu;
    std::string text;
    // Market channel: only the frames a window that shows no books takes (trades, order and
    // error frames) go to the window; the scope's subscription sets it, the task reads it per
    // message.
    std::atomic<bool> essential_frames_only{false};
};

// Replaces the holder's text; with no holder the text is dropped.
inline void set_subscribe_payload(const std::shared_ptr<SubscribePayloadHolder>& holder,
                                  std::string text) {
    if (!holder) return;
    std::lock_guard lock(holder->mu);
    wipe_string(holder->text);
    holder->text = std::move(text);
}

struct StreamDiagnostics {
    std::uint64_t connect_attempts = 0;
    std::uint64_t connect_success = 0;
    std::uint64_t subscribe_send_ok = 0;
    std::uint64_t subscribe_send_err = 0;
    std::uint64_t frames_received = 0;
    std::optional<std::uint64_t> last_frame_at_unix_ms;
    std::optional<std::string> last_frame_preview;
    std::optional<std::string> last_error;
    std::optional<std::string> last_close_reason;
    std::optional<std::string> last_subscribe_payload_redacted;
};

using DiagUpdate = std::function<void(StreamDiagnostics&)>;
// Applies an update to the diagnostics of (scope, channel) when the scope still has an entry;
// skipped otherwise, so a task winding down never recreates a stopped scope.
using DiagSink = std::function<void(const std::string& scope, const std::string& channel,
                                    const DiagUpdate& update)>;

}  // namespace qv::stream
