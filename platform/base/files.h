// Whole-file reads and crash-safe replacement for the program's small stores: a file is written
// under a temporary name, flushed to disk and renamed over the old one, so a reader (or a process
// killed half-way) sees either the old content or the new, never a torn mix.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qv::files {

// The rename step, replaceable in tests to make it fail; returns 0 or an errno value.
using RenameFn =
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Writes `bytes` to `temp` (created or truncated, mode 0666 before the umask), flushes it, renames
// it onto `target` and flushes the folder. On any failure the temporary file is removed and
// `target` keeps what it held. The error is a sentence naming the failed step.
Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                    std::string_view bytes, const RenameFn& rename = {});

// The whole file, or nothing when it is missing, unreadable, not a regular file or larger than
// `max_bytes`.
std::optional<std::string> read_file(const std::filesystem::path& path,
                                     std::size_t max_bytes = static_cast<std::size_t>(-1));

// mkdir -p with mode 0777 before the umask.
Status create_dirs(const std::filesystem::path& dir);

}  // namespace qv::files
