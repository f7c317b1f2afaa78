/*
 * Reads typed values out of a call's JSON payload and turns failures into errors that name the
 * command and the key. lookup_optional is the base: it refuses byte payloads, finds the key and
 * reports null and absent alike as a null pointer. command_arg_lookup turns that pointer into a
 * missing-key error. The typed readers, command_arg_json aside, go through one of the two, check
 * the JSON type and copy the value out. Integers and bytes share the range rule in
 * json_whole_number.
 */
#include "platform/shell/command_args.h"

#include <cmath>
#include <limits>

namespace qv::shell {
namespace {

std::string prefix(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

// The library's three ways of storing a number share one phrase, since JSON itself has a single
// number type. Binary values end in the default case.
const char* kind_of(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "a number";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        default: return "an unsupported value";
    }
}

// Absent and null both read as "no value" for the optional readers.
Result<const Json*> lookup_optional(const Invocation& call, std::string_view key) {
    // Has to come before std::get<Json>, which throws when the variant holds the other
    // alternative.
    if (std::holds_alternative<BytePayload>(call.payload)) {
        return make_error(prefix(call.command, key) +
                          "the call carried a byte payload, not a JSON object of arguments");
    }
    const Json& args = std::get<Json>(call.payload);
    if (!args.is_object()) {
        return make_error(prefix(call.command, key) + "the arguments are not a JSON object");
    }
    auto it = args.find(key);
    // A null pointer is a success here, meaning "no value"; callers must tell it apart from an
    // error result before they dereference.
    if (it == args.end() || it->is_null()) return static_cast<const Json*>(nullptr);
    // Points into call.payload, so it holds only while the call lives and its arguments stay
    // unchanged.
    return &*it;
}

}  // namespace

std::optional<std::uint64_t> json_whole_number(const Json& v, std::uint64_t max) {
    // Comes first because is_number_integer is true for unsigned values too; 18446744073709551615
    // read as int64 would turn into -1 and be refused.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= max) return u;
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        // The sign is tested before the cast: -1 would become 2^64 - 1 and pass when max is that
        // large.
        if (i >= 0 && static_cast<std::uint64_t>(i) <= max) return static_cast<std::uint64_t>(i);
        return std::nullopt;
    }
    if (v.is_number_float()) {
        // The range tests stand before the casts because converting a double outside the target's
        // range is undefined behaviour. 2.0 gives 2, while 1.5 fails the floor test and NaN or
        // infinity fails isfinite.
        double d = v.get<double>();
        // 2^64 is not representable as uint64, so the bound is strict.
        if (std::isfinite(d) && d >= 0 && std::floor(d) == d && d < 18446744073709551616.0 &&
            static_cast<std::uint64_t>(d) <= max) {
            return static_cast<std::uint64_t>(d);
        }
    }
    return std::nullopt;
}


std::string command_arg_type_error(std::string_view command, std::string_view key,
                                   std::string_view expected, const Json& found) {
    std::string text = prefix(command, key) + "expected " + std::string(expected) + ", found " +
                       kind_of(found);
    // Only a number's value is quoted; other kinds are named without their content. 5 in place of
    // a string reads "expected a string, found a number 5".
    if (found.is_number()) text += " " + found.dump();
    return text;
}

// A successful result never holds a null pointer, so the required readers dereference it after
// checking only for an error.
Result<const Json*> command_arg_lookup(const Invocation& call, std::string_view key) {
    auto v = lookup_optional(call, key);
    if (!v) return v;
    if (*v == nullptr) {
        return make_error(prefix(call.command, key) + "missing required key `" +
                          std::string(key) + "`");
    }
    return v;
}

Result<std::string> command_arg_string(const Invocation& call, std::string_view key) {
    auto v = command_arg_lookup(call, key);
    // The lookup's result has another value type, so its error is taken out and returned under
    // this one.
    if (!v) return std::move(v).take_error();
    if (!(*v)->is_string()) return make_error(command_arg_type_error(call.command, key, "a string", **v));
    return (*v)->get<std::string>();
}

Result<std::optional<std::string>> command_arg_optional_string(const Invocation& call,
                                                               std::string_view key) {
    auto v = lookup_optional(call, key);
    if (!v) return std::move(v).take_error();
    // A successful result around an empty optional: the caller can tell "not given" from "given
    // wrongly", which is an error.
    if (*v == nullptr) return std::optional<std::string>();
    if (!(*v)->is_string()) return make_error(command_arg_type_error(call.command, key, "a string", **v));
    return std::optional<std::string>((*v)->get<std::string>());
}

Result<bool> command_arg_bool(const Invocation& call, std::string_view key) {
    auto v = command_arg_lookup(call, key);
    if (!v) return std::move(v).take_error();
    // Nothing is converted to a boolean: 0, 1 and "true" are refused.
    if (!(*v)->is_boolean()) return make_error(command_arg_type_error(call.command, key, "a boolean", **v));
    return (*v)->get<bool>();
}

Result<std::optional<bool>> command_arg_optional_bool(const Invocation& call,
                                                      std::string_view key) {
    auto v = lookup_optional(call, key);
    if (!v) return std::move(v).take_error();
    if (*v == nullptr) return std::optional<bool>();
    if (!(*v)->is_boolean()) return make_error(command_arg_type_error(call.command, key, "a boolean", **v));
    return std::optional<bool>((*v)->get<bool>());
}

Result<double> command_arg_f64(const Invocation& call, std::string_view key) {
    auto v = command_arg_lookup(call, key);
    if (!v) return std::move(v).take_error();
    if (!(*v)->is_number()) return make_error(command_arg_type_error(call.command, key, "a number", **v));
    // Integers are accepted and converted, so those beyond 2^53 may be rounded: 9007199254740993
    // reads as 9007199254740992.
    return (*v)->get<double>();
}

Result<std::uint32_t> command_arg_u32(const Invocation& call, std::string_view key) {
    auto v = command_arg_lookup(call, key);
    if (!v) return std::move(v).take_error();
    // This maximum is what makes the narrowing cast below lossless: 4294967295 passes and
    // 4294967296 gives no value.
    auto u = json_whole_number(**v, std::numeric_limits<std::uint32_t>::max());
    if (!u) {
        return make_error(
            command_arg_type_error(call.command, key, "an unsigned 32-bit integer", **v));
    }
    return static_cast<std::uint32_t>(*u);
}

Result<std::uint64_t> command_arg_u64(const Invocation& call, std::string_view key) {
    auto v = command_arg_lookup(call, key);
    if (!v) return std::move(v).take_error();
    // With the full range as the maximum, what still fails is a negative number, a fraction, a
    // double from 2^64 up, or a value that is no number.
    auto u = json_whole_number(**v, std::numeric_limits<std::uint64_t>::max());
    if (!u) {
        return make_error(
            command_arg_type_error(call.command, key, "an unsigned 64-bit integer", **v));
    }
    return *u;
}

// All or nothing: the first element that is not a string ends the read, and the error describes
// that element, not the array. An empty array gives an empty list.
Result<std::vector<std::string>> command_arg_string_list(const Invocation& call,
                                                         std::string_view key) {
    auto v = command_arg_lookup(call, key);
    if (!v) return std::move(v).take_error();
    const Json& a = **v;
    if (!a.is_array()) return make_error(command_arg_type_error(call.command, key, "an array of strings", a));
    std::vector<std::string> out;
    out.reserve(a.size());
    for (const Json& e : a) {
        if (!e.is_string()) {
            return make_error(command_arg_type_error(call.command, key, "an array of strings", e));
        }
        out.push_back(e.get<std::string>());
    }
    return out;
}

Result<std::vector<std::uint8_t>> command_arg_byte_list(const Invocation& call,
                                                        std::string_view key) {
    auto v = command_arg_lookup(call, key);
    if (!v) return std::move(v).take_error();
    const Json& a = **v;
    if (!a.is_array()) return make_error(command_arg_type_error(call.command, key, "an array of bytes", a));
    std::vector<std::uint8_t> out;
    out.reserve(a.size());
    for (const Json& e : a) {
        // The maximum of 255 keeps the cast below from wrapping; 256 would otherwise become 0. A
        // whole double such as 2.0 counts as a byte.
        auto b = json_whole_number(e, 255);
        if (!b) return make_error(command_arg_type_error(call.command, key, "a byte (0 to 255)", e));
        out.push_back(static_cast<std::uint8_t>(*b));
    }
    return out;
}

// Does its own lookup because lookup_optional reports null and absent alike; here a null is
// returned as a JSON null.
Result<Json> command_arg_json(const Invocation& call, std::string_view key) {
    if (std::holds_alternative<BytePayload>(call.payload)) {
        return make_error(prefix(call.command, key) +
                          "the call carried a byte payload, not a JSON object of arguments");
    }
    const Json& args = std::get<Json>(call.payload);
    // end() stands for two cases, a payload that is not an object and a key that is not there, and
    // both give the missing-key error.
    auto it = args.is_object() ? args.find(key) : args.end();
    if (it == args.end()) {
        return make_error(prefix(call.command, key) + "missing required key `" +
                          std::string(key) + "`");
    }
    return *it;
}

Result<std::optional<Json>> command_arg_optional_object(const Invocation& call,
                                                        std::string_view key) {
    auto v = lookup_optional(call, key);
    if (!v) return std::move(v).take_error();
    if (*v == nullptr) return std::optional<Json>();
    if (!(*v)->is_object()) return make_error(command_arg_type_error(call.command, key, "an object", **v));
    // Copies the object, so the result does not depend on the call staying alive.
    return std::optional<Json>(**v);
}

}  // namespace qv::shell
