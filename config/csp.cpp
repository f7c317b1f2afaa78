/*
 * Holds the built-in policy and turns it into the header value for one response. apply_page_policy
 * copies the base directives and the page text, swaps script tokens and then style tokens for
 * drawn numbers, and extends the matching directive with those numbers and the page's hashes.
 * Serializing comes last, so the header lists the same nonces that the returned text carries.
 */
#include "config/csp.h"

#include "config/hosts.h"
#include "config/nonce_tokens.h"

#include <algorithm>

namespace qv::config {

const std::vector<Directive>& content_security_policy() {
    namespace h = hosts;
    // Built on the first call and shared by reference afterwards; a caller that wants to extend it
    // must work on a copy.
    static const std::vector<Directive> kPolicy = {
        {"base-uri", {"'self'"}},
        {"default-src", {"'self'", "ipc:", "http://ipc.localhost"}},
        {"connect-src",
         {"'self'", "ipc:", "http://ipc.localhost", "qvsound:", "http://qvsound.localhost",
          h::kVenueEventsApi, h::kVenueClobApi, h::kVenueDataApi, h::kVenueSite,
          h::kVenueSubdomains, h::kMakerLiveSubdomains, h::kMakerGateway, h::kPolygonRpc1,
          h::kPolygonRpc2, h::kPolygonRpc3, h::kPublicFileHost, h::kMakerSubdomains,
          h::kStatsRelay, h::kVenueSubdomainsWss, h::kVenueClobWss, h::kSportsWidgetHost,
          h::kSportsDataSubdomains, h::kSportsDataSubdomainsWss}},
        {"font-src", {"'self'", "data:", h::kSportsWidgetHost, h::kFontFileHost}},
        {"form-action", {"'self'"}},
        {"frame-ancestors", {"'self'"}},
        {"frame-src", {"'self'", h::kVenueEmbed}},
        {"img-src",
         {"'self'", "asset:", "https://asset.localhost", "https:", "data:", "blob:", "qvimg:",
          "http://qvimg.localhost"}},
        {"media-src", {"'self'", "blob:", "data:", "qvsound:", "http://qvsound.localhost"}},
        {"object-src", {"'none'"}},
        {"script-src", {"'self'", "app://localhost", "'wasm-unsafe-eval'", h::kSportsWidgetHost}},
        {"style-src",
         {"'self'", "app://localhost", "'unsafe-inline'", h::kSportsWidgetHost, h::kFontStyleHost}},
        {"worker-src", {"'self'", "blob:"}},
    };
    return kPolicy;
}

namespace {

// Replaces every occurrence of `token` with a fresh number; returns the numbers in order.
Result<std::vector<std::uint64_t>> replace_nonces(std::string& text, std::string_view token,
                                                  const NonceSource& nonce) {
    std::vector<std::uint64_t> drawn;
    std::size_t pos = 0;
    while ((pos = text.find(token, pos)) != std::string::npos) {
        auto n = nonce();
        // Tokens replaced before a failed draw stay replaced, so the caller has to discard the
        // text along with the error.
        if (!n) return std::move(n).take_error();
        std::string digits = std::to_string(*n);
        text.replace(pos, token.size(), digits);
        // The search resumes behind the inserted digits, so a replacement is not scanned again.
        pos += digits.size();
        drawn.push_back(*n);
    }
    return drawn;
}

void extend(std::vector<Directive>& map, std::string_view name,
            const std::vector<std::uint64_t>& nonces, const std::vector<std::string>& hashes) {
    // With nothing to add the map stays untouched; creating a bare script-src here would end that
    // directive's fallback to default-src.
    if (nonces.empty() && hashes.empty()) return;
    auto it = std::find_if(map.begin(), map.end(), [&](const Directive& d) { return d.name == name; });
    if (it == map.end()) {
        map.push_back({std::string(name), {}});
        // push_back may move the storage, which invalidates the old iterator.
        it = map.end() - 1;
    }
    // A directive created just above has no sources yet, so 'self' lands first; an existing one
    // that lacks it gets it after its own sources.
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
        it->sources.push_back("'self'");
    }
    for (auto n : nonces) it->sources.push_back("'nonce-" + std::to_string(n) + "'");
    for (const auto& h : hashes) it->sources.push_back(h);
}

}  // namespace

Result<ServedPage> apply_page_policy(const std::vector<Directive>& base, std::string_view page_text,
                                     const std::vector<HashEntry>& hashes, const NonceSource& nonce) {
    ServedPage page{std::string(page_text), {}};
    std::vector<Directive> map = base;
    std::vector<std::string> script_hashes, style_hashes;
    for (const auto& h : hashes) {
        (h.kind == HashEntry::Kind::Script ? script_hashes : style_hashes).push_back(h.source);
    }
    // Script tokens draw before style tokens: with draws 1, 2, 3, two script tokens take 1 and 2
    // and a style token takes 3.
    auto script_nonces = replace_nonces(page.text, kScriptNonceToken, nonce);
    if (!script_nonces) return std::move(script_nonces).take_error();
    extend(map, "script-src", *script_nonces, script_hashes);
    auto style_nonces = replace_nonces(page.text, kStyleNonceToken, nonce);
    if (!style_nonces) return std::move(style_nonces).take_error();
    // Browsers that support nonces ignore 'unsafe-inline' once a nonce or hash is listed, so
    // inline style elements then need a match.
    extend(map, "style-src", *style_nonces, style_hashes);
    page.policy = serialize_policy(map);
    return page;
}

std::string serialize_policy(const std::vector<Directive>& directives) {
    std::string out;
    for (const auto& d : directives) {
        // The separator goes in front of every directive but the first, which leaves none at the
        // end.
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

}  // namespace qv::config
