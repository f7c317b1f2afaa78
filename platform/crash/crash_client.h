// The crash-report client: holds the breadcrumbs of the process, turns fatal errors into events,
// runs them through the before-send hook and sends them as envelopes to the configured ingest.
// It never throws and never blocks a caller for longer than the transport's time limit.
#pragma once

#include "platform/base/result.h"
#include "platform/http/http_client.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::crash {

inline constexpr const char* kCrashRelease = "quorvellan-polymarket@2.0.51";
inline constexpr const char* kCrashServerName = "desktop";
inline constexpr std::size_t kMaxBreadcrumbs = 100;

// The parts of a service address "https://<public key>@<host>[:port][/path]/<project id>".
struct Dsn {
    std::string scheme;  // "https" or "http"
    std::string public_key;
    std::string host;
    std::uint16_t port = 0;
    std::string path;  // before the project id, without a trailing "/"
    std::string project_id;
    std::string text;  // the address as given

    // <scheme>://<host>[:port]<path>/api/<project>/envelope/
    std::string envelope_url() const;
};
Result<Dsn> parse_dsn(std::string_view text);

// The value of an environment variable; one that is not valid UTF-8 counts as unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

struct ClientOptions {
    std::string dsn;
    std::string release = kCrashRelease;
    std::string server_name = kCrashServerName;
    std::string environment = "production";
    double sample_rate = 1.0;
    std::size_t max_breadcrumbs = kMaxBreadcrumbs;
    std::optional<std::string> http_proxy;
    std::optional<std::string> https_proxy;
    // False only when "SSL_VERIFY" is exactly "false". The transport keeps checking
    // certificates regardless: reports are never sent to a peer that was not verified.
    bool verify_tls = true;
    std::function<Json(Json)> before_send;
};

// The options of this program: the built-in address (else "SENTRY_DSN" when that one does not
// parse), "SENTRY_ENVIRONMENT" else "production", the proxy variables and "SSL_VERIFY".
ClientOptions crash_client_options(std::string built_in_dsn, std::function<Json(Json)> before_send,
                                   const EnvLookup& env = process_env);

// Where the program's reports go: a setting of the build.
std::string built_in_dsn();

// Delivers one envelope with the client's proxy and certificate options.
class Transport {
public:
    virtual ~Transport() = default;
    virtual Status send_envelope(const Dsn& dsn, const ClientOptions& options,
                                 const std::string& body) = 0;
};

// POSTs envelopes through the program's HTTP client (null: a new libcurl client), with the
// options' proxy for the address's scheme and one time limit for the whole exchange.
std::unique_ptr<Transport> make_http_transport(
    std::shared_ptr<http::HttpClient> client = nullptr,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// The envelope of one event: header line with event id, address and send time, item header,
// the event's JSON.
std::string build_event_envelope(const Dsn& dsn, const Json& event, std::string_view sent_at);

class Client {
public:
    // A client whose address does not parse runs disabled: it accepts and drops everything.
    Client(ClientOptions options, std::unique_ptr<Transport> transport);

    bool enabled() const { return dsn_.has_value(); }
    const ClientOptions& options() const { return options_; }

    // Adds a breadcrumb (a "timestamp" is set when missing); the oldest beyond the cap go first.
    void add_breadcrumb(Json crumb);
    std::deque<Json> breadcrumbs() const;

    // Fills the event's defaults, attaches the breadcrumbs, runs the before-send hook and sends
    // it; answers the event id.
    Result<std::string> capture_event(Json event);
    // A fatal-level event for an exception of `type` with `value`, raised at the stack
    // `frames` (innermost first), with the loaded modules and the device's context.
    Result<std::string> capture_fatal_exception(std::string type, std::optional<std::string> value,
                                                const std::vector<std::uintptr_t>& frames = {});

  private:
    ClientOptions options_;
    std::optional<Dsn> dsn_;
    std::unique_ptr<Transport> transport_;
    mutable std::mutex mu_;
    std::deque<Json> breadcrumbs_;
};

// The process-wide client (disabled until one is installed).
Client& process_client();
void install_process_client(std::unique_ptr<Client> client);

// A terminate handler that captures the current exception as a fatal event through the process
// client and then runs the handler that was there before.
void install_fatal_capture();

// The event parts that say where a fatal error happened: the stack trace of `frames` (outermost
// first, as the service reads them), the loaded modules with their build ids, and the OS and
// device contexts.
Json stacktrace_of(const std::vector<std::uintptr_t>& frames);
Json debug_images();
Json device_contexts();

// RFC 3339 UTC time with milliseconds, as the service expects.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

}  // namespace qv::crash
