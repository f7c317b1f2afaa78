// The Secret Service store over libsecret's synchronous calls. Each call talks to the daemon over
// the session bus; the SecretService proxy that libsecret shares per process is the "open" step.
#include "platform/keychain/keychain.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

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

class SecretServiceEntry : public KeychainEntry {
public:
    SecretServiceEntry(SecretService* service, std::string svc, std::string account)
        : service_(service), svc_(std::move(svc)), account_(std::move(account)) {}
    ~SecretServiceEntry() override { g_object_unref(service_); }

    Result<std::optional<std::string>> read() override {
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service",
                                                   svc_.c_str(), "account", account_.c_str(),
                                                   nullptr);
        if (error) return make_error(take_message(error, "lookup failed"));
        if (!value) return std::optional<std::string>();
        std::optional<std::string> out(value);
        secret_password_free(value);  // wipes the library's copy
        return out;
    }

    Status write(std::string_view value) override {
        // libsecret wants a terminated text; the copy lives in a buffer we wipe ourselves.
        std::string copy(value);
        GError* error = nullptr;
        std::string label = svc_ + " (" + account_ + ")";
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                 label.c_str(), copy.c_str(), nullptr, &error,
                                                 "service", svc_.c_str(), "account",
                                                 account_.c_str(), nullptr);
        copy.resize(copy.capacity());
        OPENSSL_cleanse(copy.data(), copy.size());
        if (!ok || error) return make_error(take_message(error, "store failed"));
        return {};
    }

    Result<bool> remove() override {
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                      svc_.c_str(), "account", account_.c_str(),
                                                      nullptr);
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
        return std::unique_ptr<KeychainEntry>(std::make_unique<SecretServiceEntry>(
            svc, std::string(service), std::string(account)));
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
