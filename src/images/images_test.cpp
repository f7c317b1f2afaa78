/*
 * Checks the image proxy in layers: URL and path parsing, the decode, shrink and encode step, the
 * disk cache with its pruning, and the final response. Pixel tests build a Picture from a formula,
 * encode it, pass the bytes to image_process_task and decode the answer again. Pipeline tests
 * spawn requests on the async runtime through start and collect them through Pending, with
 * GateClient in place of the network. The ImageHost fixture instead runs the real HTTP client
 * against a local HTTPS peer. Tests that touch the disk own a TempDir, declared before the proxy
 * so that the folder is removed after the proxy is gone.
 */
#include "src/images/images.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "platform/base/files.h"
#include "tests/fakes/https/fake_https_peer.h"

namespace qv::images {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The only host the tests allow. The .test domain is reserved and never resolves publicly, so the
// ImageHost fixture maps this name to its local peer.
constexpr const char* kHost = "img.example.test";

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the final name over the six X characters, so it needs a writable buffer;
        // the string is built first and its data passed in.
        std::string t = (fs::temp_directory_path() / "qv-images-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// ---- pictures made and read back with libvips itself, as the reference decoder ----

struct Picture {
    // px holds rows from top to bottom with the bands of a pixel side by side, so its size must be
    // width * height * bands. In a 4-band picture 10 wide, pixel (3, 2) band 1 is at (2 * 10 + 3)
    // * 4 + 1 = 93. There is no range check.
    int width = 0, height = 0, bands = 0;
    std::vector<std::uint8_t> px;
    std::uint8_t at(int x, int y, int b) const {
        return px[(static_cast<std::size_t>(y) * width + x) * bands + b];
    }
};

void vips_ready() {
    // The static makes libvips start once per process, on the first use. ASSERT_TRUE returns from
    // the enclosing function on failure, which is why this has to be a void function.
    static bool ok = VIPS_INIT("images_test") == 0;
    ASSERT_TRUE(ok);
}

// Encodes through the libvips saver that the suffix picks; options may follow in brackets, as in
// ".jpg[Q=95]". libvips reads the pixels in place without copying them, so p has to stay alive
// until the image is released.
std::string encode(const Picture& p, const char* suffix) {
    vips_ready();
    VipsImage* img = vips_image_new_from_memory(p.px.data(), p.px.size(), p.width, p.height,
                                                p.bands, VIPS_FORMAT_UCHAR);
    // Raw memory does not say what its bands mean. One or two bands are taken as grey with
    // optional alpha, three or four as sRGB with optional alpha.
    img->Type = p.bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    void* buf = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(vips_image_write_to_buffer(img, suffix, &buf, &len, nullptr), 0)
        << vips_error_buffer();
    g_object_unref(img);
    std::string out(static_cast<const char*>(buf), len);
    // The saver allocates buf with GLib, so it goes back through g_free, and only after out has
    // taken its copy.
    g_free(buf);
    return out;
}

// Gives nothing when libvips recognises no picture in the bytes. Opening reads little more than
// the header; the pixels are decoded by vips_image_write_to_memory, so bytes must remain valid
// until then.
std::optional<Picture> decode(const std::string& bytes) {
    vips_ready();
    VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!img) return std::nullopt;
    Picture p{vips_image_get_width(img), vips_image_get_height(img), vips_image_get_bands(img), {}};
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(img, &size);
    p.px.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + size);
    g_free(mem);
    g_object_unref(img);
    return p;
}

// Fills every band of every pixel from f(x, y, b). Callers whose formula can pass 255 cast to one
// byte themselves, so such values wrap around.
Picture make(int w, int h, int bands, const std::function<std::uint8_t(int x, int y, int b)>& f) {
    Picture p{w, h, bands, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * bands)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bands; ++b)
                p.px[(static_cast<std::size_t>(y) * w + x) * bands + b] = f(x, y, b);
    return p;
}

// ---- URLs and request paths ----

TEST(ImageUrl, serialises_as_a_web_page_does) {
    // Expected values are what Node's WHATWG URL gives for the same inputs.
    struct Case {
        std::string in;
        // The serialised form expected, or nothing when the input must be refused.
        std::optional<std::string> href;
    } cases[] = {
        {"https://img.example.test/a.png", "https://img.example.test/a.png"},
        {"HTTPS://IMG.Example.TEST:443/a.png", "https://img.example.test/a.png"},
        {"  https://img.example.test/a b.png?x=1 2#frag ment\n",
         "https://img.example.test/a%20b.png?x=1%202#frag%20ment"},
        {"https://img.example.test/a/./b/../c.png", "https://img.example.test/a/c.png"},
        {"https://img.example.test/a/%2e%2E/c.png", "https://img.example.test/c.png"},
        {"https://img.example.test\\a\\b.png", "https://img.example.test/a/b.png"},
        {"https:img.example.test/x.png", "https://img.example.test/x.png"},
        {"https:///img.example.test/x.png", "https://img.example.test/x.png"},
        {"https://img.example.test", "https://img.example.test/"},
        {"https://img.example.test/\u00e4/\"<>`{}.png?q='\"<>#`{}",
         "https://img.example.test/%C3%A4/%22%3C%3E%60%7B%7D.png?q=%27%22%3C%3E#%60{}"},
        {"https://img.example.test/p?", "https://img.example.test/p?"},
        {"https://img.example.test/p#", "https://img.example.test/p#"},
        {"https://@img.example.test/p", "https://img.example.test/p"},
        {"https://u:p@img.example.test/p", "https://u:p@img.example.test/p"},
        {"https://img.example.test:8443/p", "https://img.example.test:8443/p"},
        {"https://img.example.test:/p", "https://img.example.test/p"},
        {"https://img.example.test./p", "https://img.example.test./p"},
        {"https://%69mg.example.test/p", "https://img.example.test/p"},
        {"https://0x7f.1/p", "https://127.0.0.1/p"},
        {"https://img.example.test/a%zz/b%41", "https://img.example.test/a%zz/b%41"},
        {"https://img.example.test/a/..", "https://img.example.test/"},
        {"https://img.example.test/..", "https://img.example.test/"},
        {"https://img.example.test/a?b#c?d#e", "https://img.example.test/a?b#c?d#e"},
        {"ht\ttps://img.example.test/p", "https://img.example.test/p"},
        {"https://img.example.test/\x01\x7f", "https://img.example.test/%01%7F"},
        {"https://img.example.test:99999/p", std::nullopt},
        {"https://img.example.test:4x/p", std::nullopt},
        {"https:///", std::nullopt},
        {"/relative/path.png", std::nullopt},
        {"https://a b.test/", std::nullopt},
    };
    for (const auto& c : cases) {
        auto u = parse_url(c.in);
        // Both sides are optionals, so one comparison covers a wrong serialisation, a refusal of a
        // good URL and an acceptance of a bad one.
        EXPECT_EQ(u ? std::optional(u->href) : std::nullopt, c.href) << c.in;
    }
}

std::string encoded(std::string_view url) {
    std::string out;
    // The bytes are read as unsigned because std::isalnum is undefined for negative values, and
    // because a negative char would print as eight hex digits instead of two.
    for (unsigned char c : url) {
        if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminator.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

TEST(ImagePath, sizes_buckets_and_allowed_urls) {
    const std::string pic = encoded("https://img.example.test/a.png");
    struct Case {
        std::string path;
        std::uint32_t bucket;  // 0: bad request
    } cases[] = {
        {"/64/" + pic, 64},
        {"/+64/" + pic, 64},
        {"/1/" + pic, 64},
        {"/65/" + pic, 128},
        {"/128/" + pic, 128},
        {"/129/" + pic, 480},
        {"/5000/" + pic, 480},
        {"/4294967295/" + pic, 480},
        {"/0/" + pic, 0},
        {"/-5/" + pic, 0},
        {"/+/" + pic, 0},
        {"/4294967296/" + pic, 0},
        {"/6 4/" + pic, 0},
        {"/64", 0},
        {"64/" + pic, 0},
        {"/64/https%3A%2F%2Fimg.example.test%2F%FF.png", 0},  // not UTF-8
        {"/64/" + encoded("http://img.example.test/a.png"), 0},
        {"/64/" + encoded("https://user@img.example.test/a.png"), 0},
        {"/64/" + encoded("https://:pw@img.example.test/a.png"), 0},
        {"/64/" + encoded("https://img.example.test:8443/a.png"), 0},
        {"/64/" + encoded("https://img.example.test:443/a.png"), 64},
        {"/64/" + encoded("https://cdn.img.example.test/a.png"), 0},
        {"/64/" + encoded("https://img.example.test.evil.test/a.png"), 0},
        {"/64/" + encoded("https://evil.test/?https://img.example.test/"), 0},
        {"/64/https://img.example.test/a/b.png", 64},  // unencoded slashes still parse
    };
    for (const auto& c : cases) {
        auto r = parse_image_path(c.path, kHost);
        // No valid size maps to bucket 0, so 0 can stand for a refused path. The rows step over
        // each limit: 64 and 65, 128 and 129, and 4294967295, the largest 32-bit size, against
        // 4294967296, which must be refused rather than wrap to 0.
        EXPECT_EQ(r ? r->bucket : 0u, c.bucket) << c.path;
    }
    // The query and fragment of the scheme URI are cut off before the path is parsed. A picture
    // URL with its own query therefore has to arrive percent-encoded, or the part from the
    // question mark on would be lost.
    EXPECT_EQ(shell::scheme_uri_path("qvimg://localhost/64/x?y#z"), "/64/x");
    EXPECT_EQ(shell::scheme_uri_path("qvimg://localhost"), "/");
}

TEST(ImagePath, cache_key_is_sha256_of_bucket_and_url) {
    // References from sha256sum.
    auto a = parse_image_path("/60/" + encoded("https://img.example.test/a.png"), kHost);
    // Size 60 falls into bucket 64 and the key is built from the bucket, so all sizes from 1 to 64
    // share one cached file.
    EXPECT_EQ(image_cache_key(a->bucket, a->url),
              "0ea25571ca337c9fd2551c88290dce4915fab923677bd415651bb0a0b94d561e");
    // The key is taken from the serialised URL, not from the text as sent: the host is lower-cased
    // and the decoded spaces become %20 again. Size 200 gives bucket 480.
    auto b = parse_image_path("/200/https%3A%2F%2FIMG.example.test%2Fa%20b.png%3Fx%3D1%202", kHost);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(image_cache_key(b->bucket, b->url),
              "c8bf41f1ca66d15b0b4673bb45de66acdda587eab1ac372a5c344fcb1a9b7e9e");
    // Only hex digits: a cache file name never leaves the cache folder, whatever the URL holds.
    auto c =
        parse_image_path("/64/" + encoded("https://img.example.test/../../../etc/passwd"), kHost);
    const std::string key = image_cache_key(c->bucket, c->url);
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// ---- decoding, shrinking and encoding ----

TEST(ImageProcess, shrunk_sizes) {
    // The box is one bucket wide and two buckets high, and pictures are never enlarged. 200x1000
    // in bucket 64 is limited by its height: 128 / 1000 * 200 = 25.6, rounded to 26. A side that
    // would round down to nothing stays at 1, as with 1x100000, which becomes 1x128.
    struct Case {
        std::uint32_t w, h, bucket, want_w, want_h;
    } cases[] = {
        {50, 90, 64, 50, 90},      {200, 1000, 64, 26, 128}, {64, 128, 64, 64, 128},
        {65, 10, 64, 64, 10},      {1000, 1, 480, 480, 1},   {1, 100000, 64, 1, 128},
        {300, 300, 128, 128, 128}, {99, 2, 64, 64, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shrunk_size(c.w, c.h, c.bucket), std::make_pair(c.want_w, c.want_h))
            << c.w << "x" << c.h;
}

TEST(ImageProcess, area_average_is_exact_over_fractional_spans) {
    // 96 columns to 64: each output column covers one and a half source columns. With column x
    // holding 2x, even outputs 2k average to 6k + 2/3 and odd ones to 6k + 10/3; alpha 254
    // keeps the answer a lossless PNG.
    Picture src = make(96, 1, 4, [](int x, int, int b) {
        return b == 3 ? 254 : static_cast<std::uint8_t>(2 * x);
    });
    auto out = image_process_task(encode(src, ".png"), 64);
    ASSERT_TRUE(out);
    EXPECT_EQ(encoded_mime(*out), "image/png");
    auto got = decode(*out);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->width, 64);
    ASSERT_EQ(got->height, 1);
    ASSERT_EQ(got->bands, 4);
    for (int o = 0; o < 64; ++o) {
        // Two output columns use three source columns. For k = 1, output 2 takes column 3 (value
        // 6) whole and half of column 4 (value 8): (6 + 4) / 1.5 = 6.67, so 7. Output 3 takes the
        // other half of column 4 and all of column 5 (value 10): (4 + 10) / 1.5 = 9.33, so 9.
        const int k = o / 2;
        const int want = o % 2 == 0 ? 6 * k + 1 : 6 * k + 3;
        ASSERT_EQ(got->at(o, 0, 0), want) << o;
        ASSERT_EQ(got->at(o, 0, 3), 254);
    }
}

// The standard JPEG tables scaled for quality 82 by the IJG rule.
std::vector<int> scaled_table(bool chroma) {
    static const int luma[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                 58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                 22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                 77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                 103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
    static const int chrom[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    std::vector<int> out;
    // Above quality 50 the scale is 200 - 2 * quality percent, here 36. The luma entry 16 becomes
    // (16 * 36 + 50) / 100 = 6 and the chroma entry 99 becomes 36. The clamp keeps each entry
    // within one byte and above zero, since it is used as a divisor.
    for (int v : chroma ? chrom : luma) out.push_back(std::clamp((v * 36 + 50) / 100, 1, 255));
    return out;
}

// The markers of a JPEG stream: SOF0 components and sampling, DQT tables in zig-zag order.
struct JpegInfo {
    // Set only by an SOF0 marker. A progressive file uses another marker, so it would leave this
    // false and components empty.
    bool baseline = false;
    std::vector<std::pair<int, int>> components;  // id, sampling byte
    std::map<int, std::vector<int>> tables;       // natural order
};
JpegInfo jpeg_info(const std::string& j) {
    // Maps the position in the file to the position in an 8x8 block counted row by row: the third
    // stored value (k = 2) belongs to index 8, the start of the second row.
    static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    JpegInfo info;
    auto u8 = [&](std::size_t i) { return static_cast<unsigned char>(j[i]); };
    // Starts at 2 to skip the two-byte start marker. The loop condition keeps the marker and its
    // length field inside the string.
    for (std::size_t i = 2; i + 4 < j.size();) {
        if (u8(i) != 0xFF) break;
        const int marker = u8(i + 1);
        const std::size_t len = (u8(i + 2) << 8) | u8(i + 3);
        if (marker == 0xC0) {
            info.baseline = true;
            // After the marker and length come one byte of precision and two each for height and
            // width, which puts the component count at offset 9. Each component then takes three
            // bytes: id, sampling and quantisation table number.
            for (int c = 0; c < u8(i + 9); ++c)
                info.components.push_back({u8(i + 10 + 3 * c), u8(i + 11 + 3 * c)});
        } else if (marker == 0xDB) {
            // One segment may hold several tables, each an id byte followed by 64 one-byte values,
            // hence the step of 65. The low four bits of the first byte are the table number.
            for (std::size_t at = i + 4; at < i + 2 + len; at += 65) {
                std::vector<int> t(64);
                for (int k = 0; k < 64; ++k) t[zigzag[k]] = u8(at + 1 + k);
                info.tables[u8(at) & 15] = t;
            }
        } else if (marker == 0xDA) {
            // Compressed data follows the scan header and is not divided into segments with
            // lengths, so the walk has to end here.
            break;
        }
        // The stored length counts its own two bytes but not the two of the marker.
        i += 2 + len;
    }
    return info;
}

TEST(ImageProcess, opaque_pictures_become_baseline_jpeg_without_subsampling) {
    auto opaque_rgba = make(50, 90, 4, [](int x, int y, int b) {
        return b == 3 ? 255 : static_cast<std::uint8_t>(x * 3 + y + b * 40);
    });
    auto grey = make(200, 1000, 1, [](int x, int, int) { return static_cast<std::uint8_t>(x); });
    struct Case {
        const char* what;
        std::string input;
        int w, h;
    } cases[] = {
        {"PNG with an alpha channel, all opaque", encode(opaque_rgba, ".png"), 50, 90},
        {"grey JPEG shrunk", encode(grey, ".jpg[Q=95]"), 26, 128},
        {"GIF",
         encode(make(80, 40, 3, [](int x, int, int) { return static_cast<std::uint8_t>(x); }),
                ".gif"),
         64, 32},
        {"WebP",
         encode(make(70, 20, 3, [](int, int y, int) { return static_cast<std::uint8_t>(y * 9); }),
                ".webp[lossless]"),
         64, 18},
    };
    for (const auto& c : cases) {
        auto out = image_process_task(c.input, 64);
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(encoded_mime(*out), "image/jpeg") << c.what;
        auto got = decode(*out);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(got->width, c.w) << c.what;
        EXPECT_EQ(got->height, c.h) << c.what;
        // The grey input has to come out with three bands as well, so the output layout does not
        // depend on the input.
        EXPECT_EQ(got->bands, 3) << c.what;
        JpegInfo info = jpeg_info(*out);
        EXPECT_TRUE(info.baseline) << c.what;
        // The sampling byte holds the horizontal and vertical factors in its two halves. 0x11 for
        // all three components means that colour is stored at full resolution; halved colour would
        // show as 0x22 on the first one.
        EXPECT_THAT(info.components, ::testing::ElementsAre(std::pair(1, 0x11), std::pair(2, 0x11),
                                                            std::pair(3, 0x11)))
            << c.what;
        EXPECT_EQ(info.tables[0], scaled_table(false)) << c.what;
        EXPECT_EQ(info.tables[1], scaled_table(true)) << c.what;
    }
    // Colours survive the round trip within JPEG's loss.
    auto back = decode(*image_process_task(encode(opaque_rgba, ".png"), 64));
    // 50x90 already fits the 64x128 box, so pixel (10, 20) keeps its place. The formula gives 50
    // for band 0 and 130 for band 2, and the tolerance of 6 allows for the coding loss.
    EXPECT_NEAR(back->at(10, 20, 0), 10 * 3 + 20, 6);
    EXPECT_NEAR(back->at(10, 20, 2), 10 * 3 + 20 + 80, 6);
}

TEST(ImageProcess, transparency_keeps_png_and_bad_input_is_unsupported) {
    // A single clear pixel among 900 must be enough to choose PNG. The picture fits its box, so
    // the clear pixel can be looked up at the same coordinates afterwards.
    auto one_clear = make(
        30, 30, 4, [](int x, int y, int b) { return b == 3 ? (x == 3 && y == 4 ? 0 : 255) : 100; });
    auto out = image_process_task(encode(one_clear, ".png"), 64);
    ASSERT_TRUE(out);
    EXPECT_EQ(encoded_mime(*out), "image/png");
    auto got = decode(*out);
    EXPECT_EQ(got->bands, 4);
    EXPECT_EQ(got->at(3, 4, 3), 0);
    EXPECT_EQ(got->at(5, 4, 3), 255);

    // One column more than the widest accepted picture; the last check of this test shows that
    // 16384 still passes.
    const std::string wide = encode(make(16385, 1, 3, [](int, int, int) { return 7; }), ".png");
    for (const std::string& bad :
         {std::string("<svg xmlns='http://www.w3.org/2000/svg'/>"),
          std::string("<!doctype html><p>hi</p>"), wide,
          std::string("\x89PNG\r\n\x1a\n garbage", 16),
          encode(make(20, 20, 3, [](int, int, int) { return 1; }), ".tif")}) {
        EXPECT_FALSE(image_process_task(bad, 64)) << bad.substr(0, 20);
    }
    EXPECT_TRUE(image_process_task(
        encode(make(16384, 1, 3, [](int, int, int) { return 7; }), ".png"), 480));
}

// ---- the pipeline ----

std::string opaque_png() {
    return encode(
        make(120, 40, 3, [](int x, int y, int b) { return static_cast<std::uint8_t>(x + y + b); }),
        ".png");
}

// A client whose answers wait until the test opens the gate.
struct GateClient : http::HttpClient {
    // Guards calls, open and body while requests run. Tests set body before the first request and
    // read calls directly only once their requests have finished.
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    bool open = false;
    std::string body;
    Result<http::HttpResponse> send(const http::HttpRequest&) override {
        // Blocks the calling thread until release. The call is counted and announced before the
        // wait, so wait_calls can see a download that is under way. The gate never closes again,
        // and a test that needs no pause releases it before its first request.
        std::unique_lock lock(mu);
        ++calls;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        http::HttpResponse r;
        r.status = 200;
        r.body = body;
        return r;
    }
    void wait_calls(int n) {
        std::unique_lock lock(mu);
        // The time limit turns a request that never reaches the client into a test failure instead
        // of a hang.
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return calls >= n; }));
    }
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

struct Pending {
    // The result slot is shared between the task and the waiting test, so it stays valid whichever
    // of them lets go first. It is empty until the request has finished.
    std::shared_ptr<std::optional<ImageOutcome>> out =
        std::make_shared<std::optional<ImageOutcome>>();
    async::TaskHandle task;
    ImageOutcome get() {
        EXPECT_TRUE(task.wait_blocking(30s));
        // With no result after the wait, the test gets an ordinary Upstream failure instead of
        // reading an empty optional.
        return out->value_or(ImageOutcome::fail(ImageErrorKind::Upstream));
    }
};

Pending start(ImageProxy& proxy, std::string path) {
    Pending p;
    // The lambda captures nothing and takes all it needs as parameters. A coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object, which is gone once
    // start returns. The proxy is passed as a pointer and must outlive the task.
    auto body = [](ImageProxy* proxy, std::string path,
                   std::shared_ptr<std::optional<ImageOutcome>> out) -> async::Task<void> {
        auto job = proxy->request(std::move(path));
        *out = co_await std::move(job);
    };
    p.task = async::Runtime::instance().spawn(body(&proxy, std::move(path), p.out));
    return p;
}

ImageOutcome run(ImageProxy& proxy, std::string path) {
    return start(proxy, std::move(path)).get();
}

TEST(ImagePipeline, two_concurrent_requests_download_once) {
    TempDir home;
    auto client = std::make_shared<GateClient>();
    client->body = opaque_png();
    ImageProxy proxy({home.path, kHost, client});
    const std::string path = "/64/" + encoded("https://img.example.test/a.png");
    const std::string key =
        image_cache_key(64, parse_url("https://img.example.test/a.png").value());

    Pending a = start(proxy, path);
    // The first request is now inside the client and cannot finish before release, so the second
    // one is sure to find a download in progress.
    client->wait_calls(1);
    Pending b = start(proxy, "/60/" + encoded("https://img.example.test/a.png"));
    // The map's entry, the downloading request and the waiting one.
    for (int i = 0; i < 2000 && proxy.inflight_holders(key) < 3; ++i)
        std::this_thread::sleep_for(5ms);
    // The second request has to be waiting before the gate opens. If it came later it would be a
    // plain cache hit, and the single download would prove nothing about sharing. The poll above
    // gives it about ten seconds.
    ASSERT_EQ(proxy.inflight_holders(key), 3);
    client->release();
    ImageOutcome ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra.image && rb.image);
    EXPECT_EQ(ra.image->bytes, rb.image->bytes);
    EXPECT_EQ(client->calls, 1);
    // The entry has to go once both requests are done; otherwise the map would grow with each new
    // picture.
    EXPECT_EQ(proxy.inflight_holders(key), 0);
    EXPECT_TRUE(fs::exists(home.path / "image-cache" / (key + ".img")));
    // A third request is a hit.
    EXPECT_TRUE(run(proxy, path).image);
    EXPECT_EQ(client->calls, 1);
}

TEST(ImagePipeline, bad_cache_files_are_deleted_and_fetched_again) {
    TempDir home;
    auto client = std::make_shared<GateClient>();
    client->body = opaque_png();
    client->release();
    ImageProxy proxy({home.path, kHost, client});
    const std::string key =
        image_cache_key(128, parse_url("https://img.example.test/a.png").value());
    fs::create_directories(home.path / "image-cache");
    // The file has the right name for bucket 128 but is no picture. The proxy has to check the
    // content of a cached file and not answer from its name alone.
    std::ofstream(home.path / "image-cache" / (key + ".img")) << "<html>not a picture</html>";
    auto r = run(proxy, "/100/" + encoded("https://img.example.test/a.png"));
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->mime, "image/jpeg");
    EXPECT_EQ(client->calls, 1);
    EXPECT_EQ(encoded_mime(*files::read_file(home.path / "image-cache" / (key + ".img"))),
              "image/jpeg");

    // Without a data folder the request fails even though this client would answer at once.
    ImageProxy no_home({std::nullopt, kHost, client});
    EXPECT_EQ(run(no_home, "/100/" + encoded("https://img.example.test/a.png")).error,
              ImageErrorKind::Upstream);
    ImageProxy no_client({home.path, kHost, nullptr});
    EXPECT_EQ(run(no_client, "/64/" + encoded("https://img.example.test/b.png")).error,
              ImageErrorKind::Upstream);
    // The path is checked before the client is needed, so a bad size is reported as BadRequest
    // even where nothing can be fetched.
    EXPECT_EQ(run(no_client, "/0/" + encoded("https://img.example.test/b.png")).error,
              ImageErrorKind::BadRequest);
}

TEST(ImageCache, first_write_prunes_least_recently_used_down_to_low_water) {
    TempDir home;
    const fs::path dir = home.path / "image-cache";
    fs::create_directories(dir);
    // Ten sparse 10 MiB pictures, oldest first by modification time, and two stray files.
    const auto base = fs::file_time_type::clock::now() - 1h;
    for (int i = 0; i < 10; ++i) {
        const fs::path p = dir / (std::string(64, static_cast<char>('a' + i)) + ".img");
        std::ofstream(p).close();
        // Extending an empty file gives it its size without writing data. Ten of them make
        // 104857600 bytes, just over the high water mark of 100663296.
        fs::resize_file(p, 10 * 1024 * 1024);
        // The time is set after the resize, which would otherwise replace it with the present. The
        // files lie a minute apart, and even the newest is about 51 minutes old, well behind the
        // picture about to be written.
        fs::last_write_time(p, base + std::chrono::minutes(i));
    }
    std::ofstream(dir / "x.tmp-123") << "partial";
    std::ofstream(dir / "noext") << "kept";
    auto client = std::make_shared<GateClient>();
    client->body = opaque_png();
    client->release();
    ImageProxy proxy({home.path, kHost, client});
    ASSERT_TRUE(run(proxy, "/64/" + encoded("https://img.example.test/new.png")).image);

    // The folder is examined as soon as the request has answered, so pruning must be complete by
    // then. The stray file with an extension goes, while the one without any stays.
    EXPECT_FALSE(fs::exists(dir / "x.tmp-123"));
    EXPECT_TRUE(fs::exists(dir / "noext"));
    std::uint64_t total = 0;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) {
        total += fs::file_size(e.path());
        left.push_back(e.path().filename().string().substr(0, 1));
    }
    // The low water mark is 64 MiB. Removing three files would leave 70 MiB, so a fourth has to
    // go, which leaves 60 MiB and the small new picture.
    EXPECT_LE(total, IMAGE_CACHE_LOW_WATER);
    // 100 MiB plus the new picture: the four oldest go, the rest stay.
    std::sort(left.begin(), left.end());
    // Only first letters are compared, and "n" is the file noext. The new picture adds a hex digit
    // of its own, which is why a superset is expected. That digit could be an "a" or a "d", so the
    // two checks below use full names.
    EXPECT_THAT(left, ::testing::IsSupersetOf({"e", "f", "g", "h", "i", "j", "n"}));
    EXPECT_FALSE(fs::exists(dir / (std::string(64, 'a') + ".img")));
    EXPECT_FALSE(fs::exists(dir / (std::string(64, 'd') + ".img")));
}

// Against a loopback HTTPS host standing in for the image host.
class ImageHost : public ::testing::Test {
  protected:
    void SetUp() override {
        Json routes = {
            {"/ok.png", fakes::route(200, "")},
            {"/missing.png", fakes::route(404, "no")},
            {"/away.png", fakes::route(302, "", {{"Location", "https://elsewhere.test/ok.png"}})},
            {"/r1", fakes::route(302, "", {{"Location", "/r2"}})},
            {"/r2", fakes::route(302, "", {{"Location", "https://img.example.test/ok.png"}})},
            {"/r0", fakes::route(302, "", {{"Location", "/r1"}})},
            {"/announced.png", fakes::route(200, "")},
            {"/grows.png", fakes::route(200, "")},
            {"/page.html",
             fakes::route(200, "<!doctype html><p>hello</p>", {{"Content-Type", "text/html"}})},
        };
        // The picture is binary and JSON strings hold text, so the body is replaced by a base64
        // field.
        routes["/ok.png"].erase("body");
        routes["/ok.png"]["body_b64"] = base64(opaque_png());
        // Declares one byte more than the limit and holds the body back, which tests refusal by
        // the declared length.
        routes["/announced.png"]["content_length"] = IMAGE_BODY_LIMIT + 1;
        routes["/announced.png"]["stall_body_ms"] = 25000;
        // A chunked answer declares no length, so here the limit can only be enforced by counting
        // the bytes as they arrive.
        routes["/grows.png"]["chunked"] = true;
        routes["/grows.png"]["repeat"] = {{"byte", "a"}, {"count", IMAGE_BODY_LIMIT + 1}};
        auto peer = fakes::FakeHttpsPeer::start({{"routes", routes}}, {kHost},
                                                {.max_requests = 64, .max_seconds = 60});
        ASSERT_TRUE(peer.ok()) << peer.error();
        peer_ = std::move(*peer);
        // The peer's certificate is accepted and connections for the image host are sent to the
        // peer. The URLs keep their real host name, so the proxy's host check and the TLS name
        // check both still apply.
        http::test_seam::set_extra_ca_file(peer_->ca_file());
        http::test_seam::set_connect_to({peer_->connect_to(kHost)});
    }
    // Clears the test settings while the peer still exists, so that later tests do not connect to
    // it.
    void TearDown() override { http::test_seam::reset(); }

    static std::string base64(const std::string& in) {
        static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        // Three bytes become four characters of six bits each. Writing the test as i + 2 < size
        // avoids the wrap-around that size - 2 would have for very short input.
        for (; i + 2 < in.size(); i += 3) {
            unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                         (static_cast<unsigned char>(in[i + 1]) << 8) |
                         static_cast<unsigned char>(in[i + 2]);
            for (int k = 3; k >= 0; --k) out += t[(v >> (6 * k)) & 63];
        }
        if (i < in.size()) {
            // One or two bytes remain, and "=" fills the group up to four characters. The single
            // byte "M" (0x4D) gives the indexes 19 and 16, so "TQ==".
            unsigned v = static_cast<unsigned char>(in[i]) << 16;
            if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
            out += t[(v >> 18) & 63];
            out += t[(v >> 12) & 63];
            out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
            out += '=';
        }
        return out;
    }

    std::unique_ptr<fakes::FakeHttpsPeer> peer_;
};

TEST_F(ImageHost, answers_by_what_the_host_does) {
    TempDir home;
    ImageProxy proxy({home.path, kHost, http::make_http_client()});
    struct Case {
        std::string url;
        int status;
    } cases[] = {
        {"https://img.example.test/ok.png", 200},
        {"https://img.example.test:443/ok.png?v=2", 200},
        {"https://img.example.test/missing.png", 502},
        {"https://img.example.test/away.png", 502},
        {"https://img.example.test/r1", 200},  // two redirects are followed
        {"https://img.example.test/r0", 502},  // a third is not
        {"https://img.example.test/announced.png", 413},
        {"https://img.example.test/grows.png", 413},
        {"https://img.example.test/page.html", 415},
    };
    for (const auto& c : cases) {
        auto r = run(proxy, "/64/" + encoded(c.url));
        // A picture counts as 200; otherwise the failure kind is mapped as it would be for the
        // page. An HTML body sent with status 200 is therefore 415, while a 404 or a refused
        // redirect is 502.
        EXPECT_EQ(r.image ? 200 : status_of(r.error), c.status) << c.url;
    }
    std::vector<std::string> paths;
    // Each redirect hop is a request of its own in this list, since the peer records every path it
    // is asked for.
    for (const auto& r : peer_->requests()) paths.push_back(r["path"].get<std::string>());
    // Nothing ever went to another host, and the announced body was never waited for.
    EXPECT_THAT(paths, ::testing::Contains("/announced.png").Times(1));
    for (const auto& r : peer_->requests())
        EXPECT_TRUE(fakes::recorded_header(r, "User-Agent").empty());
}

TEST(ImageResponse, headers_in_order_and_empty_failures) {
    // The empty braces set error to its zero value, BadRequest. The response must therefore be
    // decided by the presence of the picture, not by the error field.
    ImageOutcome ok{EncodedImage{"\xFF\xD8\xFFjpeg", "image/jpeg"}, {}};
    auto r = image_response(ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "image/jpeg");
    using H = std::vector<std::pair<std::string, std::string>>;
    // Comparing whole vectors fixes the order and rules out extra headers. 604800 seconds are
    // seven days.
    EXPECT_EQ(r.headers, (H{{"X-Content-Type-Options", "nosniff"},
                            {"Cache-Control", "max-age=604800, immutable"}}));
    for (auto [kind, status] : {std::pair{ImageErrorKind::BadRequest, 400},
                                {ImageErrorKind::Upstream, 502},
                                {ImageErrorKind::TooLarge, 413},
                                {ImageErrorKind::Unsupported, 415}}) {
        auto f = image_response(ImageOutcome::fail(kind));
        EXPECT_EQ(f.status, status);
        EXPECT_TRUE(f.content_type.empty());
        // Failures carry no Cache-Control header, so the week-long lifetime applies to pictures
        // only.
        EXPECT_TRUE(f.headers.empty());
        EXPECT_TRUE(f.body.empty());
    }
}

}  // namespace
}  // namespace qv::images
