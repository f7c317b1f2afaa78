/*
 * Finds a newer release in a feed, downloads its signed package and puts it in place of the
 * program file, and offers these steps to pages as services. A check stores the release under a
 * resource number that the page passes to the later calls. A download keeps its bytes in that
 * handle only after their signature has been verified, and an install uses them up, so a download
 * must come before each install. The feed and the package share one transfer routine with
 * different size limits. The blocking work runs on the pool, and a mutex in the handle guards the
 * package.
 */
#include "platform/shell/services/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/shell/services/internal.h"
#include "platform/shell/services/minisign.h"

namespace qv::shell::updater {
namespace {

constexpr std::size_t kMaxFeedBytes = 1u << 20;
// This is 536,870,912 bytes, and the package is held in memory as a whole until it is installed.
constexpr std::size_t kMaxPackageBytes = 512u << 20;
// Progress is reported in steps of at least this many bytes, so a large package does not flood
// the page with events.
constexpr std::uint64_t kProgressStep = 64u * 1024u;

// The state of one transfer, handed to curl as the user pointer of on_data. The caller must set
// cap, since with 0 the first byte stops the transfer, and must use a new object for each one,
// because body and the counters only grow from where they stand.
struct Transfer {
    std::size_t cap = 0;
    std::string body;
    bool too_large = false;
    const Progress* progress = nullptr;
    bool started = false;
    // Bytes received since the last progress report, not the total so far.
    std::uint64_t unreported = 0;
    CURL* curl = nullptr;
};

// Tells the listener once that data is arriving. on_data calls it before storing the first bytes,
// when the response headers are in and the length can be asked for.
void report_start(Transfer& t) {
    if (t.started) return;
    t.started = true;
    if (!t.progress || !t.progress->started) return;
    // A length of -1 means that the server did not state one, and the listener then gets an empty
    // optional.
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.progress->started(length >= 0
                            ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                            : std::nullopt);
}

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t len = size * n;
    // The test comes before the append, so the body never grows past the cap, and a body of
    // exactly cap bytes is still accepted. Returning 0 makes curl stop with a general write error;
    // the flag lets get report the real cause.
    if (t.body.size() + len > t.cap) {
        t.too_large = true;
        return 0;
    }
    report_start(t);
    t.body.append(data, len);
    t.unreported += len;
    // With chunks of 30000 bytes, the first two stay silent at 30000 and 60000, and the third
    // reports 90000 and starts again from zero.
    if (t.progress && t.progress->progress && t.unreported >= kProgressStep) {
        t.progress->progress(t.unreported);
        t.unreported = 0;
    }
    return len;
}

#ifdef QV_TEST_BUILD
// Curl calls this with its TLS context before connecting. The certificates in the file are added
// to the store, so those already there stay trusted.
CURLcode add_ca(CURL*, void* ssl_ctx, void* user) {
    const auto* file = static_cast<const std::string*>(user);
    FILE* f = std::fopen(file->c_str(), "r");
    if (!f) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        // The store keeps its own reference to the certificate, so this one must be released on
        // each pass.
        X509_free(cert);
    }
    std::fclose(f);
    return CURLE_OK;
}
#endif

// One GET over HTTPS with system trust, redirects to HTTPS addresses only.
Status get(const UpdaterSettings& settings, const std::string& url, Transfer& t) {
    CURL* c = curl_easy_init();
    if (!c) return make_error("cannot start a transfer");
    // on_data needs the handle to ask for the content length while the transfer runs.
    t.curl = c;
    curl_slist* connect_to = nullptr;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    // A stalled transfer ends; a slow but moving one may take as long as it needs.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit above, this ends a transfer that stays below one byte per second for
    // 60 seconds.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    // Transfers run on pool threads, and curl's use of signals for timeouts is unsuited to
    // programs with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "quorvellan-updater");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
#ifdef QV_TEST_BUILD
    for (const auto& e : settings.connect_to) connect_to = curl_slist_append(connect_to, e.c_str());
    if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to);
    if (!settings.extra_ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &add_ca);
        // Curl keeps only the pointer, so the settings must outlive the transfer, as must the
        // connect_to list, which is freed after the cleanup.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &settings.extra_ca_file);
    }
#else
    (void)settings;
#endif
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    // The status belongs to the handle and has to be read before the cleanup.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    curl_slist_free_all(connect_to);
    // This comes first because a transfer stopped by the cap also has a failing rc, whose text
    // would say only that writing failed.
    if (t.too_large) return make_error("the download from " + url + " is larger than allowed");
    if (rc != CURLE_OK) return make_error("cannot download " + url + ": " + curl_easy_strerror(rc));
    // Curl counts an answer such as 404 as a completed transfer, so the status needs its own test.
    if (status != 200)
        return make_error("the server answered " + std::to_string(status) + " for " + url);
    return {};
}

// Gives an empty text when the member is missing or is not a string, so callers need only one test
// for absence. The contains test must precede the lookup, because a const Json may not be indexed
// by a missing key.
std::string text_member(const Json& o, const char* key) {
    return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>()
                                                                  : std::string();
}

}  // namespace

// There are three outcomes: an error, an empty optional when there is nothing to install, or a
// release. The next endpoint is tried only when a transfer fails; the first one that delivers a
// feed decides the result, even if that feed turns out to be malformed.
Result<std::optional<Release>> check(const UpdaterSettings& settings, std::string_view running) {
    if (settings.endpoints.empty()) return make_error("no update endpoint is configured");
    std::string last_error;
    for (const auto& endpoint : settings.endpoints) {
        Transfer t;
        t.cap = kMaxFeedBytes;
        if (auto s = get(settings, endpoint, t); !s) {
            last_error = s.error();
            continue;
        }
        Json feed = Json::parse(t.body, nullptr, false);
        if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string())
            return make_error("the release feed is not a valid manifest");
        // The configured rule alone decides whether the feed's version counts as an update.
        // Without a rule the answer is that there is none.
        if (!settings.version_rule || !settings.version_rule(running, feed))
            return std::optional<Release>();
        Release r;
        r.version = feed["version"].get<std::string>();
        r.current_version = std::string(running);
        r.date = text_member(feed, "pub_date");
        r.notes = text_member(feed, "notes");
        // A feed without "platforms" carries url and signature at its top level. Otherwise they
        // come from the entry for this machine, for example "linux-x86_64", and a missing entry is
        // an error.
        const Json* entry = &feed;
        std::string key = services::platform_key();
        if (feed.contains("platforms")) {
            if (!feed["platforms"].is_object() || !feed["platforms"].contains(key))
                return make_error("the release feed has no build for " + key);
            entry = &feed["platforms"][key];
        }
        r.url = text_member(*entry, "url");
        r.signature = text_member(*entry, "signature");
        if (r.url.empty() || r.signature.empty())
            return make_error("the release feed's build for " + key + " has no url or signature");
        // entry points into feed, so the feed may be moved only after the url and signature have
        // been copied out.
        r.raw_json = std::move(feed);
        return std::optional<Release>(std::move(r));
    }
    // Reached only when every endpoint failed to transfer; the error is that of the last one
    // tried.
    return make_error(last_error);
}

// Returns the package only if its signature matches the configured key. The finished callback
// marks the end of the transfer, not the result of that check, so an error can still follow it.
Result<std::string> download(const UpdaterSettings& settings, const Release& release,
                             const Progress& progress) {
    Transfer t;
    t.cap = kMaxPackageBytes;
    t.progress = &progress;
    if (auto s = get(settings, release.url, t); !s) return std::move(s).take_error();
    report_start(t);
    // Reports what is left below the step size, so the reported chunks add up to the full size.
    // For 150000 bytes of which 90000 were reported, this sends 60000.
    if (t.unreported > 0 && progress.progress) progress.progress(t.unreported);
    if (progress.finished) progress.finished();
    if (auto v = minisign::verify(settings.pubkey, release.signature, t.body); !v)
        return std::move(v).take_error();
    return std::move(t.body);
}

// Does not look at the signature, so callers must pass bytes that came from download, as
// run_install does.
Status install(const std::filesystem::path& target, std::string_view package) {
    if (target.empty()) return make_error("no program file to replace");
    if (package.empty()) return make_error("the update package is empty");
    struct stat st {};
    // The target must already exist: an install replaces a program file and does not create one at
    // a new path.
    if (::stat(target.c_str(), &st) != 0)
        return make_error("cannot read " + target.string() + ": " + std::strerror(errno));
    if (auto s = services::write_file_atomically(target, package); !s)
        return make_error("cannot install the update: " + s.error());
    return {};
}

}  // namespace qv::shell::updater

namespace qv::shell::services::detail {

void register_updater(ServiceMap& map, std::shared_ptr<Environment> env) {
    // What a resource number stands for between calls. The release is filled in before the handle
    // is shared and only read afterwards, so mu guards just the package, which is empty before a
    // download and after an install.
    struct Handle {
        updater::Release release;
        std::mutex mu;
        std::optional<std::string> package;
    };
    auto owner = [](const ServiceCall& call) {
        return call.caller ? call.caller->label : std::string();
    };
    // Gives null when the number is missing or negative, or when the calling window holds nothing
    // under it.
    auto handle_of = [env, owner](const ServiceCall& call) -> std::shared_ptr<Handle> {
        if (!call.args.contains("rid") || !call.args["rid"].is_number_unsigned()) return nullptr;
        return env->resources->get<Handle>(owner(call), call.args["rid"].get<std::uint64_t>());
    };

    map["plugin:updater|check"] = [env, owner](ServiceCall& call) {
        // The job outlives this handler's call object, so the reply is moved out and the label
        // copied before posting. The shared pointer makes the job copyable, as std::function
        // requires.
        auto reply = std::make_shared<Reply>(std::move(call.reply));
        std::string who = owner(call);
        env->pool->post([env, reply, who] {
            auto r = updater::check(env->updater, env->version);
            if (!r) return reply->reject(r.error());
            // A null answer tells the page that no update is available.
            if (!*r) return reply->resolve(nullptr);
            auto h = std::make_shared<Handle>();
            h->release = std::move(**r);
            Json out{{"rid", 0},
                     {"currentVersion", h->release.current_version},
                     {"version", h->release.version},
                     {"date", h->release.date.empty() ? Json(nullptr) : Json(h->release.date)},
                     {"body", h->release.notes.empty() ? Json(nullptr) : Json(h->release.notes)},
                     {"rawJson", h->release.raw_json}};
            // Replaces the 0 set above. The handle is stored under the calling window's label, so
            // other windows cannot use the number.
            out["rid"] = env->resources->add(who, h);
            reply->resolve(std::move(out));
        });
    };

    // Progress goes to the calling window as "shell:updater-download" {rid, event, data}.
    auto run_download = [env](std::shared_ptr<Handle> h, std::uint64_t rid,
                              const std::string& who) -> Status {
        // Events are sent from the pool thread while the transfer runs. Their delivery is not
        // checked, so a failed event does not stop the download.
        auto send = [env, rid, who](const char* event, Json data) {
            if (env->host)
                (void)env->host->emit_to(
                    who, "shell:updater-download",
                    Json{{"rid", rid}, {"event", event}, {"data", std::move(data)}}.dump());
        };
        updater::Progress progress;
        progress.started = [send](std::optional<std::uint64_t> length) {
            send("Started", Json{{"contentLength", length ? Json(*length) : Json(nullptr)}});
        };
        progress.progress = [send](std::uint64_t chunk) {
            send("Progress", Json{{"chunkLength", chunk}});
        };
        progress.finished = [send] { send("Finished", Json::object()); };
        auto bytes = updater::download(env->updater, h->release, progress);
        if (!bytes) return std::move(bytes).take_error();
        // The lock is taken only to store the result, not during the transfer. A repeated download
        // replaces the earlier package.
        std::lock_guard lock(h->mu);
        h->package = std::move(*bytes);
        return {};
    };
    auto run_install = [env](std::shared_ptr<Handle> h) -> Status {
        std::lock_guard lock(h->mu);
        if (!h->package) return make_error("the update has not been downloaded");
        auto s = updater::install(env->updater.install_path, *h->package);
        // The package is dropped whether or not the install succeeded, which frees its memory;
        // another attempt needs a new download.
        h->package.reset();
        return s;
    };
    // Turns a piece of blocking work into a handler: it looks up the handle at once, rejects if
    // there is none, and otherwise runs the work on the pool and settles the reply from its
    // status.
    auto async =
        [env, owner, handle_of](
            std::function<Status(std::shared_ptr<Handle>, std::uint64_t, std::string)> work) {
            return [env, owner, handle_of, work](ServiceCall& call) {
                auto h = handle_of(call);
                if (!h) return call.reply.reject("the update handle is closed");
                std::uint64_t rid = call.args["rid"].get<std::uint64_t>();
                auto reply = std::make_shared<Reply>(std::move(call.reply));
                std::string who = owner(call);
                // The job holds the handle itself, so closing the number during the work does not
                // destroy it.
                env->pool->post([work, h, rid, who, reply] {
                    auto s = work(h, rid, who);
                    if (s)
                        reply->resolve(nullptr);
                    else
                        reply->reject(s.error());
                });
            };
        };
    map["plugin:updater|download"] =
        async([run_download](auto h, std::uint64_t rid, std::string who) {
            return run_download(h, rid, who);
        });
    map["plugin:updater|install"] =
        async([run_install](auto h, std::uint64_t, std::string) { return run_install(h); });
    map["plugin:updater|download_and_install"] =
        async([run_download, run_install](auto h, std::uint64_t rid, std::string who) -> Status {
            // The two steps run one after the other because each takes the handle's mutex itself,
            // and holding it across both would deadlock. A failed download ends here, before the
            // program file is touched.
            if (auto s = run_download(h, rid, who); !s) return s;
            return run_install(h);
        });
}

}  // namespace qv::shell::services::detail
