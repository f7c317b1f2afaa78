// What travels over a window's bridge channel, without any toolkit: the message text a page
// sends (read with a nesting limit and never copied recursively) and the answer text it gets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/bridge.h"

namespace qv::shell {

// Arrays and objects of a call's arguments may nest this deep. The commands' argument shapes
// need a handful of levels; the limit keeps every recursive walk of a value (copies, dumps,
// comparisons) far from the end of the stack.
inline constexpr int kMaxArgumentDepth = 128;

std::string argument_depth_error();
// Says what is wrong with the message; never repeats its text, which may hold the token.
std::string malformed_message_error(std::string_view why);
inline constexpr const char* kNotOwnPageError =
    "refused: the call did not come from the window's own page";

// The deepest nesting of arrays and objects in `text`, counting stops once `limit` is passed
// (then limit + 1 is answered). Strings are skipped with their escapes; nothing else is checked.
int json_nesting_depth(std::string_view text, int limit);

// One call as the page's bridge sends it: {"t": token, "k": "cmd"|"svc", "c": name, "a": {...}}
// or, for a command given raw bytes, "b": base64 in place of "a".
struct BridgeMessage {
    std::string token;
    std::string kind;
    std::string name;
    Json args = Json::object();
    std::optional<BytePayload> bytes;
};

// Reads a message: the depth error when its arguments nest deeper than kMaxArgumentDepth, the
// malformed error when it is not one JSON object of the form above (numbers out of range, lone
// surrogates, trailing text and the like included). The token is not checked here.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// Compares a message's token with the window's in time that does not depend on where they differ.
bool token_matches(std::string_view given, std::string_view expected);

// The text a call is settled with: {"ok":true,"v":value} or {"ok":false,"e":text}. A result that
// is a byte string (Json::binary) does not travel as JSON: the shell sends its bytes apart and
// the page gets them as an ArrayBuffer.
std::string bridge_answer_text(CommandResult result);

// Standard base64 with padding.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
std::size_t base64_size(std::size_t bytes);
// Writes base64_size(size) characters at `out`; answers the end of them.
char* base64_encode_into(char* out, const std::uint8_t* data, std::size_t size);
std::optional<BytePayload> base64_decode(std::string_view text);

}  // namespace qv::shell
