// The shell's argument readers. Each takes the command name and the argument key and produces
// the value or an argument error naming both. A null optional argument counts as absent; a
// call that carried a byte payload fails every read.
#pragma once

#include "platform/shell/bridge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

// The argument's JSON value, or an error when it is missing (absent or null) or the payload is
// bytes. Other readers build on it.
Result<const Json*> command_arg_lookup(const Invocation& call, std::string_view key);

Result<std::string> command_arg_string(const Invocation& call, std::string_view key);
Result<std::optional<std::string>> command_arg_optional_string(const Invocation& call,
                                                               std::string_view key);
Result<bool> command_arg_bool(const Invocation& call, std::string_view key);
Result<std::optional<bool>> command_arg_optional_bool(const Invocation& call,
                                                      std::string_view key);
Result<double> command_arg_f64(const Invocation& call, std::string_view key);
Result<std::uint32_t> command_arg_u32(const Invocation& call, std::string_view key);
Result<std::uint64_t> command_arg_u64(const Invocation& call, std::string_view key);
Result<std::vector<std::string>> command_arg_string_list(const Invocation& call,
                                                         std::string_view key);
Result<std::vector<std::uint8_t>> command_arg_byte_list(const Invocation& call,
                                                        std::string_view key);
Result<Json> command_arg_json(const Invocation& call, std::string_view key);
// An optional JSON object (null or absent gives nothing).
Result<std::optional<Json>> command_arg_optional_object(const Invocation& call,
                                                        std::string_view key);

// A JSON number that is a whole number within [0, max] (1.0 counts, 1.5 and -1 do not).
std::optional<std::uint64_t> json_whole_number(const Json& v, std::uint64_t max);

// The error text for an argument of the wrong kind, for readers of records built elsewhere.
std::string command_arg_type_error(std::string_view command, std::string_view key,
                                   std::string_view expected, const Json& found);

}  // namespace qv::shell
