/*
 * Turns one page request into one call to the account API and its answer into JSON holding the
 * status, the body and the cookie names. The address check and then the method check can each end
 * the call before the store or the client is touched. After that a profile is picked, the page's
 * headers are filtered, and the stored refresh cookie is added if asked for. On the way back each
 * Set-Cookie line is read and the refresh value goes to the store, so only names reach the caller.
 */
#include "src/keys/account/account_api.h"

#include <openssl/crypto.h>

#include <array>
#include <utility>

#include "platform/shell/command_args.h"

namespace qv::account {

namespace {

// Growing to the full capacity first brings bytes left behind by an earlier, longer value into the
// cleansed range. It does not reallocate, so the same buffer is overwritten.
void wipe(std::string& s) {
    s.resize(s.capacity());
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The only characters beyond ASCII whose full Unicode upper-case form is all ASCII; every other
// one stays outside ASCII and so can never be part of a method token.
struct UpperToAscii {
    std::string_view utf8;
    std::string_view upper;
};
constexpr std::array<UpperToAscii, 10> kUpperToAscii = {{
    {"\xC3\x9F", "SS"},      // sharp s
    {"\xC4\xB1", "I"},       // dotless i
    {"\xC5\xBF", "S"},       // long s
    {"\xEF\xAC\x80", "FF"},  // ligatures ff, fi, fl, ffi, ffl, long s t, st
    {"\xEF\xAC\x81", "FI"},
    {"\xEF\xAC\x82", "FL"},
    {"\xEF\xAC\x83", "FFI"},
    {"\xEF\xAC\x84", "FFL"},
    {"\xEF\xAC\x85", "ST"},
    {"\xEF\xAC\x86", "ST"},
}};

// Letter case is ignored, so "COOKIE" and "cookie" are both held back. The user agent and the
// cookie are set by the request code from its own sources.
bool is_forbidden_forward(std::string_view name) {
    for (const char* own : {"host", "cookie", "user-agent", "content-length"}) {
        if (http::iequals_ascii(name, own)) return true;
    }
    return false;
}

bool is_cookie_byte(unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); }

std::string_view trim_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Both literals are 16 bytes long, so one cut serves both comparisons. The result picks a profile
// and grants nothing: the allow check has already run on the same address.
bool starts_with_loopback(std::string_view url) {
    // Exactly 16 bytes are compared, in their letter case.
    if (url.size() < 16) return false;
    const std::string_view head = url.substr(0, 16);
    return head == "http://127.0.0.1" || head == "http://localhost";
}

// Reads one Set-Cookie value: the cookie's name and value, or nothing when it is skipped.
std::optional<std::pair<std::string_view, std::string_view>> read_set_cookie(std::string_view v) {
    for (char ch : v) {
        if (!is_cookie_byte(static_cast<unsigned char>(ch))) return std::nullopt;
    }
    std::string_view pair = trim_space(v.substr(0, v.find(';')));
    // The first "=" splits the pair, so "a=b=c" gives the value "b=c". An empty value is still
    // returned, because the caller reads it as a deletion.
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = trim_space(pair.substr(0, eq));
    std::string_view value = trim_space(pair.substr(eq + 1));
    if (name.empty()) return std::nullopt;
    return std::make_pair(name, value);
}

}  // namespace

const AccountApiSettings& default_account_api_settings() {
    static const AccountApiSettings settings = [] {
        AccountApiSettings s;
        s.standard = {"quorvellan-polymarket/0.1.0 (account-api)", http::Schemes::https_only,
                      std::chrono::seconds(8), std::chrono::seconds(20)};
        s.loopback = {"quorvellan-polymarket/0.1.0 (account-api-loopback)",
                      http::Schemes::http_and_https, std::chrono::seconds(4),
                      std::chrono::seconds(10)};
        return s;
    }();
    return settings;
}

http::HttpClient& affiliate_http_client() {
    static const std::shared_ptr<http::HttpClient> client = http::make_http_client();
    return *client;
}

Result<std::vector<http::Header>> headers_from_json(std::string_view command,
                                                    const std::optional<Json>& headers) {
    std::vector<http::Header> out;
    if (!headers) return out;
    if (!headers->is_object()) {
        return make_error(shell::command_arg_type_error(command, "headers", "an object", *headers));
    }
    // The first value that is not a string ends the call with an error, so no partial list is
    // returned.
    for (const auto& [name, value] : headers->items()) {
        if (!value.is_string()) {
            return make_error(shell::command_arg_type_error(command, "headers", "a string", value));
        }
        out.push_back({name, value.get<std::string>()});
    }
    return out;
}

bool is_account_api_url(std::string_view url, std::string_view base) {
    // ASCII letters only: a look-alike such as the Kelvin sign, which full Unicode lower-casing
    // turns into "k", must not pass for a letter of the base's host.
    if (url.size() < base.size()) return false;
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (lower_ascii(url[i]) != lower_ascii(base[i])) return false;
    }
    return url.size() == base.size() || url[base.size()] == '/';
}

// ASCII bytes are upper-cased one by one and other bytes must match a table entry: "po\xC5\xBFt"
// becomes "POST". The token check comes last, on the upper-cased text.
std::optional<std::string> normalize_method(std::string_view method) {
    std::string out;
    out.reserve(method.size());
    std::size_t i = 0;
    while (i < method.size()) {
        const auto c = static_cast<unsigned char>(method[i]);
        if (c < 0x80) {
            out.push_back(upper_ascii(method[i]));
            ++i;
            continue;
        }
        bool mapped = false;
        for (const auto& m : kUpperToAscii) {
            // substr stops at the end of the text, so a sequence cut short there does not match
            // and the method is refused.
            if (method.substr(i, m.utf8.size()) == m.utf8) {
                out += m.upper;
                i += m.utf8.size();
                mapped = true;
                break;
            }
        }
        if (!mapped) return std::nullopt;
    }
    if (!http::is_method_token(out)) return std::nullopt;
    return out;
}

CommandResult quorvellan_api_request(const AccountApiRequest& request, http::HttpClient& client,
                                     RefreshCookieStore& store,
                                     const AccountApiSettings& settings) {
    // This check must stay first: everything below, including loading the cookie, relies on the
    // address being under the base.
    if (!is_account_api_url(request.url, settings.base)) {
        return make_error(kRefusedUrlPrefix + request.url);
    }
    auto method = normalize_method(request.method);
    if (!method) return make_error(kInvalidMethodPrefix + request.method);

    const ClientProfile& profile =
        starts_with_loopback(request.url) ? settings.loopback : settings.standard;

    http::HttpRequest out;
    out.method = std::move(*method);
    out.url = request.url;
    out.user_agent = profile.user_agent;
    out.schemes = profile.schemes;
    out.connect_timeout = profile.connect_timeout;
    out.total_timeout = profile.total_timeout;
    out.max_body_bytes = settings.max_body_bytes;
    out.proxy = http::Proxy::none;
    // A redirect is followed only while it stays under the base; the client drops the cookie
    // and any Authorization on every followed hop.
    out.follow_redirect_if = [base = settings.base](std::string_view url) {
        return is_account_api_url(url, base);
    };
    // A header that fails a rule is dropped silently and the request still goes out without it.
    for (const auto& h : request.headers) {
        if (is_forbidden_forward(h.name) || !http::is_header_name(h.name) ||
            !http::is_header_value(h.value))
            continue;
        out.headers.push_back(h);
    }
    if (request.include_refresh_cookie) {
        if (auto value = store.load_refresh()) {
            // An empty value or one that cannot stand in a header is left out, and the request
            // goes on without a cookie.
            if (!value->empty() && http::is_header_value(*value)) {
                out.headers.push_back({"Cookie", std::string(kRefreshCookieName) + "=" + *value});
            }
            wipe(*value);
        }
    }
    out.body = request.body;

    auto sent = client.send(out);
    // Runs before the error check so that the header copies, the cookie among them, are wiped on
    // failure as well as on success.
    for (auto& h : out.headers) wipe(h.value);
    if (!sent) return make_error(kRequestFailedPrefix + sent.error());
    http::HttpResponse& response = *sent;

    Json names = Json::array();
    // Cookies are handled before the body error is looked at, so a new refresh value is kept even
    // when the body was lost.
    for (auto& h : response.headers) {
        if (!http::iequals_ascii(h.name, "set-cookie")) continue;
        if (auto cookie = read_set_cookie(h.value)) {
            const auto [name, value] = *cookie;
            names.push_back(std::string(name));
            // The name must match in its exact letter case. If the answer sets it more than once,
            // the last one decides.
            if (name == kRefreshCookieName) {
                if (value.empty()) {
                    store.clear_refresh();
                } else {
                    store.store_refresh(value);
                }
            }
        }
        // Must follow the use of name and value, which are views into this string.
        wipe(h.value);
    }

    if (response.body_error) return make_error(kBodyFailedPrefix + *response.body_error);
    return Json{{"status", response.status},
                {"body", http::text_from_body(response.body)},
                {"set_cookie_names", std::move(names)}};
}

}  // namespace qv::account
