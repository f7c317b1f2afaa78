// UTF-8 pieces shared by the parsers of outside text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::utf8 {

// Length of the well-formed sequence at `i` (shortest form, no surrogates, at most U+10FFFF), or
// 0; `cp` receives its code point.
inline std::size_t sequence_at(std::string_view s, std::size_t i, char32_t* cp = nullptr) {
    // Reads s[i] unchecked, so i must be below s.size(); the loops in is_valid and decode ensure
    // it.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        if (cp) *cp = b;
        return 1;
    }
    std::size_t len = 0;
    char32_t min = 0;
    // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF, so they keep
    // len 0, as do stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF)
        len = 2, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
        len = 3, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
        len = 4, min = 0x10000;
    if (len == 0 || i + len > s.size()) return 0;
    // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to
    // the surrogate D800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    if (cp) *cp = c;
    return len;
}

inline bool is_valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = sequence_at(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The code points of `s`; each ill-formed byte becomes U+FFFD.
inline std::vector<char32_t> decode(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const std::size_t n = sequence_at(s, i, &c);
        out.push_back(n ? c : U'\uFFFD');
        // Moves one byte past a bad one, so E2 82 41 gives two U+FFFD and then "A".
        i += n ? n : 1;
    }
    return out;
}

// Encodes c without checking it, so surrogates and values above U+10FFFF are for the caller to
// keep out. U+20AC takes the three-byte branch and gives E2 82 AC.
inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace qv::utf8
