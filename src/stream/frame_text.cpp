/*
 * Turns one received message into stream frames: compact JSON objects with sorted keys, tagged
 * with channel and stream name, each ended by "\r\n". simdjson reads the message and a writer
 * walks the result into a sink, which produces either plain text or text already escaped for the
 * event payload. Messages simdjson refuses over a number go through nlohmann instead, and what
 * cannot be read or nests too deeply is wrapped whole as a string. The parser and the member lists
 * are per-thread scratch, so results of one parse must be used up before the next on that thread.
 * The helpers in detail define the JSON spelling both readers share.
 */
#include "src/stream/frame_text.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "src/stream/json_text.h"

namespace qv::stream {

namespace detail {

namespace {
// 0: copy as is; otherwise the character after the backslash ('u' for \u00XX).
constexpr std::array<char, 256> make_escape_table() {
    std::array<char, 256> t{};
    // Every control character starts as 'u'; the assignments below then give five of them their
    // short form, so they must come after this loop.
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}
constexpr auto kEscape = make_escape_table();
}  // namespace

namespace {
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether any byte of the word is a control character, '"' or '\\'.
inline bool word_needs_escape(std::uint64_t w) {
    // Subtracting one sets the high bit of a zero byte, and ~v discards bytes that had it already.
    // A borrow can mark a byte above a real hit wrongly, which does no harm since only "any hit at
    // all" is asked.
    auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    // The same trick with 0x20: a newline, 0x0a, becomes 0xea and is flagged, while UTF-8 bytes
    // from 0x80 up are masked out by ~w.
    std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
    // XOR with a repeated character turns exactly the bytes equal to it into zero, which has_zero
    // then finds.
    return (below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

// Bytes the escapes add to `s`.
std::size_t escape_growth(const char* p, std::size_t n) {
    std::size_t extra = 0, i = 0;
    while (i < n) {
        // Eight clean bytes are skipped at once. A word with a hit, or a tail shorter than eight,
        // advances by one byte through the table and tries again.
        if (i + 8 <= n) {
            std::uint64_t w;
            // Copied rather than read through a cast pointer, because p + i need not be aligned.
            std::memcpy(&w, p + i, 8);
            if (!word_needs_escape(w)) {
                i += 8;
                continue;
            }
        }
        char e = kEscape[static_cast<unsigned char>(p[i])];
        extra += e == 0 ? 0 : e == 'u' ? 5 : 1;
        ++i;
    }
    return extra;
}
}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    out.push_back('"');
    append_json_string_body(out, s);
    out.push_back('"');
}

bool needs_json_escape(std::string_view s) { return escape_growth(s.data(), s.size()) != 0; }

// Measures first, grows `out` once, then writes in place: a"b has three bytes and one of growth,
// so four are added. The size from escape_growth must match what the loop writes. `s` must not
// point into `out`, whose buffer the resize can move.
void append_json_string_body(std::string& out, std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    const std::size_t extra = escape_growth(p, n);
    const std::size_t at = out.size();
    out.resize(at + n + extra);
    char* o = out.data() + at;
    if (extra == 0) {
        std::memcpy(o, p, n);
        o += n;
    } else {
        static constexpr char kHex[] = "0123456789abcdef";
        // Start of the stretch not yet copied; clean bytes are moved in one piece when the next
        // escape or the end is reached.
        std::size_t run = 0;
        for (std::size_t i = 0; i < n; ++i) {
            char e = kEscape[static_cast<unsigned char>(p[i])];
            if (e == 0) continue;
            std::memcpy(o, p + run, i - run);
            o += i - run;
            *o++ = '\\';
            *o++ = e;
            if (e == 'u') {
                unsigned char c = static_cast<unsigned char>(p[i]);
                *o++ = '0';
                *o++ = '0';
                *o++ = kHex[c >> 4];
                *o++ = kHex[c & 15];
            }
            run = i + 1;
        }
        std::memcpy(o, p + run, n - run);
    }
}

void append_int(std::string& out, std::int64_t v) {
    // The longest 64-bit values take 20 characters, sign included. to_chars writes no terminator,
    // so r.ptr marks the end.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_uint(std::string& out, std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        // JSON has no form for these; the readers never produce them.
        out.append("null");
        return;
    }
    char buf[40];
    // Without a format or precision, to_chars gives the shortest text that reads back as the same
    // double.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out.append(s);
    // Keeps a double recognisable as one: 5.0 is printed as "5" and becomes "5.0", while "1e+30"
    // already shows it and stays.
    if (s.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

void append_sorted_json(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            // nlohmann's object map is ordered by std::less<std::string>, which is byte order.
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                append_json_string(out, it.key());
                out.push_back(':');
                append_sorted_json(out, it.value());
            }
            out.push_back('}');
            break;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                append_sorted_json(out, e);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::string:
            append_json_string(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            out.append(v.get<bool>() ? "true" : "false");
            break;
        case Json::value_t::number_integer:
            append_int(out, v.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            append_uint(out, v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            append_double(out, v.get<double>());
            break;
        // Besides null itself, this takes the kinds that have no JSON text, binary and discarded
        // values.
        default:
            out.append("null");
            break;
    }
}

std::string sorted_json(const Json& v) {
    std::string out;
    append_sorted_json(out, v);
    return out;
}

bool is_valid_utf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

}  // namespace detail

namespace {

using detail::append_json_string;
constexpr std::string_view kStreamName = "polymarket";

// simdjson's own depth accounting differs by one between arrays and objects; it only has to stop
// absurd inputs, the exact rule is counted while writing.
constexpr std::size_t kParserDepth = 2 * kMaxFrameDepth;

// Thrown from any level of the writer's recursion and caught in append_frames, which takes back
// what was written so far.
struct DepthExceeded {};

struct Member {
    // Key and value refer to the parser's document, so a Member is valid only until the next parse
    // on this thread.
    std::string_view key;
    simdjson::dom::element value;
    // Points at a view owned by the caller, which must outlive the write; when it is set, `value`
    // is empty and must not be read.
    const std::string_view* literal = nullptr;  // a tag member: written as a JSON string
};

bool key_less(const Member& a, const Member& b) { return a.key < b.key; }

// Sorts members by key bytes and keeps the last of repeated keys, as a JSON reader that lets a
// later member replace an earlier one would.
void sort_members(std::vector<Member>& m) {
    bool sorted = true;
    for (std::size_t i = 1; i < m.size(); ++i) {
        // Strictly ascending is required, so two equal neighbours also count as unsorted and reach
        // the step that removes repeats.
        if (!(m[i - 1].key < m[i].key)) {
            sorted = false;
            break;
        }
    }
    if (sorted) return;
    // Stability keeps equal keys in order of arrival, so the last of each run is the last
    // received: a:1, b:2, a:3 sorts to a:1, a:3, b:2 and shrinks to a:3, b:2.
    std::stable_sort(m.begin(), m.end(), key_less);
    std::size_t w = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (i + 1 < m.size() && m[i + 1].key == m[i].key) continue;
        m[w++] = m[i];
    }
    m.resize(w);
}

// The match is exact and case-sensitive; any other text, "BOOK" included, gets the default flags.
MarketEventFlags classify_event(std::string_view t) {
    if (t == "book") return {true, false};
    if (t == "price_change" || t == "last_trade_price" || t == "tick_size_change" ||
        t == "best_bid_ask")
        return {true, true};
    return {};
}

// Writes the stream-data text as it is.
struct RawSink {
    std::string& out;
    void put(char c) { out.push_back(c); }
    void put(std::string_view s) { out.append(s); }
    void str(std::string_view s) { append_json_string(out, s); }
    void crlf() { out.append(std::string_view("\r\n", 2)); }
    template <class F>
    void number(F&& f) {
        f(out);
    }
    void text(std::string_view raw) { out.append(raw); }
    std::size_t size() const { return out.size(); }
};

// Writes the stream-data text already escaped as the body of a JSON string (the event's
// payload form), counting the bytes of the text itself; saves a second pass over every batch.
struct EscapedSink {
    std::string& out;
    // Counts the bytes the page will see after decoding, while `out` holds the longer escaped
    // form.
    std::size_t& raw;
    std::string scratch;
    // Both put forms copy without escaping, so they may only be given text free of quotes,
    // backslashes and control characters: punctuation, numbers, true, false and null.
    void put(char c) {
        out.push_back(c);
        ++raw;
    }
    void put(std::string_view s) {
        out.append(s);
        raw += s.size();
    }
    void str(std::string_view s) {
        // A clean string needs no inner escapes, only its own quotes escaped for the outer string:
        // bid is written as \"bid\", seven bytes, and counted as five.
        if (!detail::needs_json_escape(s)) {
            const std::size_t n = s.size(), at = out.size();
            out.resize(at + n + 4);
            char* o = out.data() + at;
            o[0] = '\\';
            o[1] = '"';
            std::memcpy(o + 2, s.data(), n);
            o[n + 2] = '\\';
            o[n + 3] = '"';
            raw += n + 2;
            return;
        }
        // Otherwise the text is escaped twice, once as a JSON string and once as part of the
        // payload. A lone quote becomes a four-byte literal, then eight bytes in `out`, with four
        // counted.
        scratch.clear();
        append_json_string(scratch, s);
        text(scratch);
    }
    void crlf() {
        // Four visible characters in the payload stand for the two bytes that are counted.
        out.append(std::string_view("\\r\\n", 4));
        raw += 2;
    }
    template <class F>
    void number(F&& f) {
        // The formatters append to a plain string, so the digits go through scratch to have their
        // length counted.
        scratch.clear();
        f(scratch);
        put(std::string_view(scratch));
    }
    void text(std::string_view t) {
        detail::append_json_string_body(out, t);
        raw += t.size();
    }
    std::size_t size() const { return out.size(); }
};

template <class Sink>
class Writer {
  public:
    explicit Writer(Sink& out) : out_(out) {}

    // `depth` is the number of containers already around `e`. Each object or array tests depth + 1
    // before it writes or takes a scratch list, which also keeps the index into the scratch lists
    // in range.
    void value(simdjson::dom::element e, int depth) {
        using T = simdjson::dom::element_type;
        switch (e.type()) {
            case T::OBJECT: {
                if (depth + 1 > kMaxFrameDepth) throw DepthExceeded{};
                simdjson::dom::object obj(e);
                // Most nested venue objects ({"price","size"}) arrive sorted: write them as they
                // are.
                bool sorted = true;
                std::string_view prev;
                bool first = true;
                // Looks at all keys before writing any, since output cannot be reordered
                // afterwards. A repeated key fails the strict comparison too and takes the sorting
                // route.
                for (auto field : obj) {
                    if (!first && !(prev < field.key)) {
                        sorted = false;
                        break;
                    }
                    prev = field.key;
                    first = false;
                }
                if (sorted) {
                    out_.put('{');
                    bool lead = true;
                    for (auto field : obj) {
                        if (!lead) out_.put(',');
                        lead = false;
                        out_.str(field.key);
                        out_.put(':');
                        value(field.value, depth + 1);
                    }
                    out_.put('}');
                    break;
                }
                // Nested values are written at depth + 1 and so use other lists; this one stays
                // intact while write_members walks it.
                auto& m = members(depth);
                for (auto field : obj) m.push_back(Member{field.key, field.value});
                sort_members(m);
                write_members(m, depth + 1);
                break;
            }
            case T::ARRAY: {
                if (depth + 1 > kMaxFrameDepth) throw DepthExceeded{};
                out_.put('[');
                bool first = true;
                for (auto child : simdjson::dom::array(e)) {
                    if (!first) out_.put(',');
                    first = false;
                    value(child, depth + 1);
                }
                out_.put(']');
                break;
            }
            case T::STRING:
                // simdjson hands over the decoded text, so it is escaped afresh and different
                // spellings of one string come out the same.
                out_.str(std::string_view(e));
                break;
            case T::INT64:
                // Integers keep their own types, so large ones lose no digits by passing through a
                // double; a received 1e2 is a double and leaves as 100.0.
                out_.number([&](std::string& b) { detail::append_int(b, int64_t(e)); });
                break;
            case T::UINT64:
                out_.number([&](std::string& b) { detail::append_uint(b, uint64_t(e)); });
                break;
            case T::DOUBLE:
                out_.number([&](std::string& b) { detail::append_double(b, double(e)); });
                break;
            case T::BOOL:
                out_.put(bool(e) ? std::string_view("true", 4) : std::string_view("false", 5));
                break;
            case T::NULL_VALUE:
                out_.put(std::string_view("null", 4));
                break;
        }
    }

    // One frame from a top-level value (an element of the received array, or the whole text).
    MarketEventFlags frame(simdjson::dom::element e, std::string_view channel, int depth) {
        MarketEventFlags flags;
        if (e.type() == simdjson::dom::element_type::OBJECT) {
            if (depth + 1 > kMaxFrameDepth) throw DepthExceeded{};
            auto& m = members(depth);
            for (auto field : simdjson::dom::object(e)) {
                // Members received under the tag names are dropped, so the tags added below are
                // the only ones in the frame.
                if (field.key == "_channel" || field.key == "_stream") continue;
                m.push_back(Member{field.key, field.value});
            }
            // Added unsorted; sort_members puts the tags in their places among the received keys.
            m.push_back(Member{"_channel", {}, &channel});
            m.push_back(Member{"_stream", {}, &kStreamName});
            sort_members(m);
            for (const auto& mem : m) {
                // Read after sorting, when repeats are gone, so the frame is classified by the
                // same event_type that is written. A value that is not a string leaves the flags
                // clear.
                if (mem.literal || mem.key != "event_type") continue;
                std::string_view t;
                if (mem.value.get_string().get(t) == simdjson::SUCCESS) flags = classify(t);
            }
            write_members(m, depth + 1);
        } else {
            // Written by hand in byte order, as '_' sorts before 'p'. The payload keeps the depth
            // it was given, so this added object does not count towards the limit.
            out_.put('{');
            out_.str("_channel");
            out_.put(':');
            out_.str(channel);
            out_.put(',');
            out_.str("_stream");
            out_.put(':');
            out_.str(kStreamName);
            out_.put(',');
            out_.str("payload");
            out_.put(':');
            value(e, depth);
            out_.put('}');
        }
        out_.crlf();
        return flags;
    }

    static MarketEventFlags classify(std::string_view t) { return classify_event(t); }

  private:
    std::vector<Member>& members(int depth) {
        // One scratch vector per nesting level, kept across calls on this thread. Sized once:
        // growing the outer vector would move the levels that callers up the stack still use.
        thread_local std::vector<std::vector<Member>> scratch(kMaxFrameDepth + 2);
        // Empties the list but keeps its memory. The returned reference holds good until the same
        // depth is asked for again on this thread.
        scratch[depth].clear();
        return scratch[depth];
    }

    // `depth` is already that of the values inside, so callers pass their own depth plus one.
    void write_members(const std::vector<Member>& m, int depth) {
        out_.put('{');
        for (std::size_t i = 0; i < m.size(); ++i) {
            if (i) out_.put(',');
            out_.str(m[i].key);
            out_.put(':');
            if (m[i].literal) {
                out_.str(*m[i].literal);
            } else {
                value(m[i].value, depth);
            }
        }
        out_.put('}');
    }

    Sink& out_;
};

// The received text becomes the payload as one string: nope{ on channel market gives
// {"_channel":"market","_stream":"polymarket","payload":"nope{"}.
void append_wrapper(std::string& out, std::string_view raw, std::string_view channel) {
    out.append("{\"_channel\":");
    append_json_string(out, channel);
    out.append(",\"_stream\":\"polymarket\",\"payload\":");
    append_json_string(out, raw);
    out.append("}\r\n");
}

// Counts as the writer does: a plain value is 0, [] is 1 and [[1]] is 2, so both readers apply the
// same limit.
int nlohmann_depth(const Json& v) {
    if (!v.is_structured()) return 0;
    int d = 0;
    for (const auto& e : v) d = std::max(d, nlohmann_depth(e));
    return d + 1;
}

MarketEventFlags classify_json(const Json& v) {
    if (!v.is_object()) return {};
    auto it = v.find("event_type");
    if (it == v.end() || !it->is_string()) return {};
    return classify_event(it->get_ref<const std::string&>());
}

void append_json_frame(std::string& out, Json v, std::string_view channel) {
    if (v.is_object()) {
        // Assignment replaces a received member of the same name, with the same result as the
        // writer's skipping of it.
        v["_channel"] = std::string(channel);
        v["_stream"] = std::string(kStreamName);
        detail::append_sorted_json(out, v);
    } else {
        Json w = Json::object();
        w["_channel"] = std::string(channel);
        w["_stream"] = std::string(kStreamName);
        w["payload"] = std::move(v);
        detail::append_sorted_json(out, w);
    }
    out.append("\r\n");
}

// Integers beyond 64 bits are numbers to a JSON reader that falls back to doubles; simdjson
// refuses them (as it refuses malformed numbers), so such rare texts take the slower reader.
MarketEventFlags append_via_nlohmann(std::string& out, std::string_view received,
                                     std::string_view channel) {
    // With exceptions turned off, a text that cannot be parsed comes back as a discarded value.
    Json v = Json::parse(received.begin(), received.end(), nullptr, false);
    if (v.is_discarded() || nlohmann_depth(v) > kMaxFrameDepth) {
        append_wrapper(out, received, channel);
        return {};
    }
    MarketEventFlags flags;
    if (v.is_array()) {
        for (auto& e : v) {
            // Classified before the move below, which leaves the element without its content.
            auto f = classify_json(e);
            flags.market_event |= f.market_event;
            flags.incremental_event |= f.incremental_event;
            append_json_frame(out, std::move(e), channel);
        }
    } else {
        flags = classify_json(v);
        append_json_frame(out, std::move(v), channel);
    }
    return flags;
}

simdjson::dom::parser& thread_parser() {
    // Kept per thread so that its buffers are reused from message to message; each parse
    // overwrites the document of the one before.
    thread_local simdjson::dom::parser parser = [] {
        simdjson::dom::parser p;
        if (p.allocate(64 * 1024, kParserDepth) != simdjson::SUCCESS) {
            // Parsing then reserves what it needs itself.
        }
        return p;
    }();
    return parser;
}

}  // namespace

namespace {

// `out` and `raw` are the very string and counter the sink writes to, passed again so that a
// failed attempt can be rewound; `raw` is null when nothing is counted. A message yields one
// frame, or one per element when it is an array, and the flags of all frames are combined.
template <class Sink>
MarketEventFlags append_frames(Sink& sink, std::string& out, std::size_t* raw,
                               std::string_view received, std::string_view channel, bool padded) {
    // The rare paths write plain text first and hand it to the sink whole.
    auto via_text = [&](auto&& write) {
        std::string tmp;
        MarketEventFlags f = write(tmp);
        sink.text(tmp);
        return f;
    };
    auto& parser = thread_parser();
    simdjson::dom::element root;
    // The last argument lets simdjson copy the text to gain the spare bytes it reads past the end.
    // With `padded` the caller vouches for those bytes and the copy is saved.
    auto err = parser.parse(received.data(), received.size(), !padded).get(root);
    if (err == simdjson::NUMBER_ERROR)
        return via_text([&](std::string& t) { return append_via_nlohmann(t, received, channel); });
    auto wrapper = [&](std::string& t) {
        append_wrapper(t, received, channel);
        return MarketEventFlags{};
    };
    // An empty text ends here too and gives a frame with an empty payload.
    if (err != simdjson::SUCCESS) return via_text(wrapper);
    // Taken before the first write, because `out` may already hold earlier messages that must
    // survive a rewind.
    const std::size_t mark = out.size();
    const std::size_t raw_mark = raw ? *raw : 0;
    try {
        Writer<Sink> w(sink);
        if (root.type() == simdjson::dom::element_type::ARRAY) {
            MarketEventFlags flags;
            for (auto e : simdjson::dom::array(root)) {
                // The array itself is one level, so its elements start at depth 1, while a lone
                // value starts at 0. An empty array writes no frame.
                auto f = w.frame(e, channel, 1);
                flags.market_event |= f.market_event;
                flags.incremental_event |= f.incremental_event;
            }
            return flags;
        }
        return w.frame(root, channel, 0);
    } catch (const DepthExceeded&) {
        // Frames already written for earlier elements go as well: the message is either split
        // completely or wrapped once. Text and counter must return together, or the batch would
        // report a wrong size.
        out.resize(mark);
        if (raw) *raw = raw_mark;
        return via_text(wrapper);
    }
}

}  // namespace

MarketEventFlags stream_frame_text_append(std::string& out, std::string_view received,
                                          std::string_view channel) {
    RawSink sink{out};
    return append_frames(sink, out, nullptr, received, channel, false);
}

MarketEventFlags stream_batch_append_message(StreamBatch& batch, std::string_view received,
                                             std::string_view channel, bool* high_water,
                                             bool padded) {
    static_assert(kParsePadding >= simdjson::SIMDJSON_PADDING);
    // Writes straight into the batch in payload form, so a flush only has to add the outer quotes.
    EscapedSink sink{batch.escaped, batch.raw_size, {}};
    auto f = append_frames(sink, batch.escaped, &batch.raw_size, received, channel, padded);
    *high_water = batch.raw_size >= StreamBatch::kHighWaterMark;
    return f;
}

FrameText stream_frame_text(std::string_view received, std::string_view channel) {
    FrameText r;
    auto f = stream_frame_text_append(r.text, received, channel);
    r.market_event = f.market_event;
    r.incremental_event = f.incremental_event;
    return r;
}

// A plain substring search that relies on the compact spelling of the writer, with no space after
// the colon. Every frame of the user channel passes through its tag, and the bare words match
// anywhere in the frame, values included.
bool is_essential_frame(std::string_view frame) {
    for (std::string_view mark : {std::string_view(R"("event_type":"last_trade_price")"),
                                  std::string_view(R"("event_type":"LAST_TRADE_PRICE")"),
                                  std::string_view("order_snapshot"),
                                  std::string_view(R"("_channel":"user")"),
                                  std::string_view("connectionClosed"),
                                  std::string_view("errorCode")}) {
        if (frame.find(mark) != std::string_view::npos) return true;
    }
    return false;
}

MarketEventFlags stream_batch_append_essential(StreamBatch& batch, std::string_view received,
                                               std::string_view channel, bool* high_water) {
    std::string text;
    // Built as plain text first, because the marks contain quotes that would be escaped in the
    // batch. The flags cover the whole message, including frames left out below.
    const MarketEventFlags flags = stream_frame_text_append(text, received, channel);
    *high_water = false;
    // Frames are compact JSON, each followed by "\r\n", which no frame holds.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        // The frame keeps its "\r\n", so frames in the batch stay separated.
        end = end == std::string::npos ? text.size() : end + 2;
        const std::string_view frame(text.data() + at, end - at);
        // The test comes first, so other frames are never appended. Once set, high_water stays set
        // for the rest of the message.
        if (is_essential_frame(frame) && stream_batch_append(batch, frame)) *high_water = true;
        at = end;
    }
    return flags;
}

// For text that is already complete frames; nothing is parsed or tagged. Returns true once the
// unescaped size reaches the mark, also when earlier text had already taken it there.
bool stream_batch_append(StreamBatch& batch, std::string_view text) {
    detail::append_json_string_body(batch.escaped, text);
    batch.raw_size += text.size();
    return batch.raw_size >= StreamBatch::kHighWaterMark;
}

}  // namespace qv::stream
