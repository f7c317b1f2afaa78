/*
 * Answers whether a grant covers the calling window and page, whether an address fits the HTTP
 * scope, and whether a path stays in the local-data folder. admit hands out pointers to the scopes
 * that check_url and check_path take. Both checks refuse unless an allow pattern fits, and both
 * answer a rewritten value, the normalised address or the real path, which the caller must use in
 * place of its input. Nothing here keeps state between calls, and the permission table is only
 * read.
 */
#include "platform/shell/services/acl.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

namespace qv::shell::acl {
namespace {

// Wildcard match where "*" matches any run of characters that contains none of `stop`.
bool glob(std::string_view pattern, std::string_view text, std::string_view stop = {}) {
    // Walks both texts once and remembers only the latest star, to which it returns on a mismatch.
    // With "a*c" against "abcc" the star first takes nothing, then "b", then "bc", and the last
    // "c" ends the match. Going back to the latest star is enough, because an earlier one could
    // gain nothing by taking more.
    std::size_t p = 0, t = 0;
    std::optional<std::size_t> star_p, star_t;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = p++;
            star_t = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star_p && stop.find(text[*star_t]) == std::string_view::npos) {
            // Let the last star swallow one more character, unless that character stops it.
            p = *star_p + 1;
            // Matching restarts right after what the star has swallowed so far, which gives up any
            // partial match made beyond it.
            t = ++*star_t;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Left-over text was refused in the loop; left-over pattern is refused here, except trailing
    // stars, which may match nothing.
    return p == pattern.size();
}

// Changes only A to Z and so does not depend on the locale, as std::tolower would.
std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Lets unique_ptr free the libcurl handle on every return path.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies the part and frees libcurl's own string, so the result outlives the handle. A part the
// address does not have comes back as no value, which lets callers test for a user or a port by
// presence alone.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

// Any other scheme gets 0, so a pattern for it has to write its port to match an ordinary address.
std::uint16_t default_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    return 0;
}

// Scheme and host are held in lower case; path, query and fragment stay as written, because case
// counts in them.
struct Pattern {
    std::string scheme, host, path;
    std::uint16_t port = 0;
    std::optional<std::string> query, fragment;
};

// Our own configured patterns: "scheme://host[:port]/path[?query][#fragment]".
std::optional<Pattern> parse_pattern(std::string_view text) {
    Pattern p;
    auto sep = text.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    p.scheme = lower_ascii(std::string(text.substr(0, sep)));
    text.remove_prefix(sep + 3);
    auto end = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    auto colon = authority.rfind(':');
    // The scheme's default goes in first, and a port written in the pattern replaces it.
    p.port = default_port(p.scheme);
    if (colon != std::string_view::npos) {
        p.port =
            static_cast<std::uint16_t>(std::atoi(std::string(authority.substr(colon + 1)).c_str()));
        authority = authority.substr(0, colon);
    }
    p.host = lower_ascii(std::string(authority));
    // The fragment is cut off before the query is looked for, because a "?" after the "#" belongs
    // to the fragment.
    if (auto hash = text.find('#'); hash != std::string_view::npos) {
        p.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    if (auto q = text.find('?'); q != std::string_view::npos) {
        p.query = std::string(text.substr(q + 1));
        text = text.substr(0, q);
    }
    p.path = text.empty() ? "/" : std::string(text);
    return p;
}

// Resolves "." and ".." segments, reading "%2e" as "." the way browsers and many servers do, so
// an encoded dot segment cannot step out of an allowed folder.
std::string resolve_dot_segments(std::string_view path) {
    // Decoding comes before splitting, so "/a/%2e%2e/b" is first "/a/../b" and then "/b". Only the
    // encoded dot is decoded; every other escape stays as written.
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && path[i + 1] == '2' &&
            (path[i + 2] == 'e' || path[i + 2] == 'E')) {
            decoded.push_back('.');
            i += 2;
        } else {
            decoded.push_back(path[i]);
        }
    }
    std::vector<std::string> out;
    std::size_t pos = 0;
    bool trailing = false;
    while (pos <= decoded.size()) {
        auto next = decoded.find('/', pos);
        std::string seg =
            decoded.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        bool last = next == std::string::npos;
        if (seg == ".") {
            // A dot segment at the very end names a folder, so "/a/." keeps a closing slash and
            // becomes "/a/".
            trailing = last;
        } else if (seg == "..") {
            // At the top there is nothing to drop, so "/../a" becomes "/a".
            if (!out.empty()) out.pop_back();
            trailing = last;
        } else if (!(pos == 0 && seg.empty())) {
            // Only the empty piece before the leading slash is dropped. Later empty pieces are
            // kept, so "/a//b" and "/a/b/" come out unchanged.
            out.push_back(seg);
            trailing = false;
        }
        if (last) break;
        pos = next + 1;
    }
    std::string result;
    for (const auto& s : out) result += "/" + s;
    if (result.empty() || trailing) result += "/";
    return result;
}

bool has_non_ascii_or_space(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        // Covers the control characters and the space at the low end, DEL and every byte outside
        // ASCII at the high end.
        return u <= 0x20 || u >= 0x7f;
    });
}

}  // namespace

std::string full_name(std::string_view service, std::string_view command) {
    return "plugin:" + std::string(service) + "|" + std::string(command);
}

std::string full_name_of(std::string_view wire) {
    if (wire.starts_with("plugin:")) {
        auto bar = wire.find('|');
        // "plugin:" is 7 characters long, so a bar at 7 means an empty service name, and a bar at
        // the end an empty command.
        if (bar == std::string_view::npos || bar == 7 || bar + 1 == wire.size()) return {};
        return std::string(wire);
    }
    auto dot = wire.find('.');
    // The first dot divides the name: "a.b.c" is command "b.c" of service "a".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == wire.size()) return {};
    return full_name(wire.substr(0, dot), wire.substr(dot + 1));
}

// No stop characters are passed, so "*" crosses anything: "main-*" matches "main-" and "main-2"
// but not "main".
bool label_matches(std::string_view pattern, std::string_view label) {
    return glob(pattern, label);
}

bool is_embedded_page(std::string_view page_url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    std::string text(page_url);
    // libcurl does not know the "app" scheme and would refuse the address without this flag.
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    auto scheme = url_part(u.get(), CURLUPART_SCHEME);
    auto host = url_part(u.get(), CURLUPART_HOST);
    if (!scheme || !host) return false;
    // The port is asked for without a default, so only one written in the address counts.
    if (url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PORT)) return false;
    return lower_ascii(*scheme) == "app" && lower_ascii(*host) == "localhost";
}

std::string not_allowed_error(std::string_view full) {
    return "Command " + std::string(full) + " not allowed by ACL";
}

// The first entry that fits both page and window decides, and its scope alone goes with the call,
// even if a later entry would fit too. The answer points into `table`, which must outlive it.
Result<Admission> admit(const PermissionTable& table, std::string_view full, std::string_view label,
                        std::string_view page_url) {
    auto it = table.granted.find(std::string(full));
    if (it == table.granted.end()) return make_error(not_allowed_error(full));
    bool embedded = is_embedded_page(page_url);
    for (const GrantEntry& entry : it->second) {
        if (entry.local_pages_only && !embedded) continue;
        bool window_ok = std::any_of(entry.windows.begin(), entry.windows.end(),
                                     [&](const std::string& p) { return label_matches(p, label); });
        if (!window_ok) continue;
        Admission a;
        a.entry = &entry;
        if (entry.scope) {
            auto s = table.command_scopes.find(*entry.scope);
            if (s != table.command_scopes.end()) a.command_scope = &s->second;
        }
        // Skips "plugin:", so "plugin:fs|read_file" looks up the scope of "fs".
        std::string_view rest = full.substr(7);
        std::string service(rest.substr(0, rest.find('|')));
        if (auto s = table.service_scopes.find(service); s != table.service_scopes.end())
            a.service_scope = &s->second;
        return a;
    }
    return make_error(not_allowed_error(full));
}

bool may_listen(const PermissionTable& table, std::string_view label) {
    // A fixed app address stands in for the page, so only the window's label decides.
    return admit(table, "plugin:event|listen", label, "app://localhost/").ok();
}

std::string url_not_allowed_error(std::string_view url) {
    return "url not allowed on the configured scope: " + std::string(url);
}

// The address is parsed once by libcurl, and every comparison uses the parsed parts, never the raw
// text. A part that cannot be read refuses the address as a whole.
Result<std::string> check_url(const Scope& scope, std::string_view url) {
    auto refuse = [&] { return Result<std::string>(make_error(url_not_allowed_error(url))); };
    if (has_non_ascii_or_space(url)) return refuse();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    std::string text(url);
    // With no flags set, libcurl refuses an address that lacks a scheme or has one it does not
    // support.
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return refuse();
    auto scheme = url_part(u.get(), CURLUPART_SCHEME);
    auto host = url_part(u.get(), CURLUPART_HOST);
    auto port_text = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto path = url_part(u.get(), CURLUPART_PATH);
    auto normalised = url_part(u.get(), CURLUPART_URL);
    if (!scheme || !host || !port_text || !path || !normalised) return refuse();
    if (url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PASSWORD) ||
        url_part(u.get(), CURLUPART_OPTIONS))
        return refuse();
    std::string lhost = lower_ascii(*host);
    // A host still holding one of these characters is refused, which also rules out IPv6 addresses
    // in brackets.
    if (lhost.find_first_of("%/?#@:[]\\") != std::string::npos) return refuse();
    auto query = url_part(u.get(), CURLUPART_QUERY);
    auto fragment = url_part(u.get(), CURLUPART_FRAGMENT);
    std::string lscheme = lower_ascii(*scheme);
    int port = std::atoi(port_text->c_str());
    std::string check_path = resolve_dot_segments(*path);

    // True when one scope value covers the address. A value without a "url" text or with a pattern
    // that does not parse matches nothing.
    auto matches = [&](const Json& value) {
        if (!value.is_object() || !value.contains("url") || !value["url"].is_string()) return false;
        auto p = parse_pattern(value["url"].get_ref<const std::string&>());
        if (!p || p->scheme != lscheme || p->port != port) return false;
        if (!glob(p->host, lhost, "/?#@:")) return false;
        if (!glob(p->path, check_path)) return false;
        if (p->query && !glob(*p->query, query.value_or(""))) return false;
        if (p->fragment && !glob(*p->fragment, fragment.value_or(""))) return false;
        return true;
    };
    // Deny patterns are tried first, so they win over any allow pattern that fits as well.
    if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return refuse();
    if (std::any_of(scope.allow.begin(), scope.allow.end(), matches)) return *normalised;
    return refuse();
}

namespace {

// The real path of an absolute, lexically normal path: every symbolic link among the components
// that exist is followed (the last one only when asked); from the first missing component on the
// rest is kept as written. Nothing when links loop.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& p, LastLink last) {
    namespace fs = std::filesystem;
    // Bounds the total number of links followed, so that a link pointing at itself ends in a
    // refusal instead of an endless loop.
    constexpr int kMaxLinks = 40;
    std::deque<std::string> todo;
    for (const fs::path& c : p.relative_path()) todo.push_back(c.string());
    fs::path done = "/";
    int links = 0;
    while (!todo.empty()) {
        std::string c = std::move(todo.front());
        todo.pop_front();
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            done = done.parent_path();  // `done` is real already, so its parent is too
            continue;
        }
        fs::path next = done / c;
        struct stat st {};
        // Must come before the link test, or a link that is to be kept would be followed. Links
        // met earlier put their parts in front of the rest, so the last component stays last.
        if (todo.empty() && last == LastLink::keep) return next;
        if (::lstat(next.c_str(), &st) != 0) {
            for (const std::string& rest : todo) next /= rest;  // missing: the rest as written
            // The rest may hold ".." from a link's target, which is resolved in the text here
            // because nothing exists to walk through.
            return next.lexically_normal();
        }
        if (!S_ISLNK(st.st_mode)) {
            done = std::move(next);
            continue;
        }
        if (++links > kMaxLinks) return std::nullopt;
        // One byte more than the reported length, so a completely filled buffer shows that the
        // target was longer than expected. Some links, as under /proc, report length 0 and get
        // room for 255.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        fs::path t(target);
        // A relative target is resolved from the folder holding the link, which `done` still
        // names.
        if (t.is_absolute()) done = "/";
        std::vector<std::string> parts;
        for (const fs::path& tc : t.relative_path()) parts.push_back(tc.string());
        todo.insert(todo.begin(), parts.begin(), parts.end());
    }
    return done;
}

// Compares whole components: "/ab" against "/a" gives "../ab" and is refused, where a plain text
// prefix would accept it. Equal paths give "." and pass.
bool same_or_below(const std::filesystem::path& p, const std::filesystem::path& root) {
    auto rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::string forbidden_path_error(std::string_view path) {
    return "forbidden path: " + std::string(path);
}

Result<std::filesystem::path> check_path(const Scope& scope, std::string_view path,
                                         const std::filesystem::path& app_local_data,
                                         LastLink last) {
    namespace fs = std::filesystem;
    auto refuse = [&] { return Result<fs::path>(make_error(forbidden_path_error(path))); };
    // System calls end a path at the first NUL, so the text checked and the file opened could
    // differ.
    if (path.empty() || path.find('\0') != std::string_view::npos || app_local_data.empty())
        return refuse();
    constexpr std::string_view kVar = "$APPLOCALDATA";
    fs::path root = app_local_data.lexically_normal();
    // Folders are compared without a closing slash, since std::filesystem treats "/a/" and "/a" as
    // different paths.
    if (root.has_filename() == false) root = root.parent_path();
    fs::path p;
    // The variable must be a whole component, so "$APPLOCALDATAX" is not taken for it.
    if (path.starts_with(kVar) && (path.size() == kVar.size() || path[kVar.size()] == '/')) {
        // For "$APPLOCALDATA/logs" the text from position 14, "logs", is joined to the folder; the
        // bare variable has 13 characters, and the minimum keeps substr in range.
        p = root / std::string(path.substr(std::min(path.size(), kVar.size() + 1)));
    } else {
        p = fs::path(std::string(path));
    }
    if (!p.is_absolute()) return refuse();
    p = p.lexically_normal();
    if (!p.has_filename() && p != p.root_path()) p = p.parent_path();

    bool admitted = false;
    for (const Json& value : scope.allow) {
        if (!value.is_object() || !value.contains("path") || !value["path"].is_string()) continue;
        std::string pattern = value["path"].get<std::string>();
        bool below = pattern.ends_with("/**");
        if (below) pattern.resize(pattern.size() - 3);
        if (pattern != kVar) continue;  // the only variable the shell resolves
        admitted = admitted || (below ? same_or_below(p, root) && p != root : p == root);
    }
    if (!admitted) return refuse();

    // The text passed; now what it really names. The folder itself may sit behind a link (a
    // home folder on another disk), so both sides are compared as real paths.
    auto real_root = real_path(root, LastLink::follow);
    // The folder itself is followed even when links are to be kept; otherwise a folder that is a
    // link would not compare equal to its own real path.
    auto real = real_path(p, p == root ? LastLink::follow : last);
    if (!real_root || !real) return refuse();
    if (!same_or_below(*real, *real_root)) return refuse();
    return *real;
}

}  // namespace qv::shell::acl
