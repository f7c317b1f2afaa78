#include "src/stream/events.h"

#include "platform/shell/events.h"
#include "src/stream/frame_text.h"
#include "src/stream/json_text.h"

namespace qv::stream {

namespace {
void emit(const StreamApp& app, std::string_view label, std::string_view event,
          std::string payload_json) {
    if (!app.host) return;
    if (app.is_closing && app.is_closing(label)) return;
    if (!app.host->has_window(label)) return;
    // A refused name or a window gone meanwhile ends in silence, by design.
    (void)app.host->emit_to(label, scoped_event_name(event, label), std::move(payload_json));
}
}  // namespace

std::string scoped_event_name(std::string_view event, std::string_view label) {
    return shell::per_window_event_name(event, label);
}

void emit_stream_data_to_window(const StreamApp& app, std::string_view label, std::string text) {
    std::string payload;
    payload.reserve(text.size() + text.size() / 8 + 16);
    detail::append_json_string(payload, text);
    std::string().swap(text);
    emit(app, label, kStreamDataEvent, std::move(payload));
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
    batch.flush_due = now + StreamBatch::kFlushInterval;
    if (batch.text.empty()) return;
    std::string text;
    text.swap(batch.text);
    emit_stream_data_to_window(app, scope, std::move(text));
}

}  // namespace qv::stream
