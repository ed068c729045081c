// The Secret Service store (libsecret, synchronous calls).
#include "platform/credentials.hpp"

#include <gio/gio.h>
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

// Takes ownership of a GError and gives its message.
std::string take_message(GError* error) {
    std::string msg = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return msg;
}

class SecretServiceStore final : public SystemCredentialStore {
public:
    explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

    // A connection of its own, so the bus the environment names now is the
    // one asked (libsecret keeps the first one it found), and a ping to the
    // Secret Service's name, which starts it when the bus can.
    Result<void> reachable() override {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) return Error("no session bus: " + take_message(error));
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!bus) return Error("no session bus: " + take_message(error));
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                      "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, kPingTimeoutMs, nullptr, &error);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        if (!reply) return Error("no Secret Service on the session bus: " + take_message(error));
        g_variant_unref(reply);
        return {};
    }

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
    static constexpr int kPingTimeoutMs = 10'000;  // may start the service
    std::string service_;
};

}  // namespace

std::unique_ptr<SystemCredentialStore> make_secret_service_store(std::string service) {
    return std::make_unique<SecretServiceStore>(std::move(service));
}

}  // namespace korvessa::platform
