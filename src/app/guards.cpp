/*
 * Decides whether a window may run a command, from its label and, for the main-window and signing
 * guards, from the address it shows. Those two ask the host for the current address, split it with
 * parse_url and pass the parts to is_app_page_url, which compares whole strings. An address that
 * cannot be read or split becomes a refusal. The stats guards and the sound-and-image gate work on
 * the label alone and need no host.
 */
#include "src/app/guards.h"

#include "platform/shell/app.h"

#include <algorithm>
#include <cctype>

namespace qv::app {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view text) {
    // Taken as unsigned, UTF-8 bytes from 0x80 up pass; as signed char they would be negative and
    // count as below 0x20.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return make_error("the address holds a space or control character");
    }
    auto colon = text.find(':');
    // Empty text has no colon and stops at the first test, so text[0] is read only when there is a
    // character before the colon.
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(text[0])) ||
        !std::all_of(text.begin(), text.begin() + colon, is_scheme_char)) {
        return make_error("the address has no scheme");
    }
    ParsedUrl url;
    url.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    // Browsers read a backslash as a slash in http(s) addresses; so must the test, or
    // "http://evil\@localhost/" would pass as localhost.
    const bool special = url.scheme == "http" || url.scheme == "https";
    // Declared outside the branch because rest becomes a view into it and is read to the end of
    // the function.
    std::string normalised;
    if (special) {
        normalised.assign(rest);
        std::replace(normalised.begin(), normalised.end(), '\\', '/');
        rest = normalised;
    }
    // Query and fragment are not examined.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        url.path = end == std::string_view::npos ? "" : std::string(rest.substr(end));
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::string_view port_text;
        bool has_port = false;
        // Brackets are tried first because an IPv6 host holds colons itself: "[::1]:8080" gives
        // host "[::1]", brackets kept, and port text "8080".
        if (authority.starts_with("[")) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return make_error("the address has a bad host");
            host = authority.substr(0, close + 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return make_error("the address has a bad host");
                port_text = after.substr(1);
                has_port = true;
            }
        } else if (auto pc = authority.find(':'); pc != std::string_view::npos) {
            host = authority.substr(0, pc);
            port_text = authority.substr(pc + 1);
            has_port = true;
        }
        if (has_port) {
            if (!std::all_of(port_text.begin(), port_text.end(),
                             [](unsigned char c) { return std::isdigit(c); })) {
                return make_error("the address has a bad port");
            }
            if (!port_text.empty()) url.port = std::string(port_text);
        }
        url.host = special ? lower(host) : std::string(host);
        if (special && url.host.empty()) return make_error("the address has no host");
    } else {
        if (special) return make_error("the address has no host");
        url.path = std::string(rest);
    }
    return url;
}

bool is_app_page_url(const ParsedUrl& url) {
    bool origin_ok = false;
    // Relies on parse_url having lower-cased the scheme; the host is not looked at here.
    if (url.scheme == shell::kAppScheme) {
        origin_ok = true;
    } else if (url.scheme == "http" || url.scheme == "https") {
        origin_ok = url.host == shell::kAppHost || url.host == "localhost" || url.host == "127.0.0.1";
    }
    if (!origin_ok) return false;
    return url.path.empty() || url.path == "/" || url.path == "/index.html" ||
           url.path == "/index.html/";
}

bool is_stats_label(std::string_view label) { return label.starts_with("radar-"); }

bool is_main_or_market_window(std::string_view label) {
    return label == "main" || label.find(":::") != std::string_view::npos;
}

Status require_main_window(const CommandContext& ctx, std::string_view label) {
    if (label != "main") return make_error(kRestrictedToMain);
    // A new window could carry the label "main" again, so the label alone does not settle it.
    if (ctx.main_window_destroyed->load()) return make_error(kRestrictedToMain);
    auto address = ctx.host->current_url(label);
    if (!address) return make_error(kRestrictedToMain);
    auto url = parse_url(*address);
    if (!url || !is_app_page_url(*url)) return make_error(kRestrictedToMain);
    return {};
}

// The stats test runs before the address is read, so a stats window gets its own refusal whatever
// page it shows. The destroyed flag plays no part here.
Status require_main_window_for_signing(const CommandContext& ctx, std::string_view label) {
    if (is_stats_label(label)) return make_error(kSigningStatsRefusal);
    auto address = ctx.host->current_url(label);
    if (!address) return make_error(kSigningUrlPrefix + address.error());
    auto url = parse_url(*address);
    if (!url) return make_error(kSigningUrlPrefix + url.error());
    if (!is_app_page_url(*url)) return make_error(kSigningPageRefusal);
    return {};
}

Status refuse_stats_window(std::string_view label) {
    if (is_stats_label(label)) return make_error(kStatsRefusal);
    return {};
}

bool ignore_stats_window(std::string_view label) { return is_stats_label(label); }

}  // namespace qv::app
