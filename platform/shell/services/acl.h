// Admission of a page's call to one of the shell's services: the grant by window label and page
// origin, the HTTP allow-list matched per address component, and the file-system path scope.
// Backend-neutral, so every rule is tested without a display.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/permissions.h"

namespace qv::shell::acl {

// "plugin:" + service + "|" + command.
std::string full_name(std::string_view service, std::string_view command);

// A wire name "window.set_size" (or already "plugin:window|set_size") as its full name; empty
// when the name has neither form.
std::string full_name_of(std::string_view wire_name);

bool label_matches(std::string_view pattern, std::string_view label);

// The page is one of the app's embedded pages: scheme "app", host "localhost".
bool is_embedded_page(std::string_view page_url);

struct Admission {
    const GrantEntry* entry = nullptr;
    // The entry's command scope (HTTP allow-list) and the service's scope (fs), when present.
    const Scope* command_scope = nullptr;
    const Scope* service_scope = nullptr;
};

std::string not_allowed_error(std::string_view full);

// Refused with "Command {full} not allowed by ACL" when no grant entry covers the caller.
Result<Admission> admit(const PermissionTable& table, std::string_view full, std::string_view label,
                        std::string_view page_url);

// The window may hear events (it is granted "plugin:event|listen" for the app's own pages).
bool may_listen(const PermissionTable& table, std::string_view label);

// Checks an address against the scope's "url" patterns, component by component: scheme and port
// exactly, the host with "*" never crossing "/", "?", "#", "@" or ":", the path (dot segments
// resolved first) with "*" matching anything; a query or fragment is free unless the pattern
// names one; user information is never allowed. Answers the address as it will be sent.
Result<std::string> check_url(const Scope& scope, std::string_view url);
std::string url_not_allowed_error(std::string_view url);

// How a checked path treats a symbolic link in its last component: followed (the call acts on
// what the link names) or kept (the call acts on the link itself, as removing does).
enum class LastLink { follow, keep };

// Checks a file-system path against the scope's "path" patterns ("$APPLOCALDATA" and
// "$APPLOCALDATA/**"): the path is normalised lexically ("." and ".." resolved) and must be the
// folder itself or lie below it. Then every symbolic link among its existing components is
// followed, and the real path must still be the folder or lie below the folder's own real path:
// a link inside the folder that leads out of it is refused. Answers the real path, which is what
// the call must act on.
Result<std::filesystem::path> check_path(const Scope& scope, std::string_view path,
                                         const std::filesystem::path& app_local_data,
                                         LastLink last = LastLink::follow);
std::string forbidden_path_error(std::string_view path);

}  // namespace qv::shell::acl
