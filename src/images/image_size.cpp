// The display size of a shrunk picture; the program and the codec module both compile it.
#include <algorithm>
#include <cmath>

#include "src/images/image_codec.h"

namespace qv::images {

// The box is bucket wide and twice as tall, and the aspect ratio is kept. For bucket 480, 1000 x
// 500 becomes 480 x 240 and 500 x 4000 becomes 120 x 960.
std::pair<std::uint32_t, std::uint32_t> shrunk_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t bucket) {
    const double box_w = bucket, box_h = 2.0 * bucket;
    if (width <= box_w && height <= box_h) return {width, height};
    const double ratio = std::min(box_w / width, box_h / height);
    constexpr double kMax = 4294967295.0;
    // A very flat picture could round to nothing: 10000 x 3 in bucket 64 gives a height of 0.0192,
    // raised to 1.
    double w = std::max(1.0, std::round(width * ratio));
    double h = std::max(1.0, std::round(height * ratio));
    if (w > kMax) {
        w = kMax;
        h = std::max(1.0, std::round(height * (kMax / width)));
    }
    if (h > kMax) {
        h = kMax;
        w = std::max(1.0, std::round(width * (kMax / height)));
    }
    return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace qv::images
