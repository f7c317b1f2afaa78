/*
 * Decides by plain text comparison which addresses a window's frames may load.
 */
#include "platform/shell/navigation.h"

#include "platform/shell/app.h"

namespace qv::shell {

bool is_app_origin_address(std::string_view uri) {
    const std::string_view origin = kAppOrigin;
    if (uri.substr(0, origin.size()) != origin) return false;
    if (uri.size() == origin.size()) return true;
    const char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

bool top_frame_may_show(std::string_view uri) { return is_app_origin_address(uri); }

bool frame_may_show(std::string_view uri) {
    return is_app_origin_address(uri) || uri == "about:srcdoc" || uri.substr(0, 8) == "https://";
}

}  // namespace qv::shell
