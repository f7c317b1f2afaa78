/*
 * Adapts the secrets cache to RefreshCookieStore, so the refresh cookie is read, saved and cleared
 * through the cache's helpers. A store holds the cache by reference and keeps no cookie itself; a
 * failed save is not reported.
 */
#include "src/keys/account/keychain_refresh_store.h"

namespace qv::account {

namespace {

// The cache lock is taken for each read or write alone, never across a request.
class BundleRefreshStore final : public RefreshCookieStore {
public:
    explicit BundleRefreshStore(keys::SecretsCache& cache) : cache_(cache) {}

    std::optional<std::string> load_refresh() override { return keys::secrets_get_refresh(cache_); }
    void store_refresh(std::string_view value) override {
        (void)keys::secrets_store_refresh(cache_, value);
    }
    void clear_refresh() override { keys::clear_stored_refresh_cookie(cache_); }

private:
    keys::SecretsCache& cache_;
};

}  // namespace

std::shared_ptr<RefreshCookieStore> make_refresh_cookie_store(keys::SecretsCache& cache) {
    return std::make_shared<BundleRefreshStore>(cache);
}

std::shared_ptr<RefreshCookieStore> keychain_refresh_cookie_store() {
    // Built on the first call and shared by later ones; the language runs this initialization once
    // even with several threads.
    static const std::shared_ptr<RefreshCookieStore> store =
        make_refresh_cookie_store(keys::secrets_cache());
    return store;
}

}  // namespace qv::account
