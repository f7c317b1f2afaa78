/*
 * Finds Unicode white space in UTF-8 text by decoding one code point at a time, forwards for
 * searching and leading space, backwards for trailing space.
 */
#include "src/keys/secure.h"

namespace qv::keys {
namespace {

// Decodes the code point starting at `i`; returns its length, or 0 for an invalid sequence.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    // Keeps the payload bits of the lead byte: five, four or three for lengths 2, 3 and 4. E2 80
    // 89 starts as 2 and becomes 0x80, then 0x2009.
    char32_t c = b0 & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    out = c;
    return len;
}

// Length of the white-space code point that ends just before `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        char32_t c;
        // The decoded length must reach exactly to the end. For E3 80 80, lengths 1 and 2 start on
        // continuation bytes and fail; length 3 gives U+3000.
        if (decode_at(s, end - len, c) == len) return is_unicode_space(c) ? len : 0;
    }
    return 0;
}

}  // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        std::size_t n = decode_at(text, begin, c);
        // An invalid byte ends the trimming and stays in the result.
        if (n == 0 || !is_unicode_space(c)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t n = space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

bool contains_unicode_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        std::size_t n = decode_at(text, i, c);
        if (n == 0) {
            // Steps over one invalid byte so that white space after it is still found.
            ++i;
            continue;
        }
        if (is_unicode_space(c)) return true;
        i += n;
    }
    return false;
}

}  // namespace qv::keys
