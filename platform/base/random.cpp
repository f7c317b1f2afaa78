/*
 * Turns kernel random bytes into numbers and hex text; both makers go through fill_random and pass
 * its error on.
 */
#include "platform/base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qv {

Status fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // May deliver fewer bytes than asked, so the loop continues from done.
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(std::string("getrandom failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::uint64_t> random_u64() {
    std::uint8_t b[8];
    if (auto s = fill_random(b); !s) return std::move(s).take_error();
    std::uint64_t v = 0;
    // The first byte ends up highest: 01 then 02 gives 0x0102 after two steps.
    for (std::uint8_t x : b) v = (v << 8) | x;
    return v;
}

Result<std::string> random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> b(bytes);
    if (auto s = fill_random(b); !s) return std::move(s).take_error();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (std::uint8_t x : b) {
        // High half first: 0xAF becomes "af".
        out.push_back(kDigits[x >> 4]);
        out.push_back(kDigits[x & 15]);
    }
    return out;
}

}  // namespace qv
