// The refresh cookie kept in the `refresh` field of the secrets bundle.
#pragma once

#include <memory>

#include "src/keys/account/account_api.h"
#include "src/keys/secrets.h"

namespace qv::account {

// A store over `cache`, which must outlive it.
std::shared_ptr<RefreshCookieStore> make_refresh_cookie_store(keys::SecretsCache& cache);

}  // namespace qv::account
