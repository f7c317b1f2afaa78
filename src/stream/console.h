// The stream's console lines and the previews that keep venue credentials out of them and out
// of the debug report.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv::stream {

enum class LineKind { Error, Connection, Heartbeat };

// ESC colour, "[POLYMARKET][", "ERROR:"/"CONNECTION:"/"HEARTBEAT:" + channel, "] ", message,
// ESC "[0m", "\n".
std::string console_line(LineKind kind, std::string_view channel, std::string_view message);
// Writes a line built by the caller as one piece, so lines of different tasks never interleave.
void write_console(std::string_view line);
void print_line(LineKind kind, std::string_view channel, std::string_view message);

// Where console lines go; tests capture them. Empty restores standard output.
void set_console_sink(std::function<void(std::string_view line)> sink);

// "<empty>", "<N chars>" below 9 characters, else "abcd...wxyz (len=BYTES)".
std::string value_preview(std::string_view text);

// The text itself up to 200 bytes, else cut after the last character that begins at byte 200 or
// earlier, followed by "…(truncated)".
std::string frame_preview(std::string_view text);

// The subscribe message with the "auth" texts replaced by previews, written compactly with keys
// in byte order; "<unparseable, len=N>" when it is not JSON.
std::string redact_subscribe_payload(std::string_view message);

}  // namespace qv::stream
