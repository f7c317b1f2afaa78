/*
 * Sends stream text, pings and notices to one window at a time as events with a JSON payload. The
 * public emitters build the payload and pass it to one internal function, which drops it when
 * there is no host or the window is closing or gone. A batch flush takes text that was escaped
 * while it was gathered, so it only adds the quotes before sending and then empties the batch for
 * reuse.
 */
#include "src/stream/events.h"

#include "platform/shell/events.h"
#include "src/stream/frame_text.h"
#include "src/stream/json_text.h"

namespace qv::stream {

namespace {
void emit(const StreamApp& app, std::string_view label, std::string_view event,
          std::string payload_json) {
    if (!app.host) return;
    // Asked before has_window, so a window that still exists but is on its way out gets nothing.
    if (app.is_closing && app.is_closing(label)) return;
    if (!app.host->has_window(label)) return;
    // A refused name or a window gone meanwhile ends in silence, by design.
    (void)app.host->emit_to(label, scoped_event_name(event, label), std::move(payload_json));
}
}  // namespace

std::string scoped_event_name(std::string_view event, std::string_view label) {
    return shell::per_window_event_name(event, label);
}

std::string stream_data_payload(std::string_view text) {
    std::string payload;
    payload.reserve(text.size() + text.size() / 16 + 64);
    detail::append_json_string(payload, text);
    return payload;
}

void emit_stream_data_view_to_window(const StreamApp& app, std::string_view label,
                                     std::string_view text) {
    // Tested here as well as in emit, so that no text is escaped for a window that cannot receive
    // it.
    if (!app.host || (app.is_closing && app.is_closing(label)) || !app.host->has_window(label))
        return;
    emit(app, label, kStreamDataEvent, stream_data_payload(text));
}

void emit_stream_data_to_window(const StreamApp& app, std::string_view label, std::string text) {
    std::string owned = std::move(text);
    emit_stream_data_view_to_window(app, label, owned);
}

void emit_stream_ping_to_window(const StreamApp& app, std::string_view label,
                                std::uint64_t millis) {
    emit(app, label, kStreamPingEvent, std::to_string(millis));
}

void emit_stream_notice_to_window(const StreamApp& app, std::string_view label,
                                  std::string_view event) {
    emit(app, label, event, "null");
}

void stream_batch_flush(StreamBatch& batch, async::SteadyTime now, const StreamApp& app,
                        std::string_view scope) {
    // Moved even when nothing is waiting, so the due time is not left in the past.
    batch.flush_due = now + StreamBatch::kFlushInterval;
    if (batch.empty()) return;
    // Text for a closing or missing window is dropped: the buffer is emptied below whether or not
    // it was sent.
    if (app.host && !(app.is_closing && app.is_closing(scope)) && app.host->has_window(scope)) {
        std::string payload;
        payload.reserve(batch.escaped.size() + 2);
        payload.push_back('"');
        payload.append(batch.escaped);
        payload.push_back('"');
        emit(app, scope, kStreamDataEvent, std::move(payload));
    }
    // The emitted text is not kept; the buffer is, unless one huge message blew it up.
    batch.raw_size = 0;
    // clear() keeps the capacity, so an oversized buffer has to be swapped for a fresh one to give
    // its memory back.
    if (batch.escaped.capacity() > 4 * StreamBatch::kHighWaterMark) {
        std::string fresh;
        fresh.reserve(StreamBatch::kReserve);
        batch.escaped.swap(fresh);
    } else {
        batch.escaped.clear();
    }
}

}  // namespace qv::stream
