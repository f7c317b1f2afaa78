#include "src/stream/frame_text.h"

#include "src/stream/json_text.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace qv::stream {

namespace detail {

namespace {
// 0: copy as is; otherwise the character after the backslash ('u' for \u00XX).
constexpr std::array<char, 256> make_escape_table() {
    std::array<char, 256> t{};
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

void append_json_string(std::string& out, std::string_view s) {
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    while (p != end) {
        char e = kEscape[static_cast<unsigned char>(*p)];
        if (e == 0) {
            ++p;
            continue;
        }
        out.append(run, p);
        out.push_back('\\');
        out.push_back(e);
        if (e == 'u') {
            static constexpr char kHex[] = "0123456789abcdef";
            unsigned char c = static_cast<unsigned char>(*p);
            out.append("00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
        run = ++p;
    }
    out.append(run, end);
    out.push_back('"');
}

void append_int(std::string& out, std::int64_t v) {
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
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out.append(s);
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

struct DepthExceeded {};

struct Member {
    std::string_view key;
    simdjson::dom::element value;
    const std::string_view* literal = nullptr;  // a tag member: written as a JSON string
};

bool key_less(const Member& a, const Member& b) { return a.key < b.key; }

// Sorts members by key bytes and keeps the last of repeated keys, as a JSON reader that lets a
// later member replace an earlier one would.
void sort_members(std::vector<Member>& m) {
    bool sorted = true;
    for (std::size_t i = 1; i < m.size(); ++i) {
        if (!(m[i - 1].key < m[i].key)) {
            sorted = false;
            break;
        }
    }
    if (sorted) return;
    std::stable_sort(m.begin(), m.end(), key_less);
    std::size_t w = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (i + 1 < m.size() && m[i + 1].key == m[i].key) continue;
        m[w++] = m[i];
    }
    m.resize(w);
}

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void value(simdjson::dom::element e, int depth) {
        using T = simdjson::dom::element_type;
        switch (e.type()) {
            case T::OBJECT: {
                if (depth + 1 > kMaxFrameDepth) throw DepthExceeded{};
                auto& m = members(depth);
                for (auto field : simdjson::dom::object(e)) m.push_back(Member{field.key, field.value});
                sort_members(m);
                write_members(m, depth + 1);
                break;
            }
            case T::ARRAY: {
                if (depth + 1 > kMaxFrameDepth) throw DepthExceeded{};
                out_.push_back('[');
                bool first = true;
                for (auto child : simdjson::dom::array(e)) {
                    if (!first) out_.push_back(',');
                    first = false;
                    value(child, depth + 1);
                }
                out_.push_back(']');
                break;
            }
            case T::STRING:
                append_json_string(out_, std::string_view(e));
                break;
            case T::INT64:
                detail::append_int(out_, int64_t(e));
                break;
            case T::UINT64:
                detail::append_uint(out_, uint64_t(e));
                break;
            case T::DOUBLE:
                detail::append_double(out_, double(e));
                break;
            case T::BOOL:
                out_.append(bool(e) ? "true" : "false");
                break;
            case T::NULL_VALUE:
                out_.append("null");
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
                if (field.key == "_channel" || field.key == "_stream") continue;
                m.push_back(Member{field.key, field.value});
            }
            m.push_back(Member{"_channel", {}, &channel});
            m.push_back(Member{"_stream", {}, &kStreamName});
            sort_members(m);
            for (const auto& mem : m) {
                if (mem.literal || mem.key != "event_type") continue;
                std::string_view t;
                if (mem.value.get_string().get(t) == simdjson::SUCCESS) flags = classify(t);
            }
            write_members(m, depth + 1);
        } else {
            out_.append("{\"_channel\":");
            append_json_string(out_, channel);
            out_.append(",\"_stream\":\"polymarket\",\"payload\":");
            value(e, depth);
            out_.push_back('}');
        }
        out_.append("\r\n");
        return flags;
    }

    static MarketEventFlags classify(std::string_view t) {
        if (t == "book") return {true, false};
        if (t == "price_change" || t == "last_trade_price" || t == "tick_size_change" ||
            t == "best_bid_ask")
            return {true, true};
        return {};
    }

private:
    std::vector<Member>& members(int depth) {
        // One scratch vector per nesting level, kept across calls on this thread. Sized once:
        // growing the outer vector would move the levels that callers up the stack still use.
        thread_local std::vector<std::vector<Member>> scratch(kMaxFrameDepth + 2);
        scratch[depth].clear();
        return scratch[depth];
    }

    void write_members(const std::vector<Member>& m, int depth) {
        out_.push_back('{');
        for (std::size_t i = 0; i < m.size(); ++i) {
            if (i) out_.push_back(',');
            append_json_string(out_, m[i].key);
            out_.push_back(':');
            if (m[i].literal) {
                append_json_string(out_, *m[i].literal);
            } else {
                value(m[i].value, depth);
            }
        }
        out_.push_back('}');
    }

    std::string& out_;
};

void append_wrapper(std::string& out, std::string_view raw, std::string_view channel) {
    out.append("{\"_channel\":");
    append_json_string(out, channel);
    out.append(",\"_stream\":\"polymarket\",\"payload\":");
    append_json_string(out, raw);
    out.append("}\r\n");
}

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
    return Writer::classify(it->get_ref<const std::string&>());
}

void append_json_frame(std::string& out, Json v, std::string_view channel) {
    if (v.is_object()) {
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
    Json v = Json::parse(received.begin(), received.end(), nullptr, false);
    if (v.is_discarded() || nlohmann_depth(v) > kMaxFrameDepth) {
        append_wrapper(out, received, channel);
        return {};
    }
    MarketEventFlags flags;
    if (v.is_array()) {
        for (auto& e : v) {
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

MarketEventFlags stream_frame_text_append(std::string& out, std::string_view received,
                                          std::string_view channel) {
    auto& parser = thread_parser();
    simdjson::dom::element root;
    auto err = parser.parse(received.data(), received.size(), true).get(root);
    if (err == simdjson::NUMBER_ERROR) {
        return append_via_nlohmann(out, received, channel);
    }
    if (err != simdjson::SUCCESS) {
        append_wrapper(out, received, channel);
        return {};
    }
    const std::size_t mark = out.size();
    try {
        Writer w(out);
        if (root.type() == simdjson::dom::element_type::ARRAY) {
            MarketEventFlags flags;
            for (auto e : simdjson::dom::array(root)) {
                auto f = w.frame(e, channel, 1);
                flags.market_event |= f.market_event;
                flags.incremental_event |= f.incremental_event;
            }
            return flags;
        }
        return w.frame(root, channel, 0);
    } catch (const DepthExceeded&) {
        out.resize(mark);
        append_wrapper(out, received, channel);
        return {};
    }
}

FrameText stream_frame_text(std::string_view received, std::string_view channel) {
    FrameText r;
    auto f = stream_frame_text_append(r.text, received, channel);
    r.market_event = f.market_event;
    r.incremental_event = f.incremental_event;
    return r;
}

bool stream_batch_append(StreamBatch& batch, std::string_view text) {
    batch.text.append(text);
    return batch.text.size() >= StreamBatch::kHighWaterMark;
}

}  // namespace qv::stream
