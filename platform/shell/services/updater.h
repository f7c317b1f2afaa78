// The update service's work, apart from the bridge: read the release feed, offer a release
// only under the version rule, download it with progress, verify its minisign signature against
// the configured key, and replace the program file with it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/shell/updater_settings.h"

namespace qv::shell::updater {

struct Release {
    std::string version;
    std::string current_version;
    std::string date;
    std::string notes;
    std::string url;
    std::string signature;
    Json raw_json;
};

// Reads the feed (the endpoints in order; the first that answers decides). Nothing when the
// rule refuses the offered version.
Result<std::optional<Release>> check(const UpdaterSettings& settings,
                                     std::string_view running_version);

struct Progress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

// Downloads the package and verifies its signature; the bytes only when they verify.
Result<std::string> download(const UpdaterSettings& settings, const Release& release,
                             const Progress& progress);

// Replaces `target` with `package`: written beside it, flushed, renamed over it, with the old
// file's mode.
Status install(const std::filesystem::path& target, std::string_view package);

}  // namespace qv::shell::updater
