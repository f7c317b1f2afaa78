/*
 * Turns a page's message text into a BridgeMessage and a CommandResult into answer text, with the
 * token and base64 helpers that go with them. Reading runs in a fixed order: a flat scan bounds
 * the nesting, then the JSON library builds a value, then the fields are checked one by one.
 * Failures come back as error results that name the kind of trouble. The base64 encoder and
 * decoder share one alphabet, from which the decoder derives its reverse table.
 */
#include "platform/shell/bridge_wire.h"

#include <array>

namespace qv::shell {

std::string argument_depth_error() {
    return "refused: the call's arguments nest deeper than " + std::to_string(kMaxArgumentDepth) +
           " levels";
}

std::string malformed_message_error(std::string_view why) {
    return "refused: malformed bridge message (" + std::string(why) + ")";
}

// A loop with a counter instead of recursion, so deep text costs no stack. Closers are not matched
// to openers: `]]]][` gives 1, because the depth is held at 0 while the four closers pass.
int json_nesting_depth(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Steps over the escaped character, so an escaped quote does not end the string. After
            // an escaped backslash the next quote does end it.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    if (deepest > limit) return limit + 1;
                }
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

namespace {

// Parses without recursion (the library's parser keeps its own stack) and says why it failed
// without quoting the text.
Result<Json> parse_json(std::string_view text) {
    try {
        // The specific handlers come before Json::exception because it is their base class and
        // would take every one of these errors first.
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        // Only the position is used; the library's what() text can quote what it last read.
        return make_error("not valid JSON at byte " + std::to_string(e.byte));
    } catch (const Json::out_of_range&) {
        return make_error("a number is out of range");
    } catch (const Json::exception&) {
        return make_error("not valid JSON");
    }
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// The depth scan has to come before parsing, while there is only text and no value to walk. It
// covers the whole message, not just `a`: 129 levels pass and 130 are refused, whichever field
// holds them.
Result<BridgeMessage> parse_bridge_message(std::string_view text) {
    // The message object itself is the first level.
    if (json_nesting_depth(text, kMaxArgumentDepth + 1) > kMaxArgumentDepth + 1)
        return make_error(argument_depth_error());
    auto parsed = parse_json(text);
    if (!parsed) return make_error(malformed_message_error(parsed.error()));
    Json& msg = *parsed;
    if (!msg.is_object()) return make_error(malformed_message_error("not a JSON object"));
    BridgeMessage out;
    // A missing or non-string token leaves out.token empty, which token_matches never accepts.
    if (auto t = msg.find("t"); t != msg.end() && t->is_string()) out.token = t->get<std::string>();
    auto k = msg.find("k");
    auto c = msg.find("c");
    if (k == msg.end() || !k->is_string() || c == msg.end() || !c->is_string())
        return make_error(malformed_message_error("no call kind or name"));
    out.kind = k->get<std::string>();
    out.name = c->get<std::string>();
    if (out.kind != "cmd" && out.kind != "svc")
        return make_error(malformed_message_error("unknown call kind"));
    // `b` wins over `a`: when it is present, `a` is not looked at and args stays an empty object.
    // A null `b` is an error, while a null `a` counts as absent.
    if (auto b = msg.find("b"); b != msg.end()) {
        if (!b->is_string() || out.kind != "cmd")
            return make_error(malformed_message_error("byte payload is not base64 text"));
        out.bytes = base64_decode(b->get_ref<const std::string&>());
        if (!out.bytes)
            return make_error(malformed_message_error("byte payload is not base64 text"));
    } else if (auto a = msg.find("a"); a != msg.end() && !a->is_null()) {
        if (!a->is_object())
            return make_error(malformed_message_error("arguments are not an object"));
        out.args = std::move(*a);
    }
    return out;
}

bool token_matches(std::string_view given, std::string_view expected) {
    // An empty expected token matches nothing, not even an empty one. Equal lengths are also what
    // lets the loop index both strings.
    if (given.size() != expected.size() || expected.empty()) return false;
    unsigned char diff = 0;
    // Gathers the differing bits of each pair of bytes and judges them once at the end; leaving at
    // the first difference would make the time depend on its place.
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

std::string bridge_answer_text(CommandResult result) {
    // The default handler throws on invalid UTF-8; this one writes U+FFFD instead, so a bad string
    // in a value or an error text still yields an answer.
    constexpr auto replace = Json::error_handler_t::replace;
    if (!result) return Json{{"ok", false}, {"e", result.error()}}.dump(-1, ' ', false, replace);
    Json value = std::move(result).value();
    Json envelope = Json::object();
    envelope["ok"] = true;
    envelope["v"] = std::move(value);
    return envelope.dump(-1, ' ', false, replace);
}

// Each started group of three bytes takes four characters: 0 gives 0, 1 to 3 give 4, and 4 gives
// 8.
std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes no terminator. Bytes 00 ff 10 join into 0x00ff10, which splits into the 6-bit values 0,
// 15, 60 and 16 and comes out as `AP8Q`.
char* base64_encode_into(char* o, const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and `==`, two give three characters and `=`; the bits
    // that have no input are zero.
    if (const std::size_t rest = size - i; rest > 0) {
        std::uint32_t v = std::uint32_t{data[i]} << 16;
        if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return o;
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out(base64_size(size), '\0');
    base64_encode_into(out.data(), data, size);
    return out;
}

std::optional<BytePayload> base64_decode(std::string_view text) {
    // Built once, on the first call. -1 marks characters outside the alphabet, `=` among them, so
    // padding passes only where the loop expects it.
    static const std::array<std::int8_t, 256> kValue = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
        return t;
    }();
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    // Looks at the last two characters only. `A===` therefore counts as two pads, and its
    // remaining `=` fails the table lookup.
    if (!text.empty() && text.back() == '=')
        pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    BytePayload out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Padding shifts in zero bits, so v is a full 24-bit group and the byte positions
            // below hold for the last group too.
            if (last && j >= 4 - pad) {
                v <<= 6;
                continue;
            }
            const std::int8_t d = kValue[static_cast<unsigned char>(c)];
            if (d < 0) return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        // One pad drops the group's third byte and two pads drop the second as well, in the last
        // group only.
        if (!last || pad < 2) out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
        if (!last || pad < 1) out.push_back(static_cast<std::uint8_t>(v & 0xff));
    }
    return out;
}

}  // namespace qv::shell
