/*
 * Serves shrunk pictures to the program's pages from a disk cache, filling it by download on a
 * miss. handle starts request as a task, which checks the path, looks in the cache, takes the
 * picture's lock and looks again, then downloads, waits for a work permit, has the codec module
 * process the body and stores the result. ImageOutcome carries either the image or an error kind
 * between the steps, and image_response turns it into a status and headers. Blocking work runs on
 * executors, so the coroutine waits without holding a thread. Cache files are named by a hash of
 * size and URL, and their modification times drive the eviction.
 */
#include "src/images/images.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <utility>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/utf8.h"

namespace qv::images {

namespace fs = std::filesystem;

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Downloads wait on slow hosts for up to 20 s; they get threads of their own so they never hold
// the runtime's blocking pool, which every file command shares.
async::Executor download_executor() {
    // Made on first use and never deleted, so downloads still running at program exit don't lose
    // their pool.
    static auto* pool = new async::Runtime(1, 8);
    return pool->blocking_executor();
}

// Runs fn on the given pool and returns its value. The pool's function takes a callable without a
// result, so the value travels through a shared slot that both the callable and this coroutine
// keep alive.
template <class R, class F>
async::Task<R> run_on(async::Executor pool, F fn) {
    auto out = std::make_shared<std::optional<R>>();
    auto inner = async::detail::run_blocking_erased(
        std::move(pool),
        std::function<void()>([out, fn = std::move(fn)]() mutable { out->emplace(fn()); }));
    co_await std::move(inner);
    co_return std::move(**out);
}

// Returns the cached picture, or nothing when it can't be read.
std::optional<EncodedImage> cache_read(const fs::path& file) {
    auto bytes = files::read_file(file);
    if (!bytes) return std::nullopt;
    auto mime = encoded_mime(*bytes);
    // A file that doesn't begin as JPEG or PNG is of no use; deleting it lets the next request
    // fetch the picture anew.
    if (!mime) {
        std::error_code ec;
        fs::remove(file, ec);
        return std::nullopt;
    }
    // The modification time records the last use, for the eviction order.
    if (int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
        // The access time is left alone; only the modification time is set to now.
        const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        ::futimens(fd, times);
        ::close(fd);
    }
    return EncodedImage{std::move(*bytes), std::move(*mime)};
}

// Reads a decimal number of up to 32 bits, with an optional "+" and leading zeros. The limit is
// tested after each digit, so v can't overflow, and out is written only on success.
bool parse_size(std::string_view text, std::uint32_t& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFULL) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

// A one-permit lock per cache key: requests for one picture are served one after the other.
struct ImageProxy::KeyLock {
    async::AsyncMutex mu;
};

// The two permits for decoding, shrinking, encoding and writing.
struct ImageProxy::WorkPermits {
    std::mutex mu;
    int free = 2;
    std::deque<std::shared_ptr<async::detail::Waker>> waiting;

    async::Task<void> acquire() {
        // Made before mu is taken, because the coroutine must not suspend while it holds the
        // mutex.
        auto w = co_await async::detail::Waker::make();
        {
            std::lock_guard lock(mu);
            if (free > 0) {
                --free;
                co_return;
            }
            waiting.push_back(w);
        }
        // The releasing request hands its permit straight to the first waiter.
        co_await w->wait();
    }
    void release() {
        std::shared_ptr<async::detail::Waker> next;
        {
            std::lock_guard lock(mu);
            // free grows only when nobody waits. Otherwise the permit passes to the oldest waiter
            // without being counted as free, so a newcomer in acquire can't take it first.
            if (waiting.empty()) {
                ++free;
                return;
            }
            next = std::move(waiting.front());
            waiting.pop_front();
        }
        // Woken after mu is released, so the waiter can't run into a mutex still held here.
        next->wake();
    }
};

int status_of(ImageErrorKind kind) {
    switch (kind) {
        case ImageErrorKind::BadRequest:
            return 400;
        case ImageErrorKind::Upstream:
            return 502;
        case ImageErrorKind::TooLarge:
            return 413;
        case ImageErrorKind::Unsupported:
            return 415;
    }
    return 500;
}

// Rounds the wanted size to one of three, which keeps the number of cached variants per picture
// small: 65 gives 128, and 129 or more gives 480.
std::uint32_t size_bucket(std::uint32_t size) {
    if (size <= 64) return 64;
    if (size <= 128) return 128;
    return 480;
}

// The host must match exactly, so subdomains don't pass. An explicit ":443" does, because
// parse_url has already dropped it. fetch applies the same test to redirect targets.
bool is_allowed_image_url(const ParsedUrl& url, std::string_view image_host) {
    return url.scheme == "https" && url.username.empty() && url.password.empty() && !url.port &&
           !url.host.empty() && url.host == image_host;
}

Result<ImageRequest> parse_image_path(std::string_view path, std::string_view image_host) {
    auto bad = [] { return make_error("bad request"); };
    if (path.empty() || path.front() != '/') return bad();
    path.remove_prefix(1);
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return bad();
    std::uint32_t size = 0;
    if (!parse_size(path.substr(0, slash), size) || size == 0) return bad();
    // Only the first slash after the size separates, so the URL itself may contain slashes.
    std::string decoded = percent_decode(path.substr(slash + 1));
    if (!utf8::is_valid(decoded)) return bad();
    auto url = parse_url(decoded);
    if (!url || !is_allowed_image_url(*url, image_host)) return bad();
    return ImageRequest{size_bucket(size), std::move(*url)};
}

// Names the cache file and the lock. The size comes first and ends at the newline, so size and URL
// can't run together, and the hash gives a fixed 64 hex characters that suit a file name whatever
// the URL holds.
std::string image_cache_key(std::uint32_t bucket, const ParsedUrl& url) {
    const std::string text = std::to_string(bucket) + "\n" + url.href;
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

// Recognises the two formats the codec writes, so the type comes from the bytes and needn't be
// stored beside them.
std::optional<std::string> encoded_mime(std::string_view b) {
    if (b.size() >= 3 && starts_with(b, "\xFF\xD8\xFF")) return "image/jpeg";
    if (b.size() >= 8 && starts_with(b, std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return "image/png";
    return std::nullopt;
}

// Brings the folder below the low mark once it has grown past the high one. The gap between the
// two marks keeps it from deleting files on each run.
void prune_image_cache(const fs::path& dir) {
    struct Entry {
        fs::path path;
        std::uint64_t size;
        fs::file_time_type mtime;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const auto& de : it) {
        std::error_code e;
        auto st = de.symlink_status(e);
        // Folders and symbolic links are neither counted nor deleted.
        if (e || !fs::is_regular_file(st)) continue;
        const fs::path p = de.path();
        const std::string ext = p.filename().extension().string();
        // Files with another extension, such as ".tmp-123" from cache_write, are deleted whatever
        // the total is.
        if (!ext.empty() && ext != ".img") {
            fs::remove(p, e);
            continue;
        }
        auto size = fs::file_size(p, e);
        if (e) continue;
        auto mtime = fs::last_write_time(p, e);
        if (e) mtime = fs::file_time_type{};
        entries.push_back({p, size, mtime});
        total += size;
    }
    if (total <= IMAGE_CACHE_HIGH_WATER) return;
    // Oldest modification time first, which cache_read turns into least recently used first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
    for (const auto& e : entries) {
        if (total <= IMAGE_CACHE_LOW_WATER) break;
        std::error_code rm;
        // Only files really removed lower the total, so a failed delete makes the loop go on to
        // the next one.
        if (fs::remove(e.path, rm) && !rm) total -= e.size;
    }
}

shell::SchemeResponse image_response(const ImageOutcome& outcome) {
    shell::SchemeResponse r;
    if (!outcome.image) {
        // Errors carry just a status, without a body or a content type.
        r.status = status_of(outcome.error);
        r.content_type.clear();
        return r;
    }
    r.status = 200;
    r.content_type = outcome.image->mime;
    // Pages may keep a picture for 604800 seconds, which is seven days, without asking again.
    r.headers = {{"X-Content-Type-Options", "nosniff"},
                 {"Cache-Control", "max-age=604800, immutable"}};
    r.body = outcome.image->bytes;
    return r;
}

ImageProxy::ImageProxy(ImageProxyOptions options)
    : options_(std::move(options)), permits_(std::make_shared<WorkPermits>()) {}

std::optional<fs::path> ImageProxy::cache_dir() const {
    if (!options_.app_data_dir) return std::nullopt;
    return *options_.app_data_dir / "image-cache";
}

// Returns the lock for a key, making it on first use. Callers hold a shared pointer, so the lock
// lives on after its map entry is erased.
std::shared_ptr<ImageProxy::KeyLock> ImageProxy::key_lock(const std::string& key) {
    std::lock_guard lock(inflight_mu_);
    auto& slot = inflight_[key];
    if (!slot) slot = std::make_shared<KeyLock>();
    return slot;
}

void ImageProxy::drop_key(const std::string& key) {
    std::lock_guard lock(inflight_mu_);
    inflight_.erase(key);
}

long ImageProxy::inflight_holders(const std::string& key) {
    std::lock_guard lock(inflight_mu_);
    auto it = inflight_.find(key);
    return it == inflight_.end() ? 0 : it->second.use_count();
}

// Downloads the original and blocks while doing so, which is why request runs it on
// download_executor. On success the bytes come back raw, with an empty mime that request fills in
// after encoding.
ImageOutcome ImageProxy::fetch(const std::string& url) {
    if (!options_.client) return ImageOutcome::fail(ImageErrorKind::Upstream);
    http::HttpRequest req;
    req.method = "GET";
    req.url = url;
    req.connect_timeout = std::chrono::seconds(8);
    req.total_timeout = std::chrono::seconds(20);
    req.max_body_bytes = IMAGE_BODY_LIMIT;
    req.proxy = http::Proxy::from_environment;
    req.schemes = http::Schemes::https_only;
    const std::string host = options_.image_host;
    // Asked for redirect targets, so a permitted host can't lead the download to another one.
    req.follow_redirect_if = [host](std::string_view target) {
        auto parsed = parse_url(target);
        return parsed && is_allowed_image_url(*parsed, host);
    };
    req.max_redirects = 2;
    auto res = options_.client->send(req);
    if (!res) return ImageOutcome::fail(ImageErrorKind::Upstream);
    if (res->status < 200 || res->status > 299) return ImageOutcome::fail(ImageErrorKind::Upstream);
    // The status was fine but the body didn't arrive whole; going over IMAGE_BODY_LIMIT is
    // reported apart from other failures.
    if (res->body_error) {
        return ImageOutcome::fail(res->body_too_large ? ImageErrorKind::TooLarge
                                                      : ImageErrorKind::Upstream);
    }
    return ImageOutcome{EncodedImage{std::move(res->body), ""}, ImageErrorKind::Upstream};
}

// Stores a picture if it can. Failures return silently, since the caller already has the bytes to
// answer with.
void ImageProxy::cache_write(const fs::path& dir, const fs::path& file, const std::string& bytes) {
    if (!files::create_dirs(dir)) return;
    fs::path temp = file;
    // The process id in the name keeps two running programs from writing to one temporary file.
    temp.replace_extension("tmp-" + std::to_string(::getpid()));
    if (!files::replace_file(file, temp, bytes)) return;
    // fetch_add returns the old count, so pruning runs when that is a multiple of 32. Scanning the
    // folder on each write would be wasteful.
    if (writes_.fetch_add(1) % 32 == 0) prune_image_cache(dir);
}

async::Task<ImageOutcome> ImageProxy::request(std::string path) {
    auto parsed = parse_image_path(path, options_.image_host);
    if (!parsed) co_return ImageOutcome::fail(ImageErrorKind::BadRequest);
    auto dir = cache_dir();
    if (!dir) co_return ImageOutcome::fail(ImageErrorKind::Upstream);
    const std::string key = image_cache_key(parsed->bucket, parsed->url);
    const fs::path file = *dir / (key + ".img");

    // The first look takes no lock, so cached pictures don't queue behind a download.
    auto first_read = async::run_blocking([file] { return cache_read(file); });
    if (auto hit = co_await std::move(first_read)) co_return ImageOutcome{std::move(*hit), {}};

    std::shared_ptr<KeyLock> lock = key_lock(key);
    async::AsyncMutex::Guard key_guard = co_await lock->mu.lock();
    // Every return from here on goes through finish, which frees the key's lock and removes its
    // map entry.
    auto finish = [&](ImageOutcome out) {
        key_guard.unlock();
        drop_key(key);
        return out;
    };

    // Looks again, because the request that held the lock before may have just stored this
    // picture.
    auto second_read = async::run_blocking([file] { return cache_read(file); });
    if (auto hit = co_await std::move(second_read))
        co_return finish(ImageOutcome{std::move(*hit), {}});

    const std::string url = parsed->url.href;
    // Done before a permit is taken, so a slow host doesn't keep other pictures from being
    // processed.
    auto download = run_on<ImageOutcome>(download_executor(), [this, url] { return fetch(url); });
    ImageOutcome body = co_await std::move(download);
    if (!body.image) co_return finish(std::move(body));

    // Held until the cache write is over. Both ways out below must call release, or a permit would
    // be lost for good.
    co_await permits_->acquire();
    const std::uint32_t bucket = parsed->bucket;
    auto shared_body = std::make_shared<std::string>(std::move(body.image->bytes));
    auto process = async::run_blocking([shared_body, bucket]() -> std::optional<std::string> {
        // Exceptions become an empty result, so the code after the wait still runs and gives back
        // the permit and the lock.
        try {
            return image_process_task(*shared_body, bucket);
        } catch (...) {
            return std::nullopt;
        }
    });
    std::optional<std::string> encoded = co_await std::move(process);
    // The type is read from the encoded bytes; a failed decode and an unknown result both end as
    // Unsupported.
    auto mime = encoded ? encoded_mime(*encoded) : std::nullopt;
    if (!mime) {
        permits_->release();
        co_return finish(ImageOutcome::fail(ImageErrorKind::Unsupported));
    }
    auto shared_out = std::make_shared<std::string>(std::move(*encoded));
    auto write = async::run_blocking(
        [this, d = *dir, file, shared_out] { cache_write(d, file, *shared_out); });
    co_await std::move(write);
    permits_->release();
    co_return finish(ImageOutcome{EncodedImage{std::move(*shared_out), std::move(*mime)}, {}});
}

void ImageProxy::handle(const shell::SchemeRequest& req, shell::SchemeResponder responder) {
    auto shared = std::make_shared<shell::SchemeResponder>(std::move(responder));
    std::string path = shell::scheme_uri_path(req.uri);
    // self, path and responder are parameters rather than captures: the lambda object is gone when
    // handle returns, while parameters live in the coroutine's frame. self is a plain pointer, so
    // the proxy must outlive its running requests.
    auto body = [](ImageProxy* self, std::string path,
                   std::shared_ptr<shell::SchemeResponder> responder) -> async::Task<void> {
        auto job = self->request(std::move(path));
        ImageOutcome out = co_await std::move(job);
        responder->respond(image_response(out));
    };
    async::Runtime::instance().spawn(body(this, std::move(path), std::move(shared))).release();
}

}  // namespace qv::images
