// Verification of minisign signatures: Ed25519 over the file itself (the legacy "Ed" form) or
// over its BLAKE2b-512 digest (the prehashed "ED" form minisign writes by default), plus the
// global signature that binds the trusted comment.
#pragma once

#include <string_view>

#include "platform/base/result.h"

namespace qv::shell::minisign {

// `public_key`: a minisign public-key file (comment line, key line), its key line alone, or
// either of those in base64 (as the update settings carry it). `signature`: a .minisig file or
// its base64. Fails with a sentence saying what did not verify.
Status verify(std::string_view public_key, std::string_view signature, std::string_view message);

}  // namespace qv::shell::minisign
