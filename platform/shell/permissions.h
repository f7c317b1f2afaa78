// The permission table that decides which windows may call which of the shell's own services.
// Built once at start-up from the built-in configuration and read-only afterwards; the shell
// checks every service call against it (services/acl.h). The program's own commands are not in
// it: the dispatcher's caller guards decide those.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace qv::shell {

struct GrantEntry {
    // Label patterns: "*" matches any run of characters, every other character itself, and the
    // whole label must match.
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    // Only pages of the app's own origin (the embedded files) may use the grant.
    bool local_pages_only = true;
    // The command scope that bounds the call (the HTTP allow-list), when the entry has one.
    std::optional<std::uint64_t> scope;
};

// Values are maps with one key: "url" (an address pattern) or "path" (a path pattern).
struct Scope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

struct PermissionTable {
    // Keyed by the full command name "plugin:<service>|<command>".
    std::map<std::string, std::vector<GrantEntry>> granted;
    std::map<std::string, std::vector<GrantEntry>> denied;
    std::map<std::uint64_t, Scope> command_scopes;
    // Bounds every command of a service ("fs").
    std::map<std::string, Scope> service_scopes;
};

}  // namespace qv::shell
