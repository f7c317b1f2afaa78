// The per-window stream events. A stream scope is a window label; everything a stream task tells
// a page goes to that one window under "event//label", and never to a window that is closing or
// gone. Emitters report nothing to their callers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/async/async.h"
#include "platform/shell/host.h"

namespace qv::stream {

struct StreamBatch;

// What the stream tasks need of the application: the window host, and the closing-windows test
// owned by the window lifecycle (empty: nothing is closing).
struct StreamApp {
    shell::WindowHost* host = nullptr;
    std::function<bool(std::string_view label)> is_closing;
    // Takes a label out of the closing-windows set (a subscription that names ids).
    std::function<void(std::string_view label)> forget_closing;

    bool closing(std::string_view label) const { return is_closing && is_closing(label); }
};

inline constexpr std::string_view kStreamDataEvent = "stream-data";
inline constexpr std::string_view kStreamPingEvent = "stream-ping";
inline constexpr std::string_view kIsConnectedEvent = "is-connected";
inline constexpr std::string_view kStreamReconnectingEvent = "stream-reconnecting";

std::string scoped_event_name(std::string_view event, std::string_view label);

void emit_stream_data_to_window(const StreamApp& app, std::string_view label, std::string text);
// The same for text the caller keeps (the batch reuses its buffer after a flush).
void emit_stream_data_view_to_window(const StreamApp& app, std::string_view label,
                                     std::string_view text);
// The event payload of a stream-data text: one JSON string literal.
std::string stream_data_payload(std::string_view text);
void emit_stream_ping_to_window(const StreamApp& app, std::string_view label, std::uint64_t millis);
void emit_stream_notice_to_window(const StreamApp& app, std::string_view label,
                                  std::string_view event);

// Moves the due time to now + 16 ms, then sends any waiting text as one "stream-data" event.
void stream_batch_flush(StreamBatch& batch, async::SteadyTime now, const StreamApp& app,
                        std::string_view scope);

}  // namespace qv::stream
