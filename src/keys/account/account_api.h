// The account API request: the windows' one road to the maker's account service. It forwards a
// page's request under the API's base address and keeps the API's refresh cookie on the native
// side, so the page only ever learns cookie names.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/http_client.h"

namespace qv::account {

// The account API's origin. The web client builds its addresses from the same value.
inline constexpr const char* ACCOUNT_API_BASE = "https://api.quorvellan.com";
inline constexpr const char* kRefreshCookieName = "qv_refresh";

inline constexpr const char* kRefusedUrlPrefix =
    "quorvellan_api_request: refused \u2014 url is not a Quorvellan affiliate host: ";
inline constexpr const char* kInvalidMethodPrefix = "Invalid HTTP method: ";
inline constexpr const char* kRequestFailedPrefix = "HTTP request failed: ";
inline constexpr const char* kBodyFailedPrefix = "Failed to read response body: ";

// Where the refresh cookie's value lives between calls. Every failure is the store's to swallow:
// a cookie that cannot be read or kept never fails a request.
class RefreshCookieStore {
public:
    virtual ~RefreshCookieStore() = default;
    // A copy of the stored value (the caller wipes it); nothing when none is stored or the store
    // cannot be read.
    virtual std::optional<std::string> load_refresh() = 0;
    // Replaces the stored value with a non-empty one.
    virtual void store_refresh(std::string_view value) = 0;
    virtual void clear_refresh() = 0;
};

// The program's store: the `refresh` field of the secrets bundle in the keychain.
std::shared_ptr<RefreshCookieStore> keychain_refresh_cookie_store();

// How one of the two clients sends.
struct ClientProfile {
    std::string user_agent;
    http::Schemes schemes = http::Schemes::https_only;
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds total_timeout{20000};
};

struct AccountApiSettings {
    std::string base = ACCOUNT_API_BASE;
    ClientProfile standard;  // every address but the loopback ones
    ClientProfile loopback;  // "http://127.0.0.1..." and "http://localhost..."
    // Larger answers fail as unreadable bodies; the API's answers are a few kilobytes.
    std::size_t max_body_bytes = 4u * 1024u * 1024u;
};

// The built-in settings: the base above, "quorvellan-polymarket/0.1.0 (account-api)" with 8 s to
// connect and 20 s in all, and its "-loopback" twin with 4 s and 10 s that may also speak http.
const AccountApiSettings& default_account_api_settings();

// The curl client every call shares, built on first use.
http::HttpClient& affiliate_http_client();

struct AccountApiRequest {
    std::string method;
    std::string url;
    std::vector<http::Header> headers;  // as the page gave them
    std::optional<std::string> body;
    bool include_refresh_cookie = false;
};

// The `headers` argument: an object whose every value is a string, else the argument error
// naming the key and `command`. Absent gives no headers.
Result<std::vector<http::Header>> headers_from_json(std::string_view command,
                                                    const std::optional<Json>& headers);

// The allow check: `url` equals the base or continues it with "/", letters compared without
// regard to case.
bool is_account_api_url(std::string_view url, std::string_view base);

// The method in upper case, or nothing when it is not an HTTP method token.
std::optional<std::string> normalize_method(std::string_view method);

// Sends the request after the allow check, the method check and the header rules, carrying and
// keeping the refresh cookie. The answer is {status, body, set_cookie_names}.
CommandResult quorvellan_api_request(
    const AccountApiRequest& request, http::HttpClient& client, RefreshCookieStore& store,
    const AccountApiSettings& settings = default_account_api_settings());

}  // namespace qv::account
