/*
 * Passes the token from the secrets cache to the request forwarder through the BearerTokenSource
 * interface, asking the cache afresh on every call.
 */
#include "src/keys/secrets.h"
#include "src/live/live.h"

namespace qv::live {

namespace {

class BundleTokenSource final : public BearerTokenSource {
  public:
    std::optional<std::string> bearer_token() override {
        return keys::secrets_get_poly_token(keys::secrets_cache());
    }
};

}  // namespace

std::shared_ptr<BearerTokenSource> keychain_bearer_token_source() {
    static const std::shared_ptr<BearerTokenSource> source = std::make_shared<BundleTokenSource>();
    return source;
}

}  // namespace qv::live
