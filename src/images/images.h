// The image proxy behind the qvimg scheme: pictures of the venue's one image host, fetched once,
// shrunk to one of three display sizes, re-encoded as JPEG or PNG and kept in a disk cache
// (app_data_dir/image-cache) with a size cap.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/async.h"
#include "platform/base/result.h"
#include "platform/http/http_client.h"
#include "platform/shell/scheme.h"
#include "src/images/image_codec.h"
#include "src/images/image_url.h"

namespace qv::images {

enum class ImageErrorKind { BadRequest = 0, Upstream = 1, TooLarge = 2, Unsupported = 3 };

inline constexpr std::size_t IMAGE_BODY_LIMIT = 25165824;
inline constexpr std::uint64_t IMAGE_CACHE_HIGH_WATER = 100663296;
inline constexpr std::uint64_t IMAGE_CACHE_LOW_WATER = 67108864;

struct EncodedImage {
    std::string bytes;
    std::string mime;  // "image/jpeg" or "image/png"
};

// An encoded image or the kind of failure.
struct ImageOutcome {
    std::optional<EncodedImage> image;
    ImageErrorKind error = ImageErrorKind::Upstream;
    static ImageOutcome fail(ImageErrorKind k) { return {std::nullopt, k}; }
};

int status_of(ImageErrorKind kind);

// 64 (1-64), 128 (65-128) or 480 (129 and above).
std::uint32_t size_bucket(std::uint32_t size);

// The parts of a request path "/<size>/<percent-encoded absolute URL>".
struct ImageRequest {
    std::uint32_t bucket = 0;
    ParsedUrl url;
};
Result<ImageRequest> parse_image_path(std::string_view path, std::string_view image_host);

// https, no user name or password, no explicit port, and exactly the image host.
bool is_allowed_image_url(const ParsedUrl& url, std::string_view image_host);

// Lower-case hex SHA-256 of the bucket, "\n" and the serialised URL.
std::string image_cache_key(std::uint32_t bucket, const ParsedUrl& url);

// "image/jpeg" or "image/png" by the first bytes; nothing for anything else.
std::optional<std::string> encoded_mime(std::string_view bytes);

// Decodes (PNG, JPEG, GIF, WebP within the limits), shrinks into the bucket's box by area
// average and encodes: JPEG when every pixel is opaque, else PNG. The work is done by the codec
// module beside the program, loaded on the first call; without it every picture fails.
std::optional<std::string> image_process_task(std::string_view body, std::uint32_t bucket);


// Deletes stray non-".img" files, then the least recently used pictures while the folder holds
// more than the high water mark, down to the low water mark.
void prune_image_cache(const std::filesystem::path& dir);

struct ImageProxyOptions {
    std::optional<std::filesystem::path> app_data_dir;
    std::string image_host;
    // Absent: pictures cannot be fetched (every uncached request answers 502).
    std::shared_ptr<http::HttpClient> client;
};

class ImageProxy {
  public:
    explicit ImageProxy(ImageProxyOptions options);

    // `small_image_request`: the path of a scheme request to the picture or the failure.
    async::Task<ImageOutcome> request(std::string path);

    // Answers a scheme request (already past the window gate) from a detached task.
    void handle(const shell::SchemeRequest& request, shell::SchemeResponder responder);

    // Tests: how many holders the in-flight entry of `key` has (0 when there is none).
    long inflight_holders(const std::string& key);
    std::optional<std::filesystem::path> cache_dir() const;

  private:
    struct KeyLock;
    std::shared_ptr<KeyLock> key_lock(const std::string& key);
    void drop_key(const std::string& key);
    ImageOutcome fetch(const std::string& url);
    void cache_write(const std::filesystem::path& dir, const std::filesystem::path& file,
                     const std::string& bytes);

    ImageProxyOptions options_;
    std::mutex inflight_mu_;
    std::map<std::string, std::shared_ptr<KeyLock>> inflight_;
    struct WorkPermits;
    std::shared_ptr<WorkPermits> permits_;
    std::atomic<std::uint64_t> writes_{0};
};

// The path of the answer of a scheme request: 200 with the picture, or the error status.
shell::SchemeResponse image_response(const ImageOutcome& outcome);

}  // namespace qv::images
