// The program's file stores that commands and URL schemes share, and the two schemes that read
// them (qvsound, qvimg), registered before any window opens.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/shell/app.h"

namespace qv::sounds {
class SoundStore;
}
namespace qv::images {
class ImageProxy;
}

namespace qv::app {

// The per-user application-data folder; absent without a home directory.
const std::optional<std::filesystem::path>& app_data_dir();

// Answers a scheme request of a window that may not use the sound and image schemes with 403;
// the others go to `handler`.
shell::SchemeHandler gated_scheme(shell::SchemeHandler handler);

sounds::SoundStore& sound_store();
images::ImageProxy& image_proxy();

void register_store_schemes(shell::App& app);

}  // namespace qv::app
