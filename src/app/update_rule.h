// Whether the release that the update feed offers may be offered and installed: it must be newer
// than the running program and not older than the version floor. Plain numeric triples decide;
// pre-release and build labels play no part.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/result.h"

namespace qv::app {

struct VersionTriple {
    std::uint64_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const VersionTriple&) const = default;
};

inline constexpr const char* kUpdateVersionFloor = "2.0.51";

// Never fails: whatever cannot be read as a number becomes 0.
VersionTriple parse_version_triple(std::string_view text);

// `running`: the running program's version; `offered`: the version text of the feed's release.
bool offered_version_acceptable(std::string_view running, std::string_view offered);
// The rule as the update service asks it, given the release record read from the feed (only its
// "version" is used). True means the release may be offered.
bool updater_version_comparator(std::string_view running, const Json& release);

}  // namespace qv::app
