// The sign-in page's Paste button asks here first. The native core never reads the clipboard:
// the page reads it itself, so no key passes through native memory or logs on its way in.
#pragma once

#include "platform/base/result.h"

namespace qv::app {

inline constexpr const char* kClipboardNotice =
    "The clipboard is read here only for the Paste button on the sign-in page.";

// The work after the main-window guard: always the notice. `clear` has no native effect.
CommandResult clipboard_read_for_paste(bool clear);

}  // namespace qv::app
