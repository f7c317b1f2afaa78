// Compact JSON writing shared by the stream's text producers: the escaping and number forms that
// every frame, subscribe message and preview uses, so all of them read back the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qv::stream::detail {

// A JSON string literal with the standard escapes; bytes beyond ASCII are copied as they are.
void append_json_string(std::string& out, std::string_view s);
// The same without the quotation marks.
void append_json_string_body(std::string& out, std::string_view s);
bool needs_json_escape(std::string_view s);
void append_int(std::string& out, std::int64_t v);
void append_uint(std::string& out, std::uint64_t v);
// The shortest form that reads back the same double; integral values keep a ".0".
void append_double(std::string& out, double v);

// `v` written compactly with every object's members in ascending byte order of their keys.
void append_sorted_json(std::string& out, const Json& v);
std::string sorted_json(const Json& v);

bool is_valid_utf8(std::string_view s);

}  // namespace qv::stream::detail
