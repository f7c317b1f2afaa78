/*
 * Decides whether an offered update may replace the running version: it must be strictly newer and
 * not below a fixed floor. Both texts are reduced to three numbers before they are compared. A
 * part that cannot be read counts as 0 and raises no error, so a wholly unreadable offer becomes
 * 0.0.0 and is refused.
 */
#include "src/app/update_rule.h"

#include <array>
#include <limits>

namespace qv::app {
namespace {

// Byte length of a Unicode white-space character (the White_Space property) at the start of
// `s`, 0 when there is none.
std::size_t leading_space(std::string_view s) {
    if (s.empty()) return 0;
    // Plain char may be signed, and then bytes such as 0xc2 would compare as negative.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
    // The checks below read a third byte, so shorter text must leave here.
    if (s.size() < 3) return 0;
    if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xe2 && b(1) == 0x80 && (b(2) <= 0x8a || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
        return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

std::size_t trailing_space(std::string_view s) {
    // The match must fill the whole suffix: for " a", n = 2 finds a space of length 1, which is
    // not trailing.
    for (std::size_t n : {1, 2, 3}) {
        if (s.size() >= n && leading_space(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    while (std::size_t n = leading_space(s)) s.remove_prefix(n);
    while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
    return s;
}

std::uint64_t read_piece(std::string_view piece) {
    piece = trim(piece);
    if (piece.empty()) return 0;
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char ch : piece) {
        if (ch < '0' || ch > '9') return 0;
        auto digit = static_cast<std::uint64_t>(ch - '0');
        // Tested before multiplying, so the value cannot wrap: 1844674407370955161 may still take
        // a final 5, giving the maximum, but a 6 makes the piece 0.
        if (value > (kMax - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

VersionTriple parse_version_triple(std::string_view text) {
    text = trim(text);
    // Suffixes are cut off, so "1.2.3-beta+5" reads as 1.2.3 and is no update over 1.2.3.
    if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    if (auto dash = text.find('-'); dash != std::string_view::npos) text = text.substr(0, dash);
    std::array<std::uint64_t, 3> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto dot = text.find('.');
        parts[i] = read_piece(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return {parts[0], parts[1], parts[2]};
}

bool offered_version_acceptable(std::string_view running, std::string_view offered) {
    VersionTriple offered_triple = parse_version_triple(offered);
    if (!(offered_triple > parse_version_triple(running))) return false;
    return offered_triple >= parse_version_triple(kUpdateVersionFloor);
}

bool updater_version_comparator(std::string_view running, const Json& release) {
    // The key is checked before it is read, since indexing a const JSON object with a missing key
    // is undefined.
    if (!release.is_object() || !release.contains("version") || !release["version"].is_string())
        return false;
    return offered_version_acceptable(running, release["version"].get_ref<const std::string&>());
}

}  // namespace qv::app
