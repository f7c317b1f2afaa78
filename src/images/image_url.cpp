/*
 * Turns URL text into separate, normalised parts and builds href again from them, so that many
 * spellings of one address end up as the same string. parse_url cuts the text from left to right
 * into scheme, authority, path, query and fragment. The host goes through parse_host, which undoes
 * percent-encoding and rewrites numeric addresses, while the other parts go through encode with
 * the character set of their place. A scheme without a default port ends the work early. The
 * functions share no state, and a part that isn't valid makes the whole parse return nothing.
 */
#include "src/images/image_url.h"

#include <algorithm>
#include <vector>

namespace qv::images {

std::string percent_decode(std::string_view s);

namespace {

// These tests are plain ASCII comparisons, so neither the locale nor a negative char affects them.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Also decides what counts as special: parse_url treats a scheme as special exactly when it has a
// port here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// The place in the URL a text goes to, which decides what must be escaped there.
enum class Set { Path, Userinfo, Query, Fragment };

// True when c must be escaped. "%" is in none of the sets, so escapes already in the text stay as
// they are and aren't encoded twice.
bool in_set(unsigned char c, Set set) {
    // Covers controls and the bytes of non-ASCII UTF-8 characters in all sets.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case Set::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case Set::Path:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '`' || c == '{' || c == '}';
        case Set::Userinfo:
            // The range from "[" to "^" also takes in the backslash and "]".
            return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

std::string encode(std::string_view s, Set set) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        // A plain char can be negative, and shifting that would index in front of hex.
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Returns -1 for anything but a hex digit; callers test the sign.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Encoded dots count as dots, since encode leaves "%2e" untouched and it would otherwise slip
// through as an ordinary segment.
bool is_single_dot(std::string_view seg) { return seg == "." || seg == "%2e" || seg == "%2E"; }

bool is_double_dot(std::string_view seg) {
    std::string l;
    for (char c : seg) l += lower(c);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Checked on the decoded host, so it also finds characters that were written as escapes.
bool forbidden_domain_char(unsigned char c) {
    return c <= 0x20 || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' ||
           c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' ||
           c == 0x7F;
}

// One IPv4 part in decimal, octal (leading 0) or hex (0x); nothing when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view p) {
    int base = 10;
    if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p.remove_prefix(2);
        base = 16;
    } else if (p.size() >= 2 && p[0] == '0') {
        p.remove_prefix(1);
        base = 8;
    }
    // A bare "0x" counts as zero. An empty part would too, so parse_host tests for empty parts
    // itself.
    if (p.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : p) {
        int d = hex_value(c);
        // hex_value accepts a to f in any base, and the base check then refuses digits too large
        // for it, such as 8 in "08".
        if (d < 0 || d >= base) return std::nullopt;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (v > 0xFFFFFFFFULL * 256) v = 0xFFFFFFFFULL * 256;  // saturate; still too large
    }
    return v;
}

// The host of a special URL; nothing when it is not valid. Non-ASCII names are refused.
std::optional<std::string> parse_host(std::string_view input) {
    if (input.empty()) return std::nullopt;
    if (input.front() == '[') {
        // A lone "[" fails here too, so the length minus 2 below can't wrap around.
        if (input.back() != ']') return std::nullopt;
        std::string out = "[";
        for (char c : input.substr(1, input.size() - 2)) {
            if (!(hex_value(c) >= 0 || c == ':' || c == '.')) return std::nullopt;
            out += lower(c);
        }
        return out + "]";
    }
    // Decoding comes before the checks, so "%2F" turns into "/" and is refused, and "%41" ends up
    // as "a".
    std::string host = percent_decode(input);
    for (char& c : host) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || forbidden_domain_char(u)) return std::nullopt;
        c = lower(c);
    }
    if (host.empty()) return std::nullopt;
    // A name whose last label is a number is an IPv4 address.
    std::vector<std::string_view> parts;
    std::string_view rest = host;
    for (;;) {
        auto dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    std::string_view last = parts.back();
    // All-digit labels count as numbers even when they aren't valid ones, so "1.08" is refused
    // below as a bad octal number instead of passing as a name.
    bool numeric_last = !last.empty() && (std::all_of(last.begin(), last.end(), is_digit) ||
                                          ipv4_number(last).has_value());
    if (!numeric_last) return host;
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> nums;
    for (auto p : parts) {
        if (p.empty()) return std::nullopt;
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        nums.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < nums.size(); ++i) {
        if (nums[i] > 255) return std::nullopt;
    }
    std::uint64_t limit = 1ULL << (8 * (5 - nums.size()));
    if (nums.back() >= limit) return std::nullopt;
    std::uint64_t addr = nums.back();
    for (std::size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
    return std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
           std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

}  // namespace

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must exist and be hex; "%4" at the end or "%zz" is copied as it stands. The
        // result is raw bytes and may not be valid UTF-8.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
            hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Returns nothing when there is no scheme, or when a special URL has a bad host or port. The steps
// depend on their order: each one cuts its part off the front of rest or after.
std::optional<ParsedUrl> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go, and so do tabs and line breaks anywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string in;
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') in += c;
    }

    ParsedUrl u;
    std::size_t colon = 0;
    if (in.empty() || !is_alpha(in[0])) return std::nullopt;
    while (colon < in.size() && (is_alpha(in[colon]) || is_digit(in[colon]) || in[colon] == '+' ||
                                 in[colon] == '-' || in[colon] == '.'))
        ++colon;
    if (colon >= in.size() || in[colon] != ':') return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) u.scheme += lower(in[i]);
    u.special = default_port(u.scheme).has_value();
    if (!u.special) {
        // Only special URLs can be fetched through the proxy; the rest is kept as written.
        u.href = u.scheme + in.substr(colon);
        return u;
    }

    std::string_view rest = std::string_view(in).substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::size_t auth_end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, auth_end);
    rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);

    // The last "@" ends the user info, so an earlier one belongs to the name or password and is
    // escaped as "%40".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        auto sep = info.find(':');
        u.username = encode(info.substr(0, sep), Set::Userinfo);
        if (sep != std::string_view::npos) u.password = encode(info.substr(sep + 1), Set::Userinfo);
        if (authority.empty()) return std::nullopt;
    }
    std::string_view host_text = authority;
    std::string_view port_text;
    bool has_port = false;
    {
        bool in_brackets = false;
        for (std::size_t i = 0; i < authority.size(); ++i) {
            if (authority[i] == '[') in_brackets = true;
            if (authority[i] == ']') in_brackets = false;
            // Colons inside brackets belong to an IPv6 address; the first one outside begins the
            // port.
            if (authority[i] == ':' && !in_brackets) {
                host_text = authority.substr(0, i);
                port_text = authority.substr(i + 1);
                has_port = true;
                break;
            }
        }
    }
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    u.host = *host;
    // An empty port, as in "host:", counts as none.
    if (has_port && !port_text.empty()) {
        std::uint32_t port = 0;
        for (char c : port_text) {
            if (!is_digit(c)) return std::nullopt;
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked after each digit, so a long run of digits can't overflow.
            if (port > 65535) return std::nullopt;
        }
        if (port != *default_port(u.scheme)) u.port = static_cast<std::uint16_t>(port);
    }

    std::size_t path_end = rest.find_first_of("?#");
    std::string_view path = rest.substr(0, path_end);
    std::string_view after =
        path_end == std::string_view::npos ? std::string_view{} : rest.substr(path_end);
    std::vector<std::string> segments;
    if (!path.empty()) path.remove_prefix(1);  // the separator that began the path
    // Builds the segment list and resolves dots on the way: "/a/./b/../c" becomes "/a/c". A dot
    // segment at the very end leaves an empty one, so "/a/b/.." becomes "/a/", and an empty path
    // becomes "/". Extra ".." at the root have nothing to remove.
    for (;;) {
        auto sep = path.find_first_of("/\\");
        const bool last = sep == std::string_view::npos;
        std::string seg = encode(path.substr(0, sep), Set::Path);
        if (is_double_dot(seg)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(seg)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(std::move(seg));
        }
        if (last) break;
        path.remove_prefix(sep + 1);
    }
    for (const auto& s : segments) u.path += "/" + s;

    if (!after.empty() && after.front() == '?') {
        // "#" ends the query, while a "?" after the "#" is part of the fragment, which is why the
        // query is looked for only at the front of after.
        auto hash = after.find('#');
        u.has_query = true;
        u.query = encode(
            after.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
            Set::Query);
        after = hash == std::string_view::npos ? std::string_view{} : after.substr(hash);
    }
    if (!after.empty() && after.front() == '#') {
        u.has_fragment = true;
        u.fragment = encode(after.substr(1), Set::Fragment);
    }

    // The flags rather than the texts decide about "?" and "#", so an empty query or fragment
    // keeps its mark.
    u.href = u.scheme + "://";
    if (!u.username.empty() || !u.password.empty()) {
        u.href += u.username;
        if (!u.password.empty()) u.href += ":" + u.password;
        u.href += "@";
    }
    u.href += u.host;
    if (u.port) u.href += ":" + std::to_string(*u.port);
    u.href += u.path;
    if (u.has_query) u.href += "?" + u.query;
    if (u.has_fragment) u.href += "#" + u.fragment;
    return u;
}

}  // namespace qv::images
