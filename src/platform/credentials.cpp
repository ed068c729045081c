/*
 * Treats the DataForSEO login and password as one pair, although a CredentialStore keeps them as
 * two separate entries. A pair counts only when both halves are present and non-empty, so one
 * interrupted between its two writes loads as absent if no older password was there. Errors from
 * the store are passed up as they are, while the migration adds its own text to database errors.
 * The migration goes from the database columns to the store, and clears the columns only after the
 * store has accepted both halves.
 */
#include "platform/credentials.hpp"

#include "db/settings.hpp"
#include "db/system_log.hpp"

namespace korvessa::platform {

namespace {

// An empty string counts the same as an absent value.
bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

Result<std::optional<DataForSeoCredentials>> load_dataforseo_credentials(CredentialStore& store) {
    auto login = store.get(kDataForSeoLoginKey);
    if (!login) return login.error();
    auto password = store.get(kDataForSeoPasswordKey);
    if (!password) return password.error();
    // The outer Result has been checked above, so this looks at the optionals: a lone login gives
    // an empty optional, not an error.
    if (!non_empty(*login) || !non_empty(*password)) return std::optional<DataForSeoCredentials>{};
    return std::optional<DataForSeoCredentials>{DataForSeoCredentials{std::move(**login), std::move(**password)}};
}

Result<void> store_dataforseo_credentials(CredentialStore& store, const DataForSeoCredentials& c) {
    if (auto r = store.set(kDataForSeoLoginKey, c.login); !r) return r;
    return store.set(kDataForSeoPasswordKey, c.password);
}

Result<void> delete_dataforseo_credentials(CredentialStore& store) {
    auto first = store.remove(kDataForSeoLoginKey);
    auto second = store.remove(kDataForSeoPasswordKey);
    // Both removals have run by now, so a failure on the login does not keep the password; the
    // login's error wins if both failed.
    return first ? second : first;
}

Result<void> delete_credential_entries(CredentialStore& store, std::span<const std::string_view> keys) {
    Result<void> first_failure;
    for (auto key : keys) {
        auto r = store.remove(key);
        // A default Result<void> is a success, so only the first failure gets past this test and
        // later ones leave it alone.
        if (!r && first_failure) first_failure = r;
    }
    return first_failure;
}

Result<bool> migrate_legacy_dataforseo_credentials(db::Database& db, CredentialStore& store) {
    using models::LogCategory;
    using models::LogSeverity;

    auto legacy = db::read_legacy_dataforseo_columns(db);
    if (!legacy) return Error("failed to read legacy credentials: " + legacy.error().message);
    const bool has_login = non_empty(legacy->login);
    const bool has_password = non_empty(legacy->password);
    // Nothing to move, which is the normal case once an earlier run has cleared the columns.
    if (!has_login && !has_password) return false;

    const bool complete = has_login && has_password;
    if (complete) {
        // The columns stay until the store holds the pair: a failure here is retried next start.
        if (auto r = store_dataforseo_credentials(store, {*legacy->login, *legacy->password}); !r) return r.error();
    } else {
        db::write_system_log(db, LogCategory::system, LogSeverity::warning,
                             "dataforseo_credentials_migration_half_pair",
                             std::string("Discarded an incomplete DataForSEO credential pair found in the database "
                                         "(only the ") +
                                 (has_login ? "login" : "password") +
                                 " was set). Enter the DataForSEO credentials again in Settings.");
    }

    // If this fails after a successful store, the next run writes the same pair again, which only
    // replaces the entries.
    if (auto r = db::clear_legacy_dataforseo_columns(db); !r)
        return Error("failed to clear the legacy credential columns (will retry next launch): " + r.error().message);

    // The pair is already in the store and the columns are cleared, so a failed scrub is logged
    // and does not fail the migration.
    if (auto r = db::scrub_database_file(db); !r) {
        db::write_system_log(db, LogCategory::system, LogSeverity::warning, "dataforseo_credentials_scrub_failed",
                             "Could not compact the database after removing the old DataForSEO credentials: " +
                                 r.error().message);
    }
    return complete;
}

}  // namespace korvessa::platform
