// What the image proxy and its codec module share: the decoder's limits, the encoder's quality
// and the display size of a shrunk picture.
#pragma once

#include <cstdint>
#include <utility>

namespace qv::images {

inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxDecodeBytes = 201326592;
inline constexpr int kJpegQuality = 82;

// The shrunk size of a width x height picture for a bucket (unchanged when it fits the box).
std::pair<std::uint32_t, std::uint32_t> shrunk_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t bucket);

}  // namespace qv::images
