// Placeholders that the build step writes into the pages and the server replaces with a fresh
// number on every response.
#pragma once

namespace qv::config {
inline constexpr const char* kScriptNonceToken = "__QV_SCRIPT_NONCE__";
inline constexpr const char* kStyleNonceToken = "__QV_STYLE_NONCE__";
}  // namespace qv::config
