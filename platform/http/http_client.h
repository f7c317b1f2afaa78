// One HTTP client for the whole program, over libcurl. Callers build an HttpRequest with their
// own time limits, size cap, proxy choice and redirect policy and send it on a blocking pool;
// src/ sees only this header, so every caller can be tested against a fake HttpClient.
#pragma once

#include "platform/base/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::http {

inline constexpr std::size_t kDefaultMaxBodyBytes = 16u * 1024u * 1024u;

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

enum class Proxy {
    none,              // connect directly; proxy variables are ignored
    from_environment,  // honour https_proxy / HTTPS_PROXY / http_proxy / no_proxy as curl does
};

enum class Schemes {
    https_only,
    http_and_https,
};

// Decides whether a redirect to `url` (absolute, already resolved) may be followed.
using RedirectCheck = std::function<bool(std::string_view url)>;

struct HttpRequest {
    std::string method = "GET";  // sent as given; callers validate it first
    std::string url;
    // Sent in this order. The client adds no Content-Type of its own; "Accept: */*" and the
    // accepted encodings are curl's unless a header here replaces them.
    std::vector<Header> headers;
    std::optional<std::string> body;  // sent byte for byte, also with GET
    std::string user_agent;

    std::chrono::milliseconds connect_timeout{8000};
    // Covers the whole exchange: every redirect hop and reading the body.
    std::chrono::milliseconds total_timeout{20000};
    // The largest body accepted, after decoding; a larger one fails as a body error.
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;

    Proxy proxy = Proxy::none;
    std::string proxy_url;  // when set, used instead of the environment
    Schemes schemes = Schemes::https_only;

    // Empty: no redirect is followed and the 3xx answer is the response. Set: a redirect is
    // followed only to a target that passes; credential headers (Authorization, Cookie,
    // Proxy-Authorization, ...) are dropped on every followed hop, wherever it goes.
    RedirectCheck follow_redirect_if;
    int max_redirects = 10;
};

struct HttpResponse {
    std::uint16_t status = 0;
    // The final answer's headers in the order they arrived, names as the server wrote them.
    std::vector<Header> headers;
    std::string body;
    std::string url;  // the address that gave the final answer
    // Set when the answer's head arrived but its body could not be read whole (stalled past
    // the time limit, cut off, larger than max_body_bytes); `body` is then not usable.
    std::optional<std::string> body_error;
    // The body error is the size cap: an announced Content-Length or the bytes received so far
    // went past max_body_bytes.
    bool body_too_large = false;

    // Every value of the header `name` (ASCII case ignored), in arrival order.
    std::vector<std::string> header_values(std::string_view name) const;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Blocking; may be called from several threads at once. The error is the transport
    // failure (resolution, connection, TLS, time-out before the answer's head) as a sentence.
    virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// The libcurl client: system trust roots, TLS verification always on, no cookie engine.
std::shared_ptr<HttpClient> make_http_client();

// Text rules shared by the callers that forward a page's method and headers.
bool is_method_token(std::string_view method);        // RFC 9110 token, non-empty
bool is_header_name(std::string_view name);           // RFC 9110 token, non-empty
bool is_header_value(std::string_view value);         // no control byte but tab; 128+ allowed
bool is_credential_header(std::string_view name);     // dropped on redirects
bool iequals_ascii(std::string_view a, std::string_view b);

// A body as text: UTF-8 with every invalid sequence replaced by U+FFFD (one per maximal invalid
// subpart, as browsers decode), so the result can always go into a JSON answer.
std::string text_from_body(std::string_view bytes);

// An absolute URL as libcurl itself reads it, so a caller's check sees the host that the
// request will really reach.
struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case; international names in their punycode form
    std::optional<std::uint16_t> port;  // only when written in the URL
};
Result<UrlParts> parse_url(std::string_view url);

#ifdef QV_TEST_BUILD
// Test configuration only: loopback peers stand in for the real hosts.
namespace test_seam {
// A PEM file trusted in addition to the system roots (empty: none). Without a call, the
// variable QV_TEST_HTTP_EXTRA_CA is used.
void set_extra_ca_file(std::string path);
// curl CONNECT_TO entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT": requests keep their URL (and
// so their TLS name check) but connect to the given peer. Without a call, the comma-separated
// variable QV_TEST_HTTP_CONNECT_TO is used.
void set_connect_to(std::vector<std::string> entries);
void reset();
}  // namespace test_seam
#endif

}  // namespace qv::http
