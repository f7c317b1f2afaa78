// Random bytes from the kernel. Used for bridge tokens, session ids and page nonces.
#pragma once

#include "platform/base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qv {

// Fills `out` from getrandom(2); fails only when the kernel cannot supply entropy.
Status fill_random(std::span<std::uint8_t> out);

Result<std::uint64_t> random_u64();

// `bytes` random bytes as lower-case hex.
Result<std::string> random_hex(std::size_t bytes);

}  // namespace qv
