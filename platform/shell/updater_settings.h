// What the update service is configured with: the release feed, the signature key and the rule.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace qv::shell {

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    // base64 of the two-line minisign public-key file.
    std::string pubkey;
    // Whether a release may be offered: (running version, release record of the feed).
    std::function<bool(std::string_view, const Json&)> version_rule;
    // The program file that an install replaces (normally /proc/self/exe resolved).
    std::filesystem::path install_path;
    // Arguments the restarted program gets (normally this process's own).
    std::vector<std::string> restart_args;
    // A PEM file of extra trust roots (test configuration only; empty: system trust alone).
    std::string extra_ca_file;
    // curl CONNECT_TO entries (test configuration only).
    std::vector<std::string> connect_to;
};

}  // namespace qv::shell
