// The HTTP service: a page's request goes out only when its address, and every redirect's,
// passes the allow-list of the grant that admitted the call. System trust; TLS always checked.

#include <openssl/evp.h>

#include "platform/shell/services/acl.h"
#include "platform/shell/services/internal.h"

namespace qv::shell::services::detail {
namespace {

// A checked request waiting between `fetch`, which stores it, and `fetch_send`, which sends it. A
// pool job and a cancelling call can hold it at once, so `cancelled` is atomic. `scope` is
// borrowed, and the redirect check reads it during the send, so the grant behind it has to outlive
// the request.
struct Pending {
    http::HttpRequest request;
    const Scope* scope = nullptr;
    std::atomic<bool> cancelled{false};
};

// Response bytes parked under their own resource number until the page reads or drops them.
struct Body {
    std::string bytes;
};

// Every 3 input bytes, or a started group of them, become 4 characters: 5 bytes give 4 * ((5 + 2)
// / 3) = 8. EVP_EncodeBlock also writes a NUL after the text, which lands on the string's own
// terminator.
std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The page's `statusText` comes from this table, not from the server's reply; an unlisted status
// such as 418 gives an empty string.
const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "";
    }
}

// The number must be a non-negative integer, so -1, 1.5 and "1" are all rejected. The `contains`
// test comes first because indexing a const Json with an absent key is undefined.
Result<std::uint64_t> rid_arg(const Json& args) {
    if (!args.contains("rid") || !args["rid"].is_number_unsigned())
        return make_error("invalid args `rid`: expected a resource number");
    return args["rid"].get<std::uint64_t>();
}

// Reads the page's request; the address must pass the scope before anything is sent.
Result<std::shared_ptr<Pending>> read_request(const ServiceCall& call) {
    // The request may sit under `clientConfig` or be the argument object itself.
    const Json& c = call.args.contains("clientConfig") ? call.args["clientConfig"] : call.args;
    if (!c.is_object()) return make_error("invalid args `clientConfig`: expected an object");
    auto url = string_arg(c, "url");
    if (!url) return std::move(url).take_error();
    // A call admitted without a scope has no allow-list to pass, so no address is accepted.
    if (!call.command_scope) return make_error(acl::url_not_allowed_error(*url));
    auto checked = acl::check_url(*call.command_scope, *url);
    if (!checked) return std::move(checked).take_error();

    auto p = std::make_shared<Pending>();
    p->scope = call.command_scope;
    http::HttpRequest& r = p->request;
    // The address sent is the one the check returned, not the page's own text, so what was
    // approved is what is requested.
    r.url = *checked;
    r.method = c.value("method", "GET");
    if (!http::is_method_token(r.method)) return make_error("invalid HTTP method: " + r.method);
    r.proxy = http::Proxy::from_environment;
    r.schemes = http::Schemes::https_only;
    if (c.contains("headers")) {
        const Json& h = c["headers"];
        if (!h.is_array())
            return make_error("invalid args `headers`: expected [name, value] pairs");
        for (const Json& pair : h) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string())
                return make_error("invalid args `headers`: expected [name, value] pairs");
            std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
            if (!http::is_header_name(name) || !http::is_header_value(value))
                return make_error("invalid header: " + name);
            // The host a request reaches is the allow-listed one; it cannot be renamed.
            if (http::iequals_ascii(name, "host"))
                return make_error("the Host header cannot be set");
            r.headers.push_back({name, value});
        }
    }
    // A null `data` counts as absent and leaves the request without a body; an empty string still
    // sets one.
    if (c.contains("data") && !c["data"].is_null()) {
        const Json& d = c["data"];
        if (d.is_string()) {
            r.body = d.get<std::string>();
        } else if (d.is_array()) {
            std::string body;
            for (const Json& b : d) {
                // Values are range-checked as signed 64-bit numbers before narrowing, so -1 or 256
                // is refused rather than wrapped. [72, 105] becomes the body "Hi".
                if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 255)
                    return make_error("invalid args `data`: expected bytes");
                body.push_back(static_cast<char>(b.get<unsigned>()));
            }
            r.body = std::move(body);
        } else {
            return make_error("invalid args `data`: expected bytes or text");
        }
    }
    // The cap is applied in 64 bits before the conversion: 120000 becomes 60000 ms. A value of
    // another type is ignored and the request keeps its default.
    if (c.contains("connectTimeout") && c["connectTimeout"].is_number_unsigned())
        r.connect_timeout = std::chrono::milliseconds(
            std::min<std::uint64_t>(c["connectTimeout"].get<std::uint64_t>(), 60000));
    // Five redirects unless the page asks otherwise, and ten at most: 50 becomes 10. With 0, no
    // redirect check is installed below.
    int redirects = 5;
    if (c.contains("maxRedirections") && c["maxRedirections"].is_number_unsigned())
        redirects = static_cast<int>(
            std::min<std::uint64_t>(c["maxRedirections"].get<std::uint64_t>(), 10));
    r.max_redirects = redirects;
    if (redirects > 0) {
        const Scope* scope = p->scope;
        // Runs on the pool thread inside `send`. It captures the scope pointer rather than `p`,
        // because a request holding a reference to its own Pending would never be freed.
        r.follow_redirect_if = [scope](std::string_view target) {
            return acl::check_url(*scope, target).ok();
        };
    }
    return p;
}

}  // namespace

void register_http(ServiceMap& map, std::shared_ptr<Environment> env) {
    // Resources are filed and looked up under this label, so a number handed to one caller finds
    // nothing for a caller with another label. A call without a caller uses the empty label.
    auto owner = [](const ServiceCall& call) {
        return call.caller ? call.caller->label : std::string();
    };
    // Only validates and stores the request; the number it returns is what `fetch_send` and
    // `fetch_cancel` take.
    map["plugin:http|fetch"] = [env, owner](ServiceCall& call) {
        auto p = read_request(call);
        if (!p) return call.reply.reject(p.error());
        call.reply.resolve(env->resources->add(owner(call), *p));
    };
    map["plugin:http|fetch_send"] = [env, owner](ServiceCall& call) {
        auto rid = rid_arg(call.args);
        if (!rid) return call.reply.reject(rid.error());
        std::string who = owner(call);
        auto p = env->resources->get<Pending>(who, *rid);
        if (!p) return call.reply.reject("the request is closed");
        // The job runs after this handler has returned, so the reply moves into shared storage.
        // The shared_ptr also keeps the closure copyable, which std::function requires.
        auto reply = std::make_shared<Reply>(std::move(call.reply));
        env->pool->post([env, p, reply, who, rid = *rid] {
            auto r = env->http->send(p->request);
            // The number is given up once the send ends, whether it worked or not; `p` keeps the
            // request alive for the checks below.
            env->resources->close(who, rid);
            // Cancelling does not interrupt `send`; its outcome is discarded here, and this test
            // comes first so that a cancelled request reports that rather than a network error.
            if (p->cancelled) return reply->reject("the request was cancelled");
            if (!r) return reply->reject(r.error());
            if (r->body_error) return reply->reject(*r->body_error);
            Json headers = Json::array();
            for (const auto& h : r->headers) headers.push_back({h.name, h.value});
            auto body = std::make_shared<Body>();
            body->bytes = std::move(r->body);
            // The body gets a fresh number under the same owner, which the page passes to
            // `fetch_read_body` or `fetch_cancel_body`.
            std::uint64_t body_rid = env->resources->add(who, body);
            reply->resolve(Json{{"status", r->status},
                                {"statusText", reason_phrase(r->status)},
                                {"url", r->url},
                                {"headers", std::move(headers)},
                                {"rid", body_rid}});
        });
    };
    map["plugin:http|fetch_read_body"] = [env, owner](ServiceCall& call) {
        auto rid = rid_arg(call.args);
        if (!rid) return call.reply.reject(rid.error());
        auto body = env->resources->get<Body>(owner(call), *rid);
        if (!body) return call.reply.reject("the response body is closed");
        // A body can be read once: its number is closed here, while the local `body` keeps the
        // bytes alive for the encoding below.
        env->resources->close(owner(call), *rid);
        call.reply.resolve(Json{{"base64", base64(body->bytes)}});
    };
    map["plugin:http|fetch_cancel"] = [env, owner](ServiceCall& call) {
        auto rid = rid_arg(call.args);
        if (!rid) return call.reply.reject(rid.error());
        // The flag reaches a job that already holds the request; closing the number makes a later
        // `fetch_send` fail. An unknown number still resolves, so cancelling twice does no harm.
        if (auto p = env->resources->get<Pending>(owner(call), *rid)) p->cancelled = true;
        env->resources->close(owner(call), *rid);
        call.reply.resolve(nullptr);
    };
    // Lets the page drop a body it will not read, which would otherwise stay stored until its
    // owner's resources are closed.
    map["plugin:http|fetch_cancel_body"] = [env, owner](ServiceCall& call) {
        auto rid = rid_arg(call.args);
        if (!rid) return call.reply.reject(rid.error());
        env->resources->close(owner(call), *rid);
        call.reply.resolve(nullptr);
    };
}

}  // namespace qv::shell::services::detail
