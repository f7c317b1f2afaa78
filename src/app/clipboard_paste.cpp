/*
 * Answers a paste request with a fixed error and ignores its flag.
 */
#include "src/app/clipboard_paste.h"

namespace qv::app {

CommandResult clipboard_read_for_paste(bool /*clear*/) { return make_error(kClipboardNotice); }

}  // namespace qv::app
