// The "stream-data" text: every venue message cut into frames, each frame one compact JSON value
// tagged with its origin, keys in byte order at every level, followed by "\r\n"; and the
// market-channel batch that gathers that text into at most one window event per 16 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/async/async.h"

namespace qv::stream {

struct FrameText {
    std::string text;
    bool market_event = false;       // some frame carried a book or incremental market event
    bool incremental_event = false;  // some frame carried an incremental market event
};

struct MarketEventFlags {
    bool market_event = false;
    bool incremental_event = false;
};

// `received` must be valid UTF-8 (the connection checks text messages, the task checks binary
// ones). Never fails: text that is not JSON travels as the "payload" of one wrapper frame.
FrameText stream_frame_text(std::string_view received, std::string_view channel);

// The same text appended to `out`; the hot path of the market batch, free of extra copies.
MarketEventFlags stream_frame_text_append(std::string& out, std::string_view received,
                                          std::string_view channel);

// A received text whose buffer has this many readable bytes after its end is parsed in place.
inline constexpr std::size_t kParsePadding = 64;

// Nesting of arrays and objects deeper than this makes a text "not JSON".
inline constexpr int kMaxFrameDepth = 128;

// The market-channel batch of one connection. Its text is kept in the form the event carries
// (the body of one JSON string), so a flush needs no second pass; `raw_size` counts the bytes of
// the text itself, which the 64 KiB mark is about.
struct StreamBatch {
    static constexpr std::size_t kReserve = 8192;
    static constexpr std::uint64_t kHighWaterMark = 65536;
    static constexpr std::chrono::milliseconds kFlushInterval{16};

    explicit StreamBatch(async::SteadyTime created) : flush_due(created + kFlushInterval) {
        escaped.reserve(kReserve);
    }
    bool empty() const { return raw_size == 0; }

    std::string escaped;
    std::size_t raw_size = 0;
    async::SteadyTime flush_due;
};

// Whether a frame of stream-data text is one a window that shows no books still takes: a trade,
// an order snapshot, a user-channel frame, or a closed-connection or error notice. The same tests
// on the same text as the page's own reader makes.
bool is_essential_frame(std::string_view frame);

// Appends stream-data text and answers whether the high-water mark has been reached.
bool stream_batch_append(StreamBatch& batch, std::string_view text);
// `stream_frame_text` of a received message straight into the batch; `high_water` tells whether
// the mark has been reached.
// `padded`: kParsePadding readable bytes follow the text (it is then parsed without a copy).
MarketEventFlags stream_batch_append_message(StreamBatch& batch, std::string_view received,
                                             std::string_view channel, bool* high_water,
                                             bool padded = false);
// The same, keeping only the essential frames of the message (the flags tell of all of them).
MarketEventFlags stream_batch_append_essential(StreamBatch& batch, std::string_view received,
                                               std::string_view channel, bool* high_water);

}  // namespace qv::stream
