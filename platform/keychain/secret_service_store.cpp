// The Secret Service store over libsecret's synchronous calls. Each call talks to the daemon over
// the session bus; the SecretService proxy that libsecret shares per process is the "open" step.
#include <libsecret/secret.h>

#include "platform/keychain/keychain.h"

namespace qv::keychain {
namespace {

// Items are found by their attributes alone (DONT_MATCH_NAME), so `secret-tool lookup service S
// account A` and other programs that know only the attributes see the same item.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.quorvellan.polymarket.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &s;
}

std::string take_message(GError* error, const char* fallback) {
    std::string text = (error && error->message && *error->message) ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

// Attributes of one item, as libsecret wants them.
struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(secret_attributes_build(schema(), "service", service.c_str(), "account",
                                        account.c_str(), nullptr)) {}
    ~Attributes() { g_hash_table_unref(table); }
};

// Every call goes to the Secret Service that was opened, never through libsecret's backend
// choice, so no configuration can route a secret into a plain file.
class SecretServiceEntry : public KeychainEntry {
  public:
    SecretServiceEntry(SecretService* service, std::string svc, std::string account)
        : service_(service), svc_(std::move(svc)), account_(std::move(account)) {}
    ~SecretServiceEntry() override { g_object_unref(service_); }

    Result<std::optional<std::string>> read() override {
        GError* error = nullptr;
        Attributes attrs(svc_, account_);
        SecretValue* value =
            secret_service_lookup_sync(service_, schema(), attrs.table, nullptr, &error);
        if (error) {
            if (value) secret_value_unref(value);
            return make_error(take_message(error, "lookup failed"));
        }
        if (!value) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<std::string> out(std::in_place, bytes, length);
        secret_value_unref(value);  // held in the library's wiped memory
        return out;
    }

    Status write(std::string_view value) override {
        GError* error = nullptr;
        Attributes attrs(svc_, account_);
        // The value is copied into libsecret's non-pageable memory, wiped when released.
        SecretValue* secret =
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
        const std::string label = svc_ + " (" + account_ + ")";
        const gboolean ok =
            secret_service_store_sync(service_, schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), secret, nullptr, &error);
        secret_value_unref(secret);
        if (!ok || error) return make_error(take_message(error, "store failed"));
        return {};
    }

    Result<bool> remove() override {
        GError* error = nullptr;
        Attributes attrs(svc_, account_);
        const gboolean removed =
            secret_service_clear_sync(service_, schema(), attrs.table, nullptr, &error);
        if (error) return make_error(take_message(error, "clear failed"));
        return removed != FALSE;
    }

  private:
    SecretService* service_;
    std::string svc_;
    std::string account_;
};

class SecretServiceStore : public KeychainStore {
  public:
    Result<std::unique_ptr<KeychainEntry>> open(std::string_view service,
                                                std::string_view account) override {
        GError* error = nullptr;
        SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!svc) return make_error(take_message(error, "Secret Service unavailable"));
        if (error) g_error_free(error);
        return std::unique_ptr<KeychainEntry>(
            std::make_unique<SecretServiceEntry>(svc, std::string(service), std::string(account)));
    }
};

}  // namespace

std::shared_ptr<KeychainStore> make_secret_service_store() {
    return std::make_shared<SecretServiceStore>();
}

bool secret_service_available() {
    GError* error = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (!svc) return false;
    g_object_unref(svc);
    return true;
}

}  // namespace qv::keychain
