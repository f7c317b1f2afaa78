/*
 * Turns a request address into a served asset: the address becomes a relative file path, the path
 * is tried as several candidate names in the embedded files, and the bytes found get a content
 * type. HTML pages also pass through the page policy, which draws on the caller's nonce source and
 * yields both the final text and the header that belongs to it. Nothing here keeps state between
 * requests; files, policy and nonce source all come from the caller.
 */
#include "config/asset_server.h"

#include "platform/shell/app.h"

#include <cstring>

namespace qv::config {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Copies valid UTF-8 through and puts U+FFFD in place of each invalid sequence.
std::string utf8_lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        // The high bits of the lead byte give the length; 0 marks a stray continuation byte or a
        // byte that cannot lead.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 2;
        }
        if (ok && len > 1) {
            // Keeps the lead byte's payload bits: for length 3 the mask is 0xff >> 4 = 0x0f, so E2
            // 82 AC gives 0x2, then 0x82, then 0x20AC.
            unsigned cp = c & (0xff >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (in[i + k] & 0x3f);
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
            static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xef\xbf\xbd";
            // Steps a single byte, so a good character right after a bad byte survives; a cut-off
            // E2 82 becomes two U+FFFD.
            ++i;
        }
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with_bytes(std::string_view body, std::string_view magic, std::size_t at = 0) {
    return body.size() >= at + magic.size() && body.substr(at, magic.size()) == magic;
}

}  // namespace

std::string request_path(std::string_view uri) {
    std::string_view head = uri.substr(0, uri.find_first_of("?#"));
    std::string_view origin = shell::kAppOrigin;
    // An address under another origin leaves an empty path and so ends as index.html.
    std::string_view path = head.substr(0, origin.size()) == origin ? head.substr(origin.size())
                                                                    : std::string_view();
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);

    std::string decoded;
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    // Checked only after all escapes are decoded, since one character can span several, as in
    // %C3%A9.
    std::string out = utf8_lossy(decoded);
    if (!out.empty() && out.front() == '/') out.erase(0, 1);
    if (out.empty()) out = "index.html";
    return out;
}

std::string content_type_for(std::string_view name, std::string_view body) {
    if (ends_with(name, ".svg")) return "image/svg+xml";
    if (starts_with_bytes(body, "wOF2")) return "font/woff2";
    if (starts_with_bytes(body, "wOFF")) return "font/woff";
    if (starts_with_bytes(body, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(body, "\xff\xd8\xff")) return "image/jpeg";
    if (starts_with_bytes(body, "GIF87a") || starts_with_bytes(body, "GIF89a")) return "image/gif";
    // RIFF is a shared container: a size fills bytes 4 to 7 and the kind follows at byte 8.
    if (starts_with_bytes(body, "RIFF") && starts_with_bytes(body, "WEBP", 8)) return "image/webp";
    if (starts_with_bytes(body, "RIFF") && starts_with_bytes(body, "WAVE", 8)) return "audio/wav";
    if (starts_with_bytes(body, "ID3") || starts_with_bytes(body, "\xff\xfb") ||
        starts_with_bytes(body, "\xff\xf3") || starts_with_bytes(body, "\xff\xf2")) {
        return "audio/mpeg";
    }
    if (starts_with_bytes(body, "OggS")) return "audio/ogg";
    // The length is explicit because the literal starts with a NUL; without it the view would be
    // empty and match every body.
    if (starts_with_bytes(body, std::string_view("\x00\x01\x00\x00", 4))) return "font/ttf";
    if (starts_with_bytes(body, "OTTO")) return "font/otf";
    auto dot = name.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "json") return "application/json";
    return "text/html";
}

Result<shell::Asset> serve_app_request(const EmbeddedFiles& files,
                                       const std::vector<Directive>& policy, std::string_view uri,
                                       const NonceSource& nonce) {
    std::string path = request_path(uri);
    std::string key;
    // The first hit wins: "radar" tries radar, radar.html, radar/index.html, then index.html.
    for (std::string candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        if (files.contains(candidate)) {
            // Lookups with contains use the bare name, while get and csp_hashes take the key with
            // a leading "/".
            key = "/" + candidate;
            break;
        }
    }
    if (key.empty()) return make_error("asset not found: " + path);
    auto body = files.get(key);
    if (!body) return make_error("asset not found: " + path);

    shell::Asset asset;
    asset.content_type = content_type_for(path, *body);
    // Tests the key, not the path, because "radar" is served from /radar.html.
    if (ends_with(key, ".html")) {
        auto page = apply_page_policy(policy, utf8_lossy(*body), files.csp_hashes(key), nonce);
        if (!page) return std::move(page).take_error();
        asset.body = std::move(page->text);
        asset.headers.emplace_back("Content-Security-Policy", std::move(page->policy));
    } else {
        asset.body = std::move(*body);
    }
    return asset;
}

}  // namespace qv::config
