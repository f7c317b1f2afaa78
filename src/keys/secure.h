// Helpers for buffers that hold key material: wiping before release, Unicode white-space
// trimming shared by the key, token and address readers, and a byte buffer whose every released
// block is wiped (so growing it leaves no stray copy behind).
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::keys {

// Overwrites the whole allocation of `s` (spare capacity included) with zeros, then empties it.
inline void wipe(std::string& s) {
    s.resize(s.capacity());
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

inline void wipe(std::optional<std::string>& s) {
    if (s) wipe(*s);
    s.reset();
}

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const {
        return true;
    }
};

using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using SecureChars = std::vector<char, WipingAllocator<char>>;

// True for the code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// `text` without Unicode white space at either end (UTF-8; an invalid sequence is not space).
std::string_view trim_unicode(std::string_view text);

// Whether `text` holds any Unicode white-space character.
bool contains_unicode_space(std::string_view text);

}  // namespace qv::keys
