// Absolute URLs as a web page's URL parser reads and writes them, as far as the image proxy
// needs: special schemes (http, https, ws, wss, ftp) in full, with the host restricted to ASCII
// names and addresses; anything else parses only as far as its scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::images {

struct ParsedUrl {
    std::string scheme;  // lower case, without ":"
    bool special = false;
    std::string username, password;     // percent-encoded
    std::string host;                   // lower case
    std::optional<std::uint16_t> port;  // absent when none or the scheme's default
    std::string path, query, fragment;  // serialised; query and fragment without "?" / "#"
    bool has_query = false, has_fragment = false;
    std::string href;  // the whole URL serialised
};

std::optional<ParsedUrl> parse_url(std::string_view input);

// "%XX" sequences turned into their bytes; any other "%" is kept as written.
std::string percent_decode(std::string_view s);

}  // namespace qv::images
