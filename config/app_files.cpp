/*
 * Builds the embedded file set on first use and shares it.
 */
#include "config/embedded_files.h"

namespace qv::config {

extern const EmbeddedTable qv_app_files;

const EmbeddedFiles& app_embedded_files() {
    static const EmbeddedFiles files(qv_app_files);
    return files;
}

}  // namespace qv::config
