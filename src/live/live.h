// The market windows' native helpers: an HTTPS forwarder limited to the maker's two domains (it
// adds the application header and the user's bearer token for the live-data relay, so pages
// never hold the token) and two relays that push events to other windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/http/http_client.h"
#include "platform/shell/host.h"

namespace qv::live {

inline constexpr const char* kHostRefused = "net_request: refused \u2014 host is not allowed";
inline constexpr const char* kInvalidMethod = "net_request: invalid method";
inline constexpr const char* kOnlyGetPost = "net_request: only GET/POST are allowed";
inline constexpr const char* kRequestFailed = "net_request: request failed";
inline constexpr const char* kBodyFailed = "net_request: failed to read response body";
inline constexpr const char* kAppHeader = "x-qv-app";
inline constexpr const char* kLivescoresEvent = "sync-livescores";

// Where the bearer token for the relay comes from.
class BearerTokenSource {
public:
    virtual ~BearerTokenSource() = default;
    // A copy of the stored token (the caller wipes it), or nothing; never fails.
    virtual std::optional<std::string> bearer_token() = 0;
};

// The auxiliary token of the secrets bundle in the keychain.
std::shared_ptr<BearerTokenSource> keychain_bearer_token_source();

struct ForwarderSettings {
    std::string main_domain;   // the maker's main domain; it and its subdomains are allowed
    std::string relay_domain;  // the live-data relay's domain; the same, plus the app header
    // The relay's own host: the only one the bearer token goes to, and only on port 443.
    std::string token_host;
    std::string app_header_value;  // "d/" and the program's version
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds total_timeout{15000};
    // Larger answers fail as unreadable bodies; the relay's answers are a few kilobytes.
    std::size_t max_body_bytes = 4u * 1024u * 1024u;
};

// The built-in settings: the maker's hosts from the configuration, 8 s to connect, 15 s in all.
const ForwarderSettings& default_forwarder_settings();

// The curl client every forwarded request shares, built on first use.
http::HttpClient& tennis_http_client();

// `host` (lower case, as the URL parser gives it) equals `domain` or ends in "." + `domain`.
bool is_under_domain(std::string_view host, std::string_view domain);

struct NetRequest {
    std::string method;
    std::string url;
    std::optional<std::string> body;
};

// An https GET or POST to an allowed host; the answer is {status, body}, every status included.
CommandResult net_request(const NetRequest& request, http::HttpClient& client,
                          BearerTokenSource& tokens,
                          const ForwarderSettings& settings = default_forwarder_settings());

// Whether a window must be left alone because it is being closed.
using ClosingCheck = std::function<bool(std::string_view label)>;

// Emits `event`//`label` with `payload` when the window exists and is not closing; true when the
// window took the event.
bool emit_to_window_if_open(shell::WindowHost& host, const ClosingCheck& closing,
                            std::string_view label, std::string_view event, const Json& payload);

// "sync-livescores"//label with `payload` to every window that is not closing, the caller's too.
void emit_livescores_sync(shell::WindowHost& host, const ClosingCheck& closing,
                          const Json& payload);

}  // namespace qv::live
