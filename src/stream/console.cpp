/*
 * Builds coloured console lines for stream channels and writes them to stdout or to a replaceable
 * sink, and makes shortened copies of values, frames and subscribe payloads for display.
 * print_line formats first and then writes under one mutex, which also guards the sink. The
 * shortening steps over UTF-8 continuation bytes, so valid text is never cut inside a character.
 */
#include "src/stream/console.h"

#include <cstdio>
#include <mutex>

#include "platform/base/result.h"
#include "src/stream/json_text.h"

namespace qv::stream {

namespace {

// A local static is built on first use, so printing works even while other files' globals are
// still being initialised.
std::mutex& sink_mutex() {
    static std::mutex mu;
    return mu;
}

std::function<void(std::string_view)>& sink() {
    static std::function<void(std::string_view)> s;
    return s;
}

// UTF-8 continuation bytes have the form 10xxxxxx; a byte of another form starts a character.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += !is_continuation(c);
    return n;
}

// Byte offset where the character after the first `n` characters begins.
std::size_t prefix_bytes(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    while (i < s.size() && n > 0) {
        ++i;
        while (i < s.size() && is_continuation(static_cast<unsigned char>(s[i]))) ++i;
        --n;
    }
    return i;
}

// Byte offset where the last `n` characters begin.
std::size_t suffix_start(std::string_view s, std::size_t n) {
    std::size_t i = s.size();
    while (i > 0 && n > 0) {
        --i;
        while (i > 0 && is_continuation(static_cast<unsigned char>(s[i]))) --i;
        --n;
    }
    return i;
}

}  // namespace

std::string console_line(LineKind kind, std::string_view channel, std::string_view message) {
    std::string_view colour, tag;
    switch (kind) {
        case LineKind::Error:
            colour = "\x1b[31m", tag = "ERROR:";
            break;
        case LineKind::Connection:
            colour = "\x1b[34m", tag = "CONNECTION:";
            break;
        case LineKind::Heartbeat:
            colour = "\x1b[90m", tag = "HEARTBEAT:";
            break;
    }
    std::string line;
    // The fixed parts take at most 36 bytes, with the CONNECTION tag, so the line is built in one
    // allocation.
    line.reserve(40 + channel.size() + message.size());
    line.append(colour).append("[POLYMARKET][").append(tag).append(channel).append("] ");
    line.append(message).append("\x1b[0m\n");
    return line;
}

void write_console(std::string_view line) {
    // Held through the sink call or the write and flush, so lines from different threads don't
    // mix. The mutex isn't recursive: a sink must not call write_console or set_console_sink.
    std::lock_guard lock(sink_mutex());
    if (sink()) {
        sink()(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void print_line(LineKind kind, std::string_view channel, std::string_view message) {
    write_console(console_line(kind, channel, message));
}

void set_console_sink(std::function<void(std::string_view)> s) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(s);
}

std::string value_preview(std::string_view text) {
    if (text.empty()) return "<empty>";
    std::size_t chars = char_count(text);
    // Below nine characters, the first and last four would show the whole value, so only the count
    // is given. "abcdefghi" becomes "abcd...fghi (len=9)"; len counts bytes, not characters.
    if (chars < 9) return "<" + std::to_string(chars) + " chars>";
    std::string out(text.substr(0, prefix_bytes(text, 4)));
    out.append("...").append(text.substr(suffix_start(text, 4)));
    out.append(" (len=").append(std::to_string(text.size())).append(")");
    return out;
}

std::string frame_preview(std::string_view text) {
    if (text.size() <= 200) return std::string(text);
    // Finds the character that covers byte 200 and keeps it whole, so 300 ASCII bytes are cut to
    // 201 before the marker.
    std::size_t start = 200;
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t end = start + 1;
    while (end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) ++end;
    std::string out(text.substr(0, end));
    out.append("\xE2\x80\xA6(truncated)");
    return out;
}

std::string redact_subscribe_payload(std::string_view message) {
    // With exceptions turned off, bad JSON yields a discarded value, and the reply then gives only
    // its length, not its text.
    Json v = Json::parse(message.begin(), message.end(), nullptr, false);
    if (v.is_discarded()) return "<unparseable, len=" + std::to_string(message.size()) + ">";
    if (v.is_object()) {
        auto auth = v.find("auth");
        if (auth != v.end() && auth->is_object()) {
            for (const char* key : {"apiKey", "secret", "passphrase"}) {
                auto it = auth->find(key);
                if (it != auth->end() && it->is_string())
                    *it = value_preview(it->get_ref<const std::string&>());
            }
        }
    }
    return detail::sorted_json(v);
}

}  // namespace qv::stream
