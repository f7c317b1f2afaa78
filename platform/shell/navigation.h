// What the windows' frames may show.
//
// The top frame of every window shows only the app's own pages: a navigation of it to any other
// address is refused (web links reach the system through the shell's open service instead).
//
// Frames inside a page: the bridge lives in the app's origin, so content from outside hosts
// (widgets, statistics pages) must never run in it. Such content is shown only in frames of
// another origin, or in frames sandboxed without "allow-same-origin" (for instance an app page
// that loads the outside scripts under its own strict policy); never in a frame that shares the
// app's origin. A frame may show the app's own pages, its inline "srcdoc" content, or an https
// page that the page policy's frame sources admit; nothing else.
#pragma once

#include <string_view>

namespace qv::shell {

// The address is under the app's own origin ("app://localhost/...").
bool is_app_origin_address(std::string_view uri);

// A navigation that the top frame may take.
bool top_frame_may_show(std::string_view uri);

// A navigation that some frame may take; a navigation the shell cannot tell the frame of passes
// this test first and the top-frame test when its response arrives.
bool frame_may_show(std::string_view uri);

}  // namespace qv::shell
