// What the desktop shell is started with: identity, folders, windows, the app's own files and
// the shell services' settings, all taken from the built-in configuration.
#pragma once

#include "config/app_config.h"
#include "platform/shell/app.h"

#include <filesystem>

namespace qv::app {

// `data_dir`: the user's data folder (XDG_DATA_HOME or ~/.local/share); `cache_dir` likewise.
// `context` must outlive the shell: the asset resolver reads its embedded files.
shell::ShellOptions make_shell_options(const config::AppContext& context,
                                       const std::filesystem::path& data_dir,
                                       const std::filesystem::path& cache_dir);

}  // namespace qv::app
