/*
 * Forwards HTTPS requests from the app's windows to two allowed domains and relays events between
 * windows. net_request checks the URL and method, builds the request from ForwarderSettings, adds
 * the app header and bearer token where the host qualifies, and returns status and body as JSON.
 * The two emit functions serialise a payload and skip windows that are closing. Settings, client,
 * token source and window host are passed in, so these functions do not reach for the shared
 * defaults themselves.
 */
#include "src/live/live.h"

#include <openssl/crypto.h>

#include <utility>

#include "config/app_config.h"
#include "config/hosts.h"
#include "platform/shell/events.h"

namespace qv::live {

namespace {

void wipe(std::string& s) {
    s.resize(s.capacity());
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// An origin that does not parse gives an empty host, which takes_bearer_token treats as no host
// qualifying.
std::string host_of_origin(std::string_view origin) {
    auto parts = http::parse_url(origin);
    return parts ? parts->host : std::string();
}

// The bearer token goes to the relay itself only: its exact host on the https port, so neither
// another subdomain nor another service on the relay's host ever sees it.
bool takes_bearer_token(const http::UrlParts& url, const ForwarderSettings& settings) {
    // A missing port means the https default, since net_request has already refused other schemes.
    return !settings.token_host.empty() && url.host == settings.token_host &&
           (!url.port || *url.port == 443);
}

bool is_allowed_https(std::string_view url, const ForwarderSettings& settings) {
    auto parts = http::parse_url(url);
    return parts && parts->scheme == "https" && !parts->host.empty() &&
           (is_under_domain(parts->host, settings.main_domain) ||
            is_under_domain(parts->host, settings.relay_domain));
}

}  // namespace

const ForwarderSettings& default_forwarder_settings() {
    static const ForwarderSettings settings = [] {
        ForwarderSettings s;
        s.main_domain = config::hosts::kMakerDomain;
        s.relay_domain = config::hosts::kMakerLiveDomain;
        s.token_host = host_of_origin(config::hosts::kStatsRelay);
        s.app_header_value = std::string("d/") + config::kVersion;
        s.user_agent = "quorvellan-polymarket/0.1.0 (live-data client)";
        return s;
    }();
    return settings;
}

http::HttpClient& tennis_http_client() {
    static const std::shared_ptr<http::HttpClient> client = http::make_http_client();
    return *client;
}

bool is_under_domain(std::string_view host, std::string_view domain) {
    if (domain.empty()) return false;
    if (host == domain) return true;
    // The character before the suffix must be a dot. For domain "b.com", "a.b.com" has one at 7 -
    // 5 - 1 = 1 and matches, while "xab.com" has an 'a' there and does not.
    return host.size() > domain.size() + 1 && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

CommandResult net_request(const NetRequest& request, http::HttpClient& client,
                          BearerTokenSource& tokens, const ForwarderSettings& settings) {
    auto url = http::parse_url(request.url);
    if (!url || url->scheme != "https" || url->host.empty() ||
        !(is_under_domain(url->host, settings.main_domain) ||
          is_under_domain(url->host, settings.relay_domain))) {
        return make_error(kHostRefused);
    }
    if (!http::is_method_token(request.method)) return make_error(kInvalidMethod);
    // The comparison is case-sensitive, so "get" is refused.
    if (request.method != "GET" && request.method != "POST") return make_error(kOnlyGetPost);

    http::HttpRequest out;
    out.method = request.method;
    out.url = request.url;
    out.user_agent = settings.user_agent;
    out.connect_timeout = settings.connect_timeout;
    out.total_timeout = settings.total_timeout;
    out.max_body_bytes = settings.max_body_bytes;
    out.proxy = http::Proxy::none;
    out.schemes = http::Schemes::https_only;
    // Redirects stay on the allowed https hosts; the client drops the bearer token on every hop.
    out.follow_redirect_if = [&settings](std::string_view target) {
        // settings is captured by reference, so it must outlive the send below.
        return is_allowed_https(target, settings);
    };
    out.headers.push_back({"Accept", "application/json"});
    if (request.body) {
        out.headers.push_back({"Content-Type", "application/json"});
        out.body = request.body;
    }
    if (is_under_domain(url->host, settings.relay_domain)) {
        out.headers.push_back({kAppHeader, settings.app_header_value});
        if (takes_bearer_token(*url, settings)) {
            if (auto token = tokens.bearer_token()) {
                std::string value = "Bearer " + *token;
                wipe(*token);
                // A token that cannot form a valid header value is left out, and the request still
                // goes ahead without it.
                if (http::is_header_value(value)) out.headers.push_back({"Authorization", value});
                wipe(value);
            }
        }
    }

    auto sent = client.send(out);
    // Wiped before the result is examined, so the failure returns below also leave no token in the
    // headers.
    for (auto& h : out.headers) wipe(h.value);
    if (!sent) return make_error(kRequestFailed);
    if (sent->body_error) return make_error(kBodyFailed);
    // An HTTP error status such as 404 is returned as ordinary data; only a failed send or an
    // unreadable body is an error.
    return Json{{"status", sent->status}, {"body", http::text_from_body(sent->body)}};
}

bool emit_to_window_if_open(shell::WindowHost& host, const ClosingCheck& closing,
                            std::string_view label, std::string_view event, const Json& payload) {
    // False covers both a closing window and an unknown label, so the caller cannot tell which it
    // was.
    if (closing(label) || !host.has_window(label)) return false;
    // A refused emit (a name the event rule rejects, a window gone in between) delivered nothing.
    return host
        .emit_to(label, shell::per_window_event_name(event, label),
                 payload.dump(-1, ' ', false, Json::error_handler_t::replace))
        .ok();
}

void emit_livescores_sync(shell::WindowHost& host, const ClosingCheck& closing,
                          const Json& payload) {
    // Serialised once for all windows. The replace handler substitutes invalid UTF-8, where the
    // default would throw.
    const std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    for (const auto& label : host.window_labels()) {
        // One closing window or refused emit does not stop delivery to the remaining windows.
        if (closing(label)) continue;
        (void)host.emit_to(label, shell::per_window_event_name(kLivescoresEvent, label), text);
    }
}

}  // namespace qv::live
