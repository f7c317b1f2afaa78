// Answers requests under the app's own origin from the embedded files: the path finds its file
// (a path that names no file gets the main page), HTML pages go out with their per-response
// content-security policy, and every body gets its content type.
#pragma once

#include "config/csp.h"
#include "config/embedded_files.h"
#include "platform/shell/app.h"

#include <string>
#include <string_view>

namespace qv::config {

// The file path a request address names: the part after the app's origin, up to "?" or "#",
// with one trailing "/" dropped, percent-escapes decoded (bad UTF-8 becomes U+FFFD) and one
// leading "/" dropped; "index.html" when nothing is left.
std::string request_path(std::string_view uri);

// The content type for the requested name and its body.
std::string content_type_for(std::string_view requested_name, std::string_view body);

Result<shell::Asset> serve_app_request(const EmbeddedFiles& files,
                                       const std::vector<Directive>& policy, std::string_view uri,
                                       const NonceSource& nonce);

}  // namespace qv::config
