// Decoding and encoding through libvips, with the shrink done here: an exact area average (each
// output pixel the mean of the source area it covers, edge pixels weighted by their covered
// fraction), which none of libvips' resamplers computes.
//
// This file is a module of its own, loaded by the program when the first picture arrives
// (image_codec_module.cpp): libvips and the forty libraries it maps stay out of every start.
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/images/image_codec.h"

namespace qv::images {

namespace {

// substr stops at the end of s, so an s shorter than p compares unequal instead of being read past
// its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Sets libvips up on the first call; call_once makes parallel callers wait until the settings
// below are in place.
void ensure_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quorvellan-polymarket") != 0) return;
        // Only the four loaders called by name below ever run; nothing marked untrusted.
        vips_block_untrusted_set(TRUE);
        // With no operation cache, libvips doesn't keep the results of finished operations in
        // memory between pictures.
        vips_cache_set_max(0);
        vips_concurrency_set(1);
    });
}

// Gives back the one GObject reference that a libvips call returns; a null image is left alone.
struct Unref {
    void operator()(VipsImage* i) const {
        if (i) g_object_unref(i);
    }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

// Pixels in memory: interleaved samples, 8 or 16 bits each, 1 to 4 bands (grey, grey + alpha,
// RGB, RGBA).
struct Pixels {
    // samples holds width * height * bands values, row by row. 8-bit pictures use the same 16-bit
    // slots with values up to 255, so the averaging code needs one sample type only.
    std::uint32_t width = 0, height = 0;
    int bands = 0;
    bool wide = false;  // 16 bits per sample
    std::vector<std::uint16_t> samples;
    bool has_alpha() const { return bands == 2 || bands == 4; }
    std::uint16_t max() const { return wide ? 65535 : 255; }
};

// Picks the loader from the leading bytes, so a declared content type plays no part. The loaders
// read from body without copying it and decode pixels only when asked, so body must outlive the
// returned image and a picture with a good header can still fail later.
ImagePtr load(std::string_view body) {
    VipsImage* out = nullptr;
    const void* data = body.data();
    const std::size_t len = body.size();
    int rc = -1;
    if (starts_with(body, std::string_view("\x89PNG\r\n\x1a\n", 8))) {
        rc = vips_pngload_buffer(const_cast<void*>(data), len, &out, nullptr);
    } else if (starts_with(body, "\xFF\xD8\xFF")) {
        rc = vips_jpegload_buffer(const_cast<void*>(data), len, &out, nullptr);
    } else if (starts_with(body, "GIF87a") || starts_with(body, "GIF89a")) {
        rc = vips_gifload_buffer(const_cast<void*>(data), len, &out, nullptr);
    } else if (body.size() >= 12 && starts_with(body, "RIFF") && body.substr(8, 4) == "WEBP") {
        rc = vips_webpload_buffer(const_cast<void*>(data), len, &out, nullptr);
    }
    // rc is still -1 when no signature matched, so unknown formats and failed loads end alike.
    if (rc != 0) return nullptr;
    return ImagePtr(out);
}

// Opens the picture, checks the limits on its header alone, brings it to 8 or 16 bits with at most
// four bands, and only then has libvips produce the pixels.
std::optional<Pixels> decode(std::string_view body) {
    ImagePtr img = load(body);
    if (!img) return std::nullopt;
    const int w = vips_image_get_width(img.get());
    const int h = vips_image_get_height(img.get());
    if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > kMaxImageSide ||
        static_cast<std::uint32_t>(h) > kMaxImageSide)
        return std::nullopt;
    // The decoded size in bytes, in 64 bits so the product can't wrap. An 8192 x 8192 RGB picture
    // at 8 bits needs 201326592 bytes, exactly the limit, and passes; the same picture with alpha
    // is refused.
    const std::uint64_t need =
        static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) *
        static_cast<std::uint64_t>(vips_image_get_bands(img.get())) *
        static_cast<std::uint64_t>(vips_format_sizeof(vips_image_get_format(img.get())));
    if (need > kMaxDecodeBytes) return std::nullopt;

    // CMYK has four bands too, and has_alpha() would take its fourth for alpha, so it becomes sRGB
    // first.
    if (vips_image_get_interpretation(img.get()) == VIPS_INTERPRETATION_CMYK) {
        VipsImage* rgb = nullptr;
        if (vips_colourspace(img.get(), &rgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            return std::nullopt;
        // The converted image holds its own reference to its input, so dropping ours here is fine.
        img.reset(rgb);
    }
    VipsBandFormat fmt = vips_image_get_format(img.get());
    // Pixels knows only 8 and 16 unsigned bits; other formats, such as float, are cast down to 8.
    if (fmt != VIPS_FORMAT_UCHAR && fmt != VIPS_FORMAT_USHORT) {
        VipsImage* cast = nullptr;
        if (vips_cast(img.get(), &cast, VIPS_FORMAT_UCHAR, nullptr) != 0) return std::nullopt;
        img.reset(cast);
        fmt = VIPS_FORMAT_UCHAR;
    }
    // Read again here because the colour conversion can change the number of bands; width and
    // height stay as they were.
    const int bands = vips_image_get_bands(img.get());
    if (bands < 1 || bands > 4) return std::nullopt;

    std::size_t size = 0;
    // This runs the whole pipeline, so damaged pixel data shows up here as a null result.
    void* mem = vips_image_write_to_memory(img.get(), &size);
    if (!mem) return std::nullopt;
    Pixels p;
    p.width = static_cast<std::uint32_t>(w);
    p.height = static_cast<std::uint32_t>(h);
    p.bands = bands;
    p.wide = fmt == VIPS_FORMAT_USHORT;
    const std::size_t n =
        static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(bands);
    p.samples.resize(n);
    if (p.wide) {
        // min keeps the copy inside both buffers; samples not covered would stay zero from the
        // resize.
        std::memcpy(p.samples.data(), mem, std::min(size, n * 2));
    } else {
        const auto* src = static_cast<const std::uint8_t*>(mem);
        for (std::size_t i = 0; i < n && i < size; ++i) p.samples[i] = src[i];
    }
    g_free(mem);
    return p;
}

// For each output position, the source positions its span covers and their covered fractions.
struct Tap {
    std::uint32_t index;
    double weight;
};
// Weights of one output position add up to 1. Shrinking 5 to 2 gives a scale of 2.5: output 0
// takes sources 0 and 1 at 0.4 each and source 2 at 0.2, and output 1 takes source 2 at 0.2 and
// sources 3 and 4 at 0.4. dst must not be zero.
std::vector<std::vector<Tap>> area_taps(std::uint32_t src, std::uint32_t dst) {
    std::vector<std::vector<Tap>> taps(dst);
    const double scale = static_cast<double>(src) / static_cast<double>(dst);
    for (std::uint32_t o = 0; o < dst; ++o) {
        const double from = o * scale, to = (o + 1) * scale;
        auto first = static_cast<std::uint32_t>(std::floor(from));
        // The test against src also stops the loop when rounding puts the end of the last span
        // slightly past the source.
        for (std::uint32_t i = first; i < src && i < to; ++i) {
            const double covered = std::min<double>(to, i + 1) - std::max<double>(from, i);
            if (covered > 0) taps[o].push_back({i, covered / scale});
        }
    }
    return taps;
}

// The area weight of a source pixel is its row weight times its column weight, so the two tap
// lists are worked out once and reused for all rows and columns. w and h must be at least 1, which
// shrunk_size sees to.
Pixels area_average(const Pixels& in, std::uint32_t w, std::uint32_t h) {
    Pixels out;
    out.width = w;
    out.height = h;
    out.bands = in.bands;
    out.wide = in.wide;
    out.samples.resize(static_cast<std::size_t>(w) * h * static_cast<std::size_t>(in.bands));
    const auto xs = area_taps(in.width, w);
    const auto ys = area_taps(in.height, h);
    const std::size_t bands = static_cast<std::size_t>(in.bands);
    std::vector<double> row(static_cast<std::size_t>(w) * bands);
    std::vector<double> acc(row.size());
    for (std::uint32_t oy = 0; oy < h; ++oy) {
        std::fill(acc.begin(), acc.end(), 0.0);
        // Each source row under this output row is averaged across first, then added to acc with
        // its vertical weight.
        for (const Tap& ty : ys[oy]) {
            const std::uint16_t* src =
                &in.samples[static_cast<std::size_t>(ty.index) * in.width * bands];
            for (std::uint32_t ox = 0; ox < w; ++ox) {
                for (std::size_t b = 0; b < bands; ++b) {
                    double s = 0;
                    for (const Tap& tx : xs[ox]) s += tx.weight * src[tx.index * bands + b];
                    acc[ox * bands + b] += ty.weight * s;
                }
            }
        }
        std::uint16_t* dst = &out.samples[static_cast<std::size_t>(oy) * w * bands];
        // Rounding waits until the full sum is there, so a pixel is rounded once; the clamp
        // catches sums that floating point pushes just outside the range.
        for (std::size_t i = 0; i < acc.size(); ++i) {
            dst[i] = static_cast<std::uint16_t>(
                std::clamp(std::lround(acc[i]), 0L, static_cast<long>(in.max())));
        }
    }
    return out;
}

// Adding half the divisor rounds to the nearest step: 65535 gives 255, 32768 gives 128, and 128
// gives 0 while 129 gives 1.
std::uint8_t to8(std::uint16_t v, bool wide) {
    return wide ? static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u)
                : static_cast<std::uint8_t>(v);
}

// Judges alpha as it would look in 8 bits, so a 16-bit alpha of 65407 or more counts as opaque.
bool all_opaque(const Pixels& p) {
    if (!p.has_alpha()) return true;
    const std::size_t bands = static_cast<std::size_t>(p.bands);
    // Alpha is the last sample of each pixel, so the walk starts at bands - 1 and steps by whole
    // pixels.
    for (std::size_t i = bands - 1; i < p.samples.size(); i += bands) {
        if (to8(p.samples[i], p.wide) != 255) return false;
    }
    return true;
}

// Runs the saver and copies its result into a string. The image may still point at the caller's
// sample memory, so that memory must live until this returns.
std::optional<std::string> save(VipsImage* img, bool jpeg) {
    void* buf = nullptr;
    std::size_t len = 0;
    int rc = jpeg ? vips_jpegsave_buffer(img, &buf, &len, "Q", kJpegQuality, "subsample_mode",
                                         VIPS_FOREIGN_SUBSAMPLE_OFF, "optimize_coding", FALSE,
                                         "interlace", FALSE, "strip", TRUE, nullptr)
                  : vips_pngsave_buffer(img, &buf, &len, "compression", 1, "filter",
                                        VIPS_FOREIGN_PNG_FILTER_ALL, "interlace", FALSE, "strip",
                                        TRUE, nullptr);
    if (rc != 0 || !buf) return std::nullopt;
    std::string out(static_cast<const char*>(buf), len);
    // libvips allocated buf with GLib, so it goes back through g_free.
    g_free(buf);
    return out;
}

// Writes three 8-bit bands whatever came in and ignores alpha, so it suits only pictures that
// passed all_opaque.
std::optional<std::string> encode_jpeg(const Pixels& p) {
    const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
    std::vector<std::uint8_t> rgb(n * 3);
    const std::size_t bands = static_cast<std::size_t>(p.bands);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t* s = &p.samples[i * bands];
        const bool grey = p.bands <= 2;
        // Grey pictures repeat their one value in all three colours; s[1] would be alpha or the
        // next pixel.
        for (std::size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = to8(grey ? s[0] : s[c], p.wide);
    }
    // libvips uses rgb in place without a copy; rgb is declared before img and so outlives it.
    ImagePtr img(vips_image_new_from_memory(rgb.data(), rgb.size(), static_cast<int>(p.width),
                                            static_cast<int>(p.height), 3, VIPS_FORMAT_UCHAR));
    if (!img) return std::nullopt;
    img->Type = VIPS_INTERPRETATION_sRGB;
    return save(img.get(), true);
}

// Keeps bands, alpha and depth as they are.
std::optional<std::string> encode_png(const Pixels& p) {
    std::vector<std::uint8_t> narrow;
    const void* data = p.samples.data();
    std::size_t size = p.samples.size() * 2;
    // 8-bit samples sit in 16-bit slots and must be packed to one byte each; 16-bit ones are
    // passed on as they lie in memory. narrow is declared at the top so that it outlives img.
    if (!p.wide) {
        narrow.assign(p.samples.begin(), p.samples.end());
        data = narrow.data();
        size = narrow.size();
    }
    ImagePtr img(vips_image_new_from_memory(data, size, static_cast<int>(p.width),
                                            static_cast<int>(p.height), p.bands,
                                            p.wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR));
    if (!img) return std::nullopt;
    const bool grey = p.bands <= 2;
    // Raw memory doesn't say what its bands mean, so the colour space is set from depth and band
    // count.
    img->Type = p.wide ? (grey ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)
                       : (grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    return save(img.get(), false);
}

}  // namespace

// Decodes, shrinks if needed and encodes again, even when the size stays the same. Opaque pictures
// become JPEG and the rest PNG, since JPEG has no alpha.
std::optional<std::string> process(std::string_view body, std::uint32_t bucket) {
    ensure_vips();
    auto pixels = decode(body);
    // libvips gathers error text in a buffer of its own; clearing it after each stage keeps
    // messages from piling up over many pictures.
    vips_error_clear();
    if (!pixels) return std::nullopt;
    auto [w, h] = shrunk_size(pixels->width, pixels->height, bucket);
    if (w != pixels->width || h != pixels->height) pixels = area_average(*pixels, w, h);
    auto out = all_opaque(*pixels) ? encode_jpeg(*pixels) : encode_png(*pixels);
    vips_error_clear();
    return out;
}

}  // namespace qv::images

// The module's entry, with C linkage because image_codec_module.cpp finds it by name and casts it
// to a matching pointer type; name and signature must change on both sides together. Returns 1
// with a buffer the caller must hand to qv_image_free_v1, or 0 with *out null and *out_len zero.
extern "C" __attribute__((visibility("default"))) int qv_image_process_v1(
    const char* data, std::size_t len, std::uint32_t bucket, char** out, std::size_t* out_len) {
    *out = nullptr;
    *out_len = 0;
    std::optional<std::string> encoded;
    // No exception may leave through the C interface, so a failed allocation, for example, turns
    // into a plain 0.
    try {
        encoded = qv::images::process(std::string_view(data, len), bucket);
    } catch (...) {
        return 0;
    }
    if (!encoded) return 0;
    *out = static_cast<char*>(std::malloc(encoded->size() ? encoded->size() : 1));
    if (!*out) return 0;
    std::memcpy(*out, encoded->data(), encoded->size());
    *out_len = encoded->size();
    return 1;
}

// Frees inside the module what the module's malloc made, so both sides needn't share an allocator.
extern "C" __attribute__((visibility("default"))) void qv_image_free_v1(char* p) { std::free(p); }
