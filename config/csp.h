// The content-security policy every page runs under, and its per-response form: the built-in
// directives extended with the page's script hashes and with nonces drawn for that one response.
#pragma once

#include "config/embedded_files.h"
#include "platform/base/result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::config {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// The thirteen built-in directives, sources in their configured order.
const std::vector<Directive>& content_security_policy();

struct ServedPage {
    std::string text;    // the page with its nonce tokens replaced
    std::string policy;  // the "Content-Security-Policy" header value
};

using NonceSource = std::function<Result<std::uint64_t>()>;

// Applies the page's hashes and fresh nonces to the policy. Fails only when no random number
// can be drawn; the page is then not served.
Result<ServedPage> apply_page_policy(const std::vector<Directive>& base, std::string_view page_text,
                                     const std::vector<HashEntry>& hashes, const NonceSource& nonce);

std::string serialize_policy(const std::vector<Directive>& directives);

}  // namespace qv::config
