#pragma once
// The operating system's credential store, behind a small interface, and the
// DataForSEO login and password kept in it. Secrets never go to logs or error
// texts. On a machine without a desktop session (no Secret Service on a
// session bus) they are kept in a 0600 file in the private data folder
// instead, and move into the Secret Service once it answers.
#include "util/error.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvessa::db {
class Database;
}

namespace korvessa::platform {

// Entries by key under one service name.
// Thread safety: implementations may be called from any thread.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret, or absent when no entry has the key.
    virtual Result<std::optional<std::string>> get(std::string_view key) = 0;
    // Creates or replaces the entry.
    virtual Result<void> set(std::string_view key, std::string_view secret) = 0;
    // Deletes the entry; a missing entry is no error.
    virtual Result<void> remove(std::string_view key) = 0;
    // When the entries are kept somewhere other than the system's credential
    // store: a sentence that tells the user where. Nothing otherwise.
    virtual std::optional<std::string> fallback_notice() { return std::nullopt; }
};

// The system's credential store, which can tell whether it can be reached at
// all (as opposed to refusing an operation).
class SystemCredentialStore : public CredentialStore {
public:
    // Success when the store answers; else why not (no session bus, no
    // Secret Service on it).
    virtual Result<void> reachable() = 0;
};

inline constexpr std::string_view kDataForSeoLoginKey = "dataforseo_login";
inline constexpr std::string_view kDataForSeoPasswordKey = "dataforseo_password";

// The Secret Service (org.freedesktop.secrets over the D-Bus session bus,
// libsecret underneath): entries of schema "com.korvessa.desktop" with the
// attributes service = `service` and account = key, in the default
// collection. Fails with "Credential store unavailable: {}" when no Secret
// Service answers. reachable() asks the session bus named by the environment
// anew on every call.
std::unique_ptr<SystemCredentialStore> make_secret_service_store(std::string service = "com.korvessa.desktop");

struct DataForSeoCredentials {
    std::string login;
    std::string password;
    friend bool operator==(const DataForSeoCredentials&, const DataForSeoCredentials&) = default;
};

// Both entries present and non-empty gives the pair; otherwise absent.
Result<std::optional<DataForSeoCredentials>> load_dataforseo_credentials(CredentialStore& store);
// Stores both entries (login first).
Result<void> store_dataforseo_credentials(CredentialStore& store, const DataForSeoCredentials& credentials);
// Deletes both entries.
Result<void> delete_dataforseo_credentials(CredentialStore& store);

// Deletes entries that older versions wrote and nothing reads any more. Tries
// every key; returns the first failure.
Result<void> delete_credential_entries(CredentialStore& store, std::span<const std::string_view> keys);

// Moves a DataForSEO login and password that older versions kept in the
// settings row into the store, then clears the columns and scrubs the file.
// A lone login or password is discarded with a system-log warning. True when
// a complete pair was moved. A failing store leaves the columns in place (the
// next start tries again).
Result<bool> migrate_legacy_dataforseo_credentials(db::Database& db, CredentialStore& store);

}  // namespace korvessa::platform
