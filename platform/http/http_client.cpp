/*
 * Sends an HTTP request as a chain of single hops over libcurl. `send` owns the deadline and the
 * redirect decisions; `send_hop` makes a new easy handle for one hop, and curl's callbacks fill an
 * `Exchange` on its stack, from which the response is built. What threads share is the cache of
 * trust stores and, in test builds, the test settings, each behind its own mutex. curl's global
 * set-up has to run before a handle is made, so the entry points that need curl call
 * `ensure_curl_global` first. The text and URL helpers at the end apply the same rules for callers
 * and for the client.
 */
#include "platform/http/http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace qv::http {

namespace {

// A connection attempt or request can still be running on a pool thread while the process
// exits; OpenSSL's own exit-time clean-up would free what that thread is using. The system takes
// the memory back anyway, so the clean-up is switched off before anything starts OpenSSL.
[[maybe_unused]] const bool kOpensslWithoutExitCleanup =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;


// Heads larger than this are refused: no endpoint of ours sends more than a few kilobytes.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;

// Takes an unsigned char because `isalnum` is undefined for negative values, which a plain char
// can give for bytes of 128 and up.
bool is_tchar(unsigned char c) {
    if (std::isalnum(c)) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// `call_once` makes a thread that arrives during the first call wait until it has finished, so no
// caller goes on to make a handle from a half-initialised library.
void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The trust roots, read once: left to itself curl parses its whole CA bundle (some 150
// certificates) again for every request, tens of milliseconds of CPU each time. Each store is kept
// for the life of the process, keyed by the bundle file, the directory and (in test builds) the
// extra CA file with its size and time, so a rewritten file is read again.
struct TrustStores {
    // Held through both the lookup and the loading, so two threads that miss on the same key do
    // not both parse the bundle.
    std::mutex mu;
    // The map owns one reference to each store and no entry is removed, which is why a pointer
    // taken from it stays valid after the lock is released.
    std::map<std::string, X509_STORE*> stores;
};
// The object is allocated and not destroyed, so a request thread still running at exit finds a
// live mutex and map.
TrustStores& trust_stores() {
    static TrustStores* const t = new TrustStores;
    return *t;
}

// Names one state of a file: "ca.pem" with 2000 bytes, changed at second 17 and 5 nanoseconds,
// gives "ca.pem|2000|17.5". A path that is empty or cannot be examined gives the path followed by
// "|-", so the key changes once the file appears.
std::string file_key(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return path + "|-";
    return path + "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// Reads certificates one after another until a read fails, at the end of the file or at a block
// that does not parse. One added certificate is enough for success; a file that yields none counts
// as a failure.
bool add_pem_file(X509_STORE* store, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    int added = 0;
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        // The store takes its own reference, so the local one is released whether or not the
        // certificate was accepted.
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    // The loop can end only through a failed read, which leaves an entry in this thread's OpenSSL
    // error queue. It is removed so that a later TLS call is not blamed for it.
    ERR_clear_error();
    std::fclose(f);
    return added > 0;
}

// The store for curl's own bundle and directory (and an extra CA file), or null when the bundle
// cannot be read: curl then reads it itself and reports what is wrong as before.
X509_STORE* trust_store(const char* bundle, const char* dir, const std::string& extra_ca) {
    if (!bundle || !*bundle) return nullptr;
    // Line breaks separate the three parts. The directory goes in by name only, because
    // `X509_STORE_load_path` registers it for lookups during verification instead of reading its
    // files now.
    const std::string key = file_key(bundle) + "\n" + (dir ? dir : "") + "\n" +
                            (extra_ca.empty() ? std::string() : file_key(extra_ca));
    auto& t = trust_stores();
    std::lock_guard lock(t.mu);
    if (auto it = t.stores.find(key); it != t.stores.end()) return it->second;
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    // The flags curl sets on the stores it fills itself.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    // Each step runs only if the one before it succeeded, so `ok` at the end means that every
    // configured source was taken in.
    bool ok = add_pem_file(store, bundle);
    if (ok && dir && *dir) ok = X509_STORE_load_path(store, dir) == 1;
    if (ok && !extra_ca.empty()) ok = add_pem_file(store, extra_ca);
    ERR_clear_error();
    // A partly filled store is neither cached nor returned, so the next request with this key
    // tries the files again.
    if (!ok) {
        X509_STORE_free(store);
        return nullptr;
    }
    // From here on the map owns the store; callers borrow the pointer and must not free it.
    t.stores.emplace(key, store);
    return store;
}

// curl calls this once it has made the SSL context for a connection. `SSL_CTX_set_cert_store`
// takes over a reference and drops it with the context, so one is added first; without it the
// first context to be freed would take the cached store with it.
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* user) {
    auto* store = static_cast<X509_STORE*>(user);
    if (X509_STORE_up_ref(store) != 1) return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

#ifdef QV_TEST_BUILD
// An unset optional means that the environment variable decides. A set one wins even when it holds
// nothing, so a test can switch the extra CA off whatever the variable says.
struct SeamSettings {
    std::mutex mu;
    std::optional<std::string> extra_ca;
    std::optional<std::vector<std::string>> connect_to;
};
// Never destroyed, so a request thread still running at exit reads live settings.
SeamSettings& seam() {
    static SeamSettings* const s = new SeamSettings;
    return *s;
}
// Returns a copy, so the value stays usable after the lock is released and another thread changes
// the setting.
std::string seam_extra_ca() {
    auto& s = seam();
    std::lock_guard lock(s.mu);
    if (s.extra_ca) return *s.extra_ca;
    const char* env = std::getenv("QV_TEST_HTTP_EXTRA_CA");
    return env ? env : "";
}
std::vector<std::string> seam_connect_to() {
    auto& s = seam();
    std::lock_guard lock(s.mu);
    if (s.connect_to) return *s.connect_to;
    std::vector<std::string> out;
    const char* env = std::getenv("QV_TEST_HTTP_CONNECT_TO");
    if (!env) return out;
    std::string_view rest(env);
    // Empty items are skipped: "x,,y" gives "x" and "y". Without a further comma `substr` takes
    // all that is left and the loop stops there; after a trailing comma `rest` is empty and the
    // loop ends by its condition.
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto item = rest.substr(0, comma);
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

// Adds the test CA to the roots curl has already loaded, so system trust stays in place.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
    // `user` is the local string in `send_hop`, which outlives the `curl_easy_perform` call that
    // leads here.
    const auto* path = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    return add_pem_file(store, *path) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}
#endif

// Growing to the capacity first brings leftover bytes of an earlier, longer value into reach: a
// string of 12 characters with room for 30 is zeroed over all 30. It does not reallocate.
// `OPENSSL_cleanse` is used because a plain memset before a free may be optimised away.
void wipe_text(std::string& s) {
    s.resize(s.capacity());
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// Header lists can hold bearer tokens and cookies: their text is zeroed before it is freed.
struct SlistDeleter {
    void operator()(curl_slist* l) const {
        // Zeroing needs the nodes alive, so it walks the whole list before the list is freed. curl
        // copied each line on append, so these bytes are separate from those in the `Hop`.
        for (curl_slist* item = l; item; item = item->next) {
            if (item->data) OPENSSL_cleanse(item->data, std::strlen(item->data));
        }
        curl_slist_free_all(l);
    }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// On failure curl returns null and leaves the old list as it was, so `list` still owns it and the
// caller can simply return.
bool slist_append(Slist& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    // For a list that is not empty curl returns the same head again. `reset` alone would then free
    // the very list it has just stored, so ownership is given up first.
    list.release();
    list.reset(next);
    return true;
}

// What one hop collects while curl runs.
struct Exchange {
    std::size_t max_body = 0;
    // Summed over all heads of the hop and not reset by a new status line, so a run of 1xx answers
    // counts against one limit.
    std::size_t head_bytes = 0;
    long status = 0;
    bool head_done = false;  // the head of a final (non-1xx) answer is complete
    std::vector<Header> headers;
    std::string body;
    // Set just before a callback stops the transfer. curl then reports only a general write error,
    // so `send_hop` prefers this text.
    std::optional<std::string> abort_reason;
    bool too_large = false;
};

// curl calls this once per header line, including the status line and the blank line that ends a
// head. Returning anything but `n` makes curl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    ex->head_bytes += n;
    if (ex->head_bytes > kMaxHeadBytes) {
        ex->abort_reason = "response headers too large";
        return 0;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new answer begins (after a 1xx, or the first one): forget the earlier head.
        ex->headers.clear();
        ex->head_done = false;
        ex->status = 0;
        auto sp = line.find(' ');
        // "HTTP/1.1 404 Not Found" gives 404 from the three characters after the first space.
        // Without a space the status stays 0, and the blank line then does not complete the head.
        if (sp != std::string_view::npos) ex->status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        return n;
    }
    if (line.empty()) {
        // A 1xx head leaves `head_done` false, so a connection that breaks after a 100 still
        // counts as failing before the answer.
        if (ex->status >= 200) {
            // Set before the length check, so an announced body that is too large is reported as a
            // body error with status and headers kept, not as a transport failure.
            ex->head_done = true;
            for (const auto& h : ex->headers) {
                if (!iequals_ascii(h.name, "content-length")) continue;
                char* end = nullptr;
                // Stops early, before the body is transferred: with a limit of 4096,
                // "Content-Length: 5000" ends it here. A value without digits is ignored and
                // `on_body` still enforces the limit; a number too large for the type becomes its
                // maximum and is refused.
                unsigned long long len = std::strtoull(h.value.c_str(), &end, 10);
                if (end != h.value.c_str() && len > ex->max_body) {
                    ex->too_large = true;
                    ex->abort_reason =
                        "response body exceeds " + std::to_string(ex->max_body) + " bytes";
                    return 0;
                }
            }
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    ex->headers.push_back(Header{std::string(name), std::string(value)});
    return n;
}

// curl hands over decoded data, so the limit holds for the unpacked size. The test comes before
// the append: with a limit of 4096 exactly 4096 bytes pass, and a piece that would go beyond is
// refused whole.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    if (ex->body.size() + n > ex->max_body) {
        ex->too_large = true;
        ex->abort_reason = "response body exceeds " + std::to_string(ex->max_body) + " bytes";
        return 0;
    }
    ex->body.append(data, n);
    return n;
}

// Other 3xx statuses, such as 300 and 304, are handed to the caller as ordinary answers.
bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Has no data members, so concurrent `send` calls on one object share nothing through it; each hop
// has its own handle and `Exchange`.
class CurlClient final : public HttpClient {
public:
    Result<HttpResponse> send(const HttpRequest& request) override;

private:
    // The request's copy for the current hop; header values may be tokens, so they are zeroed
    // when the hop goes.
    struct Hop {
        std::string method;
        std::string url;
        std::vector<Header> headers;
        std::optional<std::string> body;
        ~Hop() {
            for (auto& h : headers) wipe_text(h.value);
        }
    };
    // Gives an error when no complete final head arrived; a later failure goes into `body_error`.
    // `redirect_url` is null when the caller will not follow redirects, and is otherwise written
    // only for a redirect that names a target.
    Result<HttpResponse> send_hop(const HttpRequest& request, const Hop& hop,
                                  std::chrono::milliseconds time_left,
                                  std::string* redirect_url);
};

Result<HttpResponse> CurlClient::send(const HttpRequest& request) {
    ensure_curl_global();
    // One deadline covers all hops: with 20000 ms in total and 12000 spent on the first, the
    // second gets 8000. The steady clock keeps it unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + request.total_timeout;
    Hop hop{request.method, request.url, request.headers, request.body};
    for (int redirects = 0;; ++redirects) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.4 ms left counts as 0. That must not reach curl, which
        // takes a timeout of 0 as no limit.
        if (left.count() <= 0) {
            return make_error("Operation timed out after " +
                              std::to_string(request.total_timeout.count()) + " milliseconds");
        }
        std::string next;
        auto response = send_hop(request, hop, left, request.follow_redirect_if ? &next : nullptr);
        // `next` stays empty when there is no redirect check, no redirect status or no target, and
        // the answer is then final.
        if (!response.ok() || next.empty()) return response;
        if (response->body_error || !request.follow_redirect_if(next)) return response;
        // `redirects` counts the hops already followed: a maximum of 3 permits four requests, and
        // a fourth accepted redirect is the error. The check runs first, so a refused target
        // returns the 3xx answer even at the limit.
        if (redirects >= request.max_redirects) return make_error("too many redirects");

        // The hop after a redirect carries no credentials, whatever its target.
        std::erase_if(hop.headers, [](Header& h) {
            if (!is_credential_header(h.name)) return false;
            wipe_text(h.value);
            return true;
        });
        // A 303 turns every method but HEAD into GET, while 301 and 302 change only POST. A PUT
        // answered with 302 is therefore repeated as PUT with its body, as is any method after 307
        // or 308.
        const bool to_get = (response->status == 303 && hop.method != "HEAD") ||
                            ((response->status == 301 || response->status == 302) &&
                             hop.method == "POST");
        if (to_get) {
            hop.method = "GET";
            hop.body.reset();
            // These headers describe the body that was just dropped; a Content-Length left behind
            // would announce bytes that do not follow.
            std::erase_if(hop.headers, [](const Header& h) {
                return iequals_ascii(h.name, "content-type") ||
                       iequals_ascii(h.name, "content-length") ||
                       iequals_ascii(h.name, "content-encoding");
            });
        }
        hop.url = std::move(next);
    }
}

Result<HttpResponse> CurlClient::send_hop(const HttpRequest& request, const Hop& hop,
                                          std::chrono::milliseconds time_left,
                                          std::string* redirect_url) {
    Easy easy(curl_easy_init());
    if (!easy) return make_error("could not create an HTTP handle");
    CURL* c = easy.get();
    // Starts zeroed so that an error without a detailed message can be recognised, in which case
    // curl's general text for the code is used.
    char errbuf[CURL_ERROR_SIZE] = {0};
    Exchange ex;
    ex.max_body = request.max_body_bytes;

    const char* protocols = request.schemes == Schemes::https_only ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // curl must not follow redirects itself, because `send` has to ask the check and strip
    // credentials between hops. It also makes curl report the target it would have gone to, which
    // is read after the transfer.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time-outs, which would not work in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Connecting may not outlast the whole request: a limit of 8000 ms with 3000 left becomes
    // 3000.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(request.connect_timeout, time_left).count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps a proxy's answer to CONNECT away from `on_header`. Its 200 would otherwise set
    // `head_done`, and a failed TLS handshake behind the proxy would look like a body error.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());

    // An explicit proxy address wins over the `proxy` choice. With `from_environment` and no
    // address nothing is set here, which leaves curl to read the variables.
    if (!request.proxy_url.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, request.proxy_url.c_str());
    } else if (request.proxy == Proxy::none) {
        // An empty proxy string stops curl from reading the proxy variables.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    }

    // HEAD needs NOBODY, or curl would wait for a body that does not come. A GET or HEAD that
    // carries a body takes the last branch instead.
    if (hop.method == "GET" && !hop.body) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD" && !hop.body) {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (hop.body) {
            // The explicit size lets a body contain zero bytes. curl keeps the data pointer
            // without copying, so `hop` must stay unchanged until the transfer ends.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(hop.body->size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, hop.body->data());
        }
        // POSTFIELDS already implies POST, so only other methods need naming. A POST without a
        // body is named too, because otherwise curl's default GET would go out.
        if (hop.method != "POST" || !hop.body) {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        }
    }

    Slist headers;
    bool has_content_type = false;
    for (const auto& h : hop.headers) {
        if (iequals_ascii(h.name, "content-type")) has_content_type = true;
        // "Name;" is curl's way to send a header whose value is empty.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        if (!slist_append(headers, line)) return make_error("out of memory");
    }
    if (hop.body && !has_content_type) {
        // curl would add a form content type to any body; ours go exactly as the caller built them.
        if (!slist_append(headers, "Content-Type:")) return make_error("out of memory");
    }
    // A name with nothing after the colon removes curl's own header. Left in, curl could hold back
    // a larger body while it waits for a 100 answer.
    if (!slist_append(headers, "Expect:")) return make_error("out of memory");
    // curl stores the pointer only; `headers` owns the list until after the transfer.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

#ifdef QV_TEST_BUILD
    const std::string extra_ca = seam_extra_ca();
    Slist connect_to;
    for (const auto& entry : seam_connect_to()) {
        if (!slist_append(connect_to, entry)) return make_error("out of memory");
    }
    if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
#else
    const std::string extra_ca;
#endif
    // The roots curl would read for this request, from the store that holds them already.
    char* bundle = nullptr;
    char* dir = nullptr;
    // The paths have to be read, and used for the lookup, before the options are cleared below.
    curl_easy_getinfo(c, CURLINFO_CAINFO, &bundle);
    curl_easy_getinfo(c, CURLINFO_CAPATH, &dir);
    if (X509_STORE* store = trust_store(bundle, dir, extra_ca)) {
        // With both paths cleared curl does not parse the bundle itself, which is the work the
        // shared store saves.
        curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, store);
    }
#ifdef QV_TEST_BUILD
    else if (!extra_ca.empty()) {
        // Without a shared store curl loads its own roots, and this callback adds the test CA to
        // them.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extra_ca);
    }
#endif

    // Blocks, and runs the callbacks on this thread, so `ex` needs no lock.
    const CURLcode rc = curl_easy_perform(c);
    const std::string curl_text = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);

    // This divides the two kinds of failure: a time-out before the head is complete is an error,
    // the same time-out afterwards is a response with `body_error`.
    if (rc != CURLE_OK && !ex.head_done) {
        return make_error(ex.abort_reason ? *ex.abort_reason : curl_text);
    }

    HttpResponse response;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<std::uint16_t>(status > 0 ? status : ex.status);
    response.headers = std::move(ex.headers);
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    // The string belongs to the handle, so it is copied before the handle goes.
    response.url = effective ? effective : hop.url;
    // The partial body stays behind in `ex`, so `response.body` is empty here.
    if (rc != CURLE_OK) {
        response.body_error = ex.abort_reason ? *ex.abort_reason : curl_text;
        response.body_too_large = ex.too_large;
        return response;
    }
    response.body = std::move(ex.body);
    if (redirect_url && is_redirect_status(status)) {
        char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (location) *redirect_url = location;
    }
    return response;
}

}  // namespace

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& h : headers) {
        if (iequals_ascii(h.name, name)) out.push_back(h.value);
    }
    return out;
}

std::shared_ptr<HttpClient> make_http_client() {
    ensure_curl_global();
    return std::make_shared<CurlClient>();
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    // Equal lengths also keep the index within `b` in the loop.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string text_from_body(std::string_view bytes) {
    static constexpr const char* kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // The length of the sequence and the allowed range of its second byte.
        std::size_t len = 0;
        // The narrower bounds shut out overlong forms (after E0 and F0), surrogates (after ED) and
        // values above U+10FFFF (after F4). The leads C0, C1 and F5 to FF, and stray continuation
        // bytes, keep length 0.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) len = 3, lo = 0xA0;
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) len = 3;
        else if (b == 0xED) len = 3, hi = 0x9F;
        else if (b == 0xF0) len = 4, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        else if (b == 0xF4) len = 4, hi = 0x8F;
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Counts the accepted bytes, lead included, so `i` moves on by at least one. For F0 9F 78
        // the 9F is accepted and 78 is not: `j` is 2, one U+FFFD is written, and 78 is then read
        // afresh as "x".
        std::size_t j = 1;
        for (; j < len && i + j < n; ++j) {
            const unsigned char c = p[i + j];
            const unsigned char min = j == 1 ? lo : 0x80;
            const unsigned char max = j == 1 ? hi : 0xBF;
            if (c < min || c > max) break;
        }
        if (j == len) {
            out.append(bytes.substr(i, len));
        } else {
            out += kReplacement;  // the valid prefix read so far is one invalid subpart
        }
        i += j;
    }
    return out;
}

bool is_method_token(std::string_view method) {
    return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
               return is_tchar(static_cast<unsigned char>(c));
           });
}

bool is_header_name(std::string_view name) { return is_method_token(name); }

// Refusing CR and LF keeps a value from ending its header line and starting another. An empty
// value passes.
bool is_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 32 && c != 127);
    });
}

bool is_credential_header(std::string_view name) {
    return iequals_ascii(name, "authorization") || iequals_ascii(name, "proxy-authorization") ||
           iequals_ascii(name, "cookie") || iequals_ascii(name, "cookie2") ||
           iequals_ascii(name, "www-authenticate");
}

Result<UrlParts> parse_url(std::string_view url) {
    ensure_curl_global();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u) return make_error("out of memory");
    // curl needs a terminated string, which a view does not promise.
    const std::string text(url);
    // Any scheme is read, so the caller can tell a foreign scheme from a broken URL.
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return make_error(curl_url_strerror(rc));
    UrlParts parts;
    char* part = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK || !part) {
        return make_error("URL has no scheme");
    }
    parts.scheme = lower_ascii(part);
    curl_free(part);
    part = nullptr;
    // Fails when the name cannot be put into ASCII form, for instance when curl was built without
    // support for international names.
    rc = curl_url_get(u.get(), CURLUPART_HOST, &part, CURLU_PUNYCODE);
    if (rc != CURLUE_OK || !part) return make_error("URL has no host");
    parts.host = lower_ascii(part);
    curl_free(part);
    part = nullptr;
    if (curl_url_get(u.get(), CURLUPART_PORT, &part, 0) == CURLUE_OK && part) {
        parts.port = static_cast<std::uint16_t>(std::atoi(part));
        curl_free(part);
    }
    if (parts.host.empty()) return make_error("URL has no host");
    return parts;
}

#ifdef QV_TEST_BUILD
namespace test_seam {
void set_extra_ca_file(std::string path) {
    std::lock_guard lock(seam().mu);
    seam().extra_ca = std::move(path);
}
void set_connect_to(std::vector<std::string> entries) {
    std::lock_guard lock(seam().mu);
    seam().connect_to = std::move(entries);
}
// Hands both settings back to the environment variables, which is not the same as setting them to
// empty values.
void reset() {
    std::lock_guard lock(seam().mu);
    seam().extra_ca.reset();
    seam().connect_to.reset();
}
}  // namespace test_seam
#endif

}  // namespace qv::http
