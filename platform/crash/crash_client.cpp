/*
 * Builds crash events and posts them as Sentry envelopes over HTTP. A Client parses its address
 * once, on construction, and refuses events when that fails. A fatal error runs from the terminate
 * handler through capture_fatal_exception, which adds stack and modules, to capture_event, which
 * fills defaults, attaches breadcrumbs and runs the hook; build_event_envelope then makes the text
 * that the transport sends. Breadcrumbs are shared under the client's own mutex, while the
 * process-wide client sits in a slot with a separate one. The terminate handler reports through
 * whichever client is in that slot, so install one before fatal errors are to be reported.
 */
#include "platform/crash/crash_client.h"

#include "platform/base/random.h"
#include "platform/crash/stack_trace.h"

#include <cxxabi.h>
#include <atomic>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#ifndef QV_CRASH_DSN
#define QV_CRASH_DSN ""
#endif

namespace qv::crash {
namespace {

// Decodes each sequence to its code point instead of only checking byte patterns, because the
// range test further down needs the value. An empty string is valid.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start
        // one, such as a stray continuation byte.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        // Drops the length bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F leaves 3;
        // the loop then makes (3 << 6) | 0x29 = 0xE9.
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += n;
    }
    return true;
}

// Invalid UTF-8 inside a string is replaced rather than thrown on, so odd bytes in an exception
// message cannot stop a report. Indent -1 gives compact output without raw line breaks, which the
// line-based envelope depends on.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

constexpr const char* kSdkName = "quorvellan.crash";
constexpr const char* kSdkVersion = "2.0.51";

Json sdk_info() { return {{"name", kSdkName}, {"version", kSdkVersion}}; }

std::string new_event_id() {
    auto hex = random_hex(16);
    if (hex) return *hex;
    // Without kernel entropy an id still has to be unique enough to tell events apart.
    auto now = std::chrono::system_clock::now().time_since_epoch().count();
    // Two fields of 16 hex digits plus the terminating zero: the clock ticks first, then the
    // process id.
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(now),
                  static_cast<unsigned long long>(::getpid()));
    return buf;
}

class HttpTransport final : public Transport {
public:
    HttpTransport(std::shared_ptr<http::HttpClient> client, std::chrono::milliseconds timeout)
        : client_(std::move(client)), timeout_(timeout) {}

    // Any status outside 200 to 299 becomes an error, just as a failed exchange does, so a caller
    // sees one kind of failure. The public key travels in the X-Sentry-Auth header, not in the
    // URL.
    Status send_envelope(const Dsn& dsn, const ClientOptions& options,
                         const std::string& body) override {
        http::HttpRequest req;
        req.method = "POST";
        req.url = dsn.envelope_url();
        req.headers = {{"Content-Type", "application/x-sentry-envelope"},
                       {"X-Sentry-Auth", "Sentry sentry_version=7, sentry_client=" +
                                             std::string(kSdkName) + "/" + kSdkVersion +
                                             ", sentry_key=" + dsn.public_key}};
        req.body = body;
        req.user_agent = std::string(kSdkName) + "/" + kSdkVersion;
        req.connect_timeout = timeout_;
        req.total_timeout = timeout_;
        req.max_body_bytes = 64 * 1024;
        req.schemes = http::Schemes::http_and_https;
        // The proxy choice is the client's own options, never curl's reading of the environment.
        const auto& proxy = dsn.scheme == "https" ? options.https_proxy : options.http_proxy;
        req.proxy = http::Proxy::none;
        // A proxy variable that is set but empty leaves the request without a proxy.
        if (proxy && !proxy->empty()) req.proxy_url = *proxy;
        auto answer = client_->send(req);
        if (!answer) return make_error("sending the crash report failed: " + answer.error());
        if (answer->status < 200 || answer->status > 299) {
            return make_error("the crash-report service refused the report with status " +
                              std::to_string(answer->status));
        }
        return {};
    }

private:
    std::shared_ptr<http::HttpClient> client_;
    std::chrono::milliseconds timeout_;
};

}  // namespace

namespace {

// The slot and its mutex are function-local statics, so they are constructed on first use and do
// not depend on the initialization order of other source files. Touch the slot only with
// client_slot_mu held.
std::unique_ptr<Client>& client_slot() {
    static std::unique_ptr<Client> slot;
    return slot;
}
std::mutex& client_slot_mu() {
    static std::mutex mu;
    return mu;
}

// Written by install_fatal_capture and run at the end of our handler; null when there was no
// handler to pass on to.
std::terminate_handler g_previous_terminate = nullptr;

void fatal_capture_terminate() {
    static std::atomic<bool> entered{false};
    // Only the first entry captures. If the capture itself ends in std::terminate, the second
    // entry skips to the previous handler instead of recursing.
    if (!entered.exchange(true)) {
        if (auto current = std::current_exception()) {
            std::string type = "unknown";
            if (auto* info = abi::__cxa_current_exception_type()) {
                int status = 0;
                // The demangled name is allocated with malloc, hence the free below, which also
                // accepts the null of a failed call. On failure the mangled name is reported
                // instead.
                char* name = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
                type = (status == 0 && name) ? name : info->name();
                std::free(name);
            }
            std::optional<std::string> value;
            try {
                // An exception_ptr gives no direct access to its object, so it is rethrown to read
                // the message. A thrown type without a branch here, such as an int, is caught by
                // the last handler and reported with its type but no value.
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                value = e.what();
            } catch (const std::string& s) {
                value = s;
            } catch (const char* s) {
                if (s) value = s;
            } catch (...) {
            }
            // Where it was thrown when that is known; else where it ended up.
            auto frames = thrown_at_stack(current);
            if (frames.empty()) frames = capture_stack(1);
            (void)process_client().capture_fatal_exception(std::move(type), std::move(value),
                                                           frames);
        } else {
            (void)process_client().capture_fatal_exception("std::terminate", std::nullopt,
                                                           capture_stack(1));
        }
    }
    // A terminate handler must not return, so abort ends the process if the previous handler does
    // come back.
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

}  // namespace

std::string Dsn::envelope_url() const {
    return scheme + "://" + host + (port ? ":" + std::to_string(port) : "") + path + "/api/" +
           project_id + "/envelope/";
}

// Cuts the address from left to right: scheme, key up to "@", host and port up to the first "/",
// then the path, whose last segment is the project id. The first part that does not fit ends the
// parse with an error.
Result<Dsn> parse_dsn(std::string_view text) {
    Dsn d;
    d.text = std::string(text);
    auto sep = text.find("://");
    if (sep == std::string_view::npos) return make_error("crash-report address has no scheme");
    d.scheme = std::string(text.substr(0, sep));
    if (d.scheme != "https" && d.scheme != "http") {
        return make_error("crash-report address must be http or https");
    }
    std::string_view rest = text.substr(sep + 3);
    auto at = rest.find('@');
    if (at == std::string_view::npos || at == 0) {
        return make_error("crash-report address has no public key");
    }
    std::string_view key = rest.substr(0, at);
    // Whatever follows a colon in the key part is dropped: "abc:def@" gives the key "abc". With
    // nothing before the colon the key ends up empty and is refused after the loop.
    if (auto colon = key.find(':'); colon != std::string_view::npos) key = key.substr(0, colon);
    for (char c : key) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return make_error("crash-report address has a malformed public key");
        }
    }
    if (key.empty()) return make_error("crash-report address has no public key");
    d.public_key = std::string(key);
    rest = rest.substr(at + 1);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return make_error("crash-report address has no project");
    std::string_view hostport = rest.substr(0, slash);
    std::string_view path = rest.substr(slash);  // begins with "/"
    if (auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
        std::string_view port = hostport.substr(colon + 1);
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The whole text after the colon must be a number from 1 to 65535. "80x" leaves ptr short
        // of the end, and an empty port makes from_chars report an error.
        if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) {
            return make_error("crash-report address has a malformed port");
        }
        d.port = static_cast<std::uint16_t>(value);
        hostport = hostport.substr(0, colon);
    }
    if (hostport.empty()) return make_error("crash-report address has no host");
    d.host = std::string(hostport);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // The path starts with "/" or has been trimmed to nothing. For "/sub/42" last is 4, which
    // gives project "42" and path "/sub". For an empty path rfind returns npos, npos + 1 wraps to
    // 0, and the empty project is refused below.
    auto last = path.rfind('/');
    std::string_view project = path.substr(last + 1);
    if (project.empty() ||
        project.find_first_not_of("0123456789") != std::string_view::npos) {
        return make_error("crash-report address has no numeric project id");
    }
    d.project_id = std::string(project);
    d.path = std::string(path.substr(0, last));
    return d;
}

// Returns a copy, so the result does not depend on the environment staying unchanged.
std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::string built_in_dsn() { return QV_CRASH_DSN; }

ClientOptions crash_client_options(std::string built_in, std::function<Json(Json)> before_send,
                                   const EnvLookup& env) {
    ClientOptions o;
    o.dsn = std::move(built_in);
    // The environment's address is taken over without a check here; if it does not parse either,
    // the Client constructor leaves the client disabled.
    if (!parse_dsn(o.dsn).ok()) {
        if (auto from_env = env("SENTRY_DSN")) o.dsn = *from_env;
    }
    if (auto e = env("SENTRY_ENVIRONMENT")) o.environment = *e;
    // The upper-case name wins over the lower-case one. With process_env, a variable set to an
    // empty string still counts as found, so it stops the fallback and later means "no proxy" to
    // HttpTransport.
    o.http_proxy = env("HTTP_PROXY");
    if (!o.http_proxy) o.http_proxy = env("http_proxy");
    o.https_proxy = env("HTTPS_PROXY");
    if (!o.https_proxy) o.https_proxy = env("https_proxy");
    // Without an HTTPS proxy of its own, an https address goes through the HTTP proxy. This has to
    // come after both lookups of http_proxy.
    if (!o.https_proxy) o.https_proxy = o.http_proxy;
    auto verify = env("SSL_VERIFY");
    o.verify_tls = !(verify && *verify == "false");
    o.before_send = std::move(before_send);
    return o;
}

std::unique_ptr<Transport> make_http_transport(std::shared_ptr<http::HttpClient> client,
                                               std::chrono::milliseconds timeout) {
    if (!client) client = http::make_http_client();
    return std::make_unique<HttpTransport>(std::move(client), timeout);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    // Whole milliseconds are split into seconds for the calendar fields and a remainder for the
    // fraction: 1700000000123 becomes 2023-11-14T22:13:20.123Z.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    // gmtime_r fills the caller's tm; plain gmtime uses a shared buffer that another thread could
    // overwrite.
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return buf;
}

std::string build_event_envelope(const Dsn& dsn, const Json& event, std::string_view sent_at) {
    // Serialized once and reused, so the length in the item header is the byte count of exactly
    // the text that follows. Dumping the event again after a change would break that match.
    std::string payload = dump(event);
    Json header = {{"event_id", event.value("event_id", "")},
                   {"dsn", dsn.text},
                   {"sent_at", std::string(sent_at)},
                   {"sdk", sdk_info()}};
    Json item = {{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
    return dump(header) + "\n" + dump(item) + "\n" + payload + "\n";
}

Client::Client(ClientOptions options, std::unique_ptr<Transport> transport)
    : options_(std::move(options)), transport_(std::move(transport)) {
    // A null transport disables the client too, so an enabled client has both an address and
    // something to send with. capture_event dereferences both without further checks.
    if (auto d = parse_dsn(options_.dsn); d.ok() && transport_) dsn_ = std::move(d).value();
}

// Crumbs that are not JSON objects are dropped. The timestamp is set before the lock is taken, to
// keep the locked part short.
void Client::add_breadcrumb(Json crumb) {
    if (!enabled() || !crumb.is_object()) return;
    if (!crumb.contains("timestamp")) crumb["timestamp"] = rfc3339_utc(std::chrono::system_clock::now());
    std::lock_guard l(mu_);
    // Added first and trimmed after, so a cap of 0 leaves the list empty. With a cap of 100, the
    // 101st crumb pushes out the first.
    breadcrumbs_.push_back(std::move(crumb));
    while (breadcrumbs_.size() > options_.max_breadcrumbs) breadcrumbs_.pop_front();
}

// Returns a copy made under the lock; a reference would let the caller read the deque while
// another thread changes it.
std::deque<Json> Client::breadcrumbs() const {
    std::lock_guard l(mu_);
    return breadcrumbs_;
}

Result<std::string> Client::capture_event(Json event) {
    if (!enabled()) return make_error("crash reporting is disabled");
    if (!event.is_object()) return make_error("a crash-report event is an object");
    // The caller's own event id, timestamp, level and contexts are kept. The platform, release,
    // environment, server name and sdk fields below are overwritten whatever the event held.
    if (!event.contains("event_id")) event["event_id"] = new_event_id();
    auto now = std::chrono::system_clock::now();
    if (!event.contains("timestamp")) event["timestamp"] = rfc3339_utc(now);
    if (!event.contains("level")) event["level"] = "error";
    event["platform"] = "native";
    event["release"] = options_.release;
    event["environment"] = options_.environment;
    event["server_name"] = options_.server_name;
    event["sdk"] = sdk_info();
    if (!event.contains("contexts")) event["contexts"] = device_contexts();
    {
        // The lock covers just the copying of the crumbs. The hook and the network send run
        // without it, so a hook may add breadcrumbs without deadlock and a slow send does not hold
        // up other threads.
        std::lock_guard l(mu_);
        if (!breadcrumbs_.empty()) {
            Json values = Json::array();
            for (const auto& c : breadcrumbs_) values.push_back(c);
            event["breadcrumbs"] = {{"values", std::move(values)}};
        }
    }
    if (options_.before_send) event = options_.before_send(std::move(event));
    // Read after the hook, because the hook may change the id and the caller should get the one in
    // the envelope.
    std::string id = event.value("event_id", "");
    auto sent = transport_->send_envelope(*dsn_, options_, build_event_envelope(*dsn_, event, rfc3339_utc(now)));
    if (!sent) return std::move(sent).take_error();
    return id;
}

Result<std::string> Client::capture_fatal_exception(std::string type,
                                                    std::optional<std::string> value,
                                                    const std::vector<std::uintptr_t>& frames) {
    // Checked here as well as in capture_event, so that a disabled client does not spend time on
    // resolving frames and listing modules.
    if (!enabled()) return make_error("crash reporting is disabled");
    Json ex = {{"type", std::move(type)},
               {"mechanism", {{"type", "terminate"}, {"handled", false}}}};
    // A missing value leaves the field out, which keeps "no message known" apart from an empty
    // message.
    if (value) ex["value"] = std::move(*value);
    if (!frames.empty()) ex["stacktrace"] = stacktrace_of(frames);
    Json event = {{"level", "fatal"}, {"exception", {{"values", Json::array({std::move(ex)})}}}};
    event["debug_meta"] = {{"images", debug_images()}};
    return capture_event(std::move(event));
}

namespace {

std::string hex_address(std::uintptr_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// The service's debug id of an ELF file: the first 16 bytes of its build id read as a GUID
// (the first three fields little-endian).
std::string debug_id_of(const std::string& build_id) {
    std::string b = build_id;
    // Build ids shorter than 16 bytes are padded with zeros at the end, so the substr calls below
    // stay in range.
    if (b.size() < 32) b.append(32 - b.size(), '0');
    // Copies byte pairs in reverse order; "at" counts hex digits and "bytes" counts pairs. The
    // build id 0123456789abcdef0011223344556677 becomes 67452301-ab89-efcd-0011-223344556677: the
    // first three fields are reversed and the last two keep their order.
    auto swap = [&](std::size_t at, std::size_t bytes) {
        std::string out;
        for (std::size_t i = bytes; i-- > 0;) out += b.substr(at + 2 * i, 2);
        return out;
    };
    return swap(0, 4) + "-" + swap(8, 2) + "-" + swap(12, 2) + "-" + b.substr(16, 4) + "-" +
           b.substr(20, 12);
}

// Returns the rest of the first line that begins with the key, without the line end and
// surrounding quotes: VERSION_ID="22.04" gives 22.04. An unreadable file and an absent key both
// give nullopt.
std::optional<std::string> first_line_value(const char* file, std::string_view key) {
    std::FILE* f = std::fopen(file, "re");
    if (!f) return std::nullopt;
    char line[512];
    std::optional<std::string> out;
    while (!out && std::fgets(line, sizeof line, f)) {
        std::string_view l(line);
        if (!l.starts_with(key)) continue;
        l.remove_prefix(key.size());
        while (!l.empty() && (l.back() == '\n' || l.back() == '"')) l.remove_suffix(1);
        if (!l.empty() && l.front() == '"') l.remove_prefix(1);
        out = std::string(l);
    }
    std::fclose(f);
    return out;
}

}  // namespace

Json stacktrace_of(const std::vector<std::uintptr_t>& addresses) {
    Json frames = Json::array();
    auto described = describe_frames(addresses);
    // Walks backwards because the addresses arrive innermost first while the service wants the
    // outermost call first.
    for (auto it = described.rbegin(); it != described.rend(); ++it) {
        Json f = {{"instruction_addr", hex_address(it->address)}};
        if (!it->module.empty()) {
            f["package"] = it->module;
            f["image_addr"] = hex_address(it->module_base);
        }
        if (it->function) f["function"] = *it->function;
        if (it->file) {
            f["filename"] = *it->file;
            f["lineno"] = it->line;
            // A relative source path counts as the program's own code and an absolute one does
            // not. This relies on how paths are recorded at build time, so a change there can
            // change the flag.
            f["in_app"] = !it->file->empty() && it->file->front() != '/';
        }
        frames.push_back(std::move(f));
    }
    return {{"frames", std::move(frames)}};
}

Json debug_images() {
    Json images = Json::array();
    for (const CodeModule& m : loaded_modules()) {
        Json image = {{"type", "elf"},
                      {"code_file", m.path},
                      {"image_addr", hex_address(m.base)},
                      {"image_size", m.size}};
        // Without a build id the module is still listed by path and address range, just without
        // the two ids.
        if (!m.build_id.empty()) {
            image["code_id"] = m.build_id;
            image["debug_id"] = debug_id_of(m.build_id);
        }
        images.push_back(std::move(image));
    }
    return images;
}

Json device_contexts() {
    Json os = {{"name", "Linux"}};
    utsname u{};
    if (::uname(&u) == 0) {
        os["kernel_version"] = u.release;
    }
    if (auto v = first_line_value("/etc/os-release", "VERSION_ID=")) os["version"] = *v;
    // The key must start the line, so "ID=" does not match the "VERSION_ID=" line.
    if (auto n = first_line_value("/etc/os-release", "ID=")) os["build"] = *n;
    Json device = Json::object();
#if defined(__x86_64__)
    device["arch"] = "x86_64";
#elif defined(__aarch64__)
    device["arch"] = "arm64";
#endif
    if (long cpus = ::sysconf(_SC_NPROCESSORS_ONLN); cpus > 0) device["processor_count"] = cpus;
    // sysconf answers -1 for a value it cannot tell, and such fields are left out rather than sent
    // as nonsense.
    long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0)
        device["memory_size"] =
            static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
    if (auto model = first_line_value("/proc/cpuinfo", "model name\t: "))
        device["cpu_description"] = *model;
    return {{"os", std::move(os)}, {"device", std::move(device)}};
}

// The lock protects the slot, not the client: the reference is used after the lock is gone. That
// works because install_process_client does not destroy the client it replaces.
Client& process_client() {
    std::lock_guard l(client_slot_mu());
    auto& slot = client_slot();
    if (!slot) slot = std::make_unique<Client>(ClientOptions{}, nullptr);
    return *slot;
}

// References obtained earlier keep pointing to the old client, so code that holds one goes on
// reporting there. Installing null makes the next process_client call create a disabled client.
void install_process_client(std::unique_ptr<Client> client) {
    std::lock_guard l(client_slot_mu());
    // The previous client stays alive: a thread may be using it right now.
    client_slot().release();
    client_slot() = std::move(client);
}

void install_fatal_capture() {
    static std::atomic<bool> installed{false};
    // A second pass would store our own handler as the previous one, and the handler would then
    // call itself without end.
    if (installed.exchange(true)) return;
    g_previous_terminate = std::set_terminate(fatal_capture_terminate);
}

}  // namespace qv::crash
