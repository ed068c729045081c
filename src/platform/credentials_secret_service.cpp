// The Secret Service store (libsecret, synchronous calls).
#include "platform/credentials.hpp"

#include <libsecret/secret.h>

namespace korvessa::platform {

namespace {

const SecretSchema& korvessa_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.korvessa.desktop";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

// Takes ownership of a GError and turns it into our error (never with secrets:
// libsecret's messages name the bus, the service or the collection only).
Error store_error(GError* error) {
    std::string msg = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return Error("Credential store unavailable: " + msg);
}

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

    Result<std::optional<std::string>> get(std::string_view key) override {
        const std::string k(key);
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(&korvessa_schema(), nullptr, &error, "service", service_.c_str(),
                                                    "account", k.c_str(), nullptr);
        if (error) {
            if (secret) secret_password_free(secret);
            return store_error(error);
        }
        if (!secret) return std::optional<std::string>{};
        std::optional<std::string> out{std::string(secret)};
        secret_password_free(secret);  // wipes the copy libsecret made
        return out;
    }

    Result<void> set(std::string_view key, std::string_view value) override {
        const std::string k(key);
        const std::string v(value);
        const std::string label = service_ + " " + k;
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(&korvessa_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 v.c_str(), nullptr, &error, "service", service_.c_str(), "account",
                                                 k.c_str(), nullptr);
        if (error || !ok) return store_error(error);
        return {};
    }

    Result<void> remove(std::string_view key) override {
        const std::string k(key);
        GError* error = nullptr;
        secret_password_clear_sync(&korvessa_schema(), nullptr, &error, "service", service_.c_str(), "account",
                                   k.c_str(), nullptr);
        if (error) return store_error(error);
        return {};
    }

private:
    std::string service_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::string service) {
    return std::make_unique<SecretServiceStore>(std::move(service));
}

}  // namespace korvessa::platform
