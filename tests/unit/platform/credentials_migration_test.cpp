// Moving the DataForSEO login and password out of the settings row, and
// reading them back, against the in-memory store.
#include "db/database.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "platform/credentials.hpp"
#include "platform/credentials_memory.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <map>

#include <unistd.h>

namespace korvessa::platform {
namespace {

using Entries = std::map<std::string, std::string, std::less<>>;

// The settings row already exists in a new database: the tests fill it with UPDATE and one of them
// deletes it, with no INSERT anywhere.
std::shared_ptr<db::Database> fresh_db() { return db::Database::open_in_memory().value(); }

// A failed ASSERT returns from this helper only, so the calling test is marked as failed but runs
// on. The connection lock ends with the function, which leaves the database free for the next
// call.
void exec(db::Database& db, const std::string& sql) {
    auto conn = db.lock_connection();
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message;
}

// The text goes between the quotes unchanged, so a case value must not hold a single quote. An
// unset value becomes the keyword NULL, which is how a case tells an unset column from an empty
// one.
std::string sql_text(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "NULL"; }

// Only the event types are kept. Callers compare the whole list, so an extra event fails a test
// just as a missing one does.
std::vector<std::string> logged_events(db::Database& db) {
    std::vector<std::string> out;
    for (auto& e : db::query_system_logs(db, {}).value()) out.push_back(e.event_type);
    return out;
}

// Each case sets the two columns, runs the migration once and checks its result, the store, the
// columns and the log. A full pair moves or, when the store fails, stays where it is with an
// error. Half a pair is useless as a login: it is cleared and logged, and the result is false even
// while the store is down.
TEST(LegacyCredentialMigration, Cases) {
    struct Case {
        const char* name;
        std::optional<std::string> login, password;
        // The message the store fails with during the migration; unset means a working store.
        std::optional<std::string> store_failure;
        // True means a pair was moved, false that there was none to move, and an Error that the
        // store refused the pair.
        Result<bool> expected;
        Entries store_after;
        // When false, the columns must read back exactly as the case set them, so an empty text
        // stays an empty text.
        bool columns_cleared;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, false, {}, false, {}},
        {"two empty texts", "", "", std::nullopt, false, {}, false, {}},
        {"nothing stored, store down", std::nullopt, std::nullopt, "Credential store unavailable: down", false, {},
         false, {}},
        {"complete pair", "me@example.com", "pw", std::nullopt, true,
         {{"dataforseo_login", "me@example.com"}, {"dataforseo_password", "pw"}}, true, {}},
        {"complete pair, store down", "me@example.com", "pw", "Credential store unavailable: down",
         Error("Credential store unavailable: down"), {}, false, {}},
        {"login only", "me@example.com", std::nullopt, std::nullopt, false, {}, true,
         {"dataforseo_credentials_migration_half_pair"}},
        {"password only, login empty", "", "pw", std::nullopt, false, {}, true,
         {"dataforseo_credentials_migration_half_pair"}},
        {"login only, store down", "me@example.com", "", "Credential store unavailable: down", false, {}, true,
         {"dataforseo_credentials_migration_half_pair"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database and a new store for each case, so the log and the entries checked below
        // come from this case alone.
        auto db = fresh_db();
        exec(*db, "UPDATE settings SET dataforseo_login = " + sql_text(c.login) +
                      ", dataforseo_password = " + sql_text(c.password));
        MemoryCredentialStore store;
        store.fail_with(c.store_failure);

        auto moved = migrate_legacy_dataforseo_credentials(*db, store);
        // This has to stop the case on a mismatch, because the lines below read the value or the
        // error from both sides according to this one answer.
        ASSERT_EQ(moved.has_value(), c.expected.has_value());
        if (moved)
            EXPECT_EQ(*moved, *c.expected);
        else
            EXPECT_EQ(moved.error().message, c.expected.error().message);

        // The failure is lifted first, so the entries are compared on a working store.
        store.fail_with(std::nullopt);
        EXPECT_EQ(store.entries(), c.store_after);
        auto columns = db::read_legacy_dataforseo_columns(*db).value();
        // Cleared means NULL, not empty text. In "password only, login empty" the login starts as
        // '' and must still come back as nullopt.
        if (c.columns_cleared) {
            EXPECT_EQ(columns.login, std::nullopt);
            EXPECT_EQ(columns.password, std::nullopt);
        } else {
            // In "complete pair, store down" the row holds the only copy of the login, so clearing
            // it after the failed write would lose it.
            EXPECT_EQ(columns.login, c.login);
            EXPECT_EQ(columns.password, c.password);
        }
        EXPECT_EQ(logged_events(*db), c.events);
        // The secret itself never reaches the log.
        for (auto& e : db::query_system_logs(*db, {}).value()) {
            // This is a plain substring search, so the fixed wording of a log description must not
            // happen to contain "pw" either.
            EXPECT_EQ(e.description.find("me@example.com"), std::string::npos);
            EXPECT_EQ(e.description.find("pw"), std::string::npos);
        }
    }
}

// The first run clears the columns it has moved, so the second sees the same state as "nothing
// stored" and answers false. That makes it harmless to call the migration repeatedly.
TEST(LegacyCredentialMigration, RunsOnceAndThenFindsNothing) {
    auto db = fresh_db();
    exec(*db, "UPDATE settings SET dataforseo_login = 'a', dataforseo_password = 'b'");
    MemoryCredentialStore store;
    EXPECT_TRUE(migrate_legacy_dataforseo_credentials(*db, store).value());
    EXPECT_FALSE(migrate_legacy_dataforseo_credentials(*db, store).value());
    // The second run must leave the stored pair alone, not overwrite it with the columns that are
    // now empty.
    EXPECT_EQ(load_dataforseo_credentials(store).value(), (DataForSeoCredentials{"a", "b"}));
}

// This needs a database on disk, because an in-memory one has no write-ahead log to checkpoint.
// The pair is already in the store when the checkpoint fails, so the failure becomes a log event
// and the result stays true.
TEST(LegacyCredentialMigration, AFailedScrubIsLoggedAndTheMoveStillCounts) {
    // The process id keeps test programs running side by side apart; the removal clears what an
    // earlier process with the same id may have left.
    const auto dir = std::filesystem::temp_directory_path() / ("korvessa-cred-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto db = db::Database::open(dir).value();
    exec(*db, "UPDATE settings SET dataforseo_login = 'a', dataforseo_password = 'b'");

    // Another connection that keeps reading holds the log open, so the checkpoint cannot finish.
    sqlite3* reader = nullptr;
    // The file name must be the one the database uses inside its folder. With another name SQLite
    // would open a new empty database, and the SELECT below would fail for want of a settings
    // table.
    ASSERT_EQ(sqlite3_open((dir / "korvessa.db").c_str(), &reader), SQLITE_OK);
    // BEGIN alone takes no lock in SQLite; the SELECT starts the read, and the open transaction
    // keeps it until the COMMIT below.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM settings;", nullptr, nullptr, nullptr), SQLITE_OK);
    // The lock taken here ends with this statement, so the migration can take it again.
    sqlite3_busy_timeout(db->lock_connection().raw(), 0);  // fail at once instead of waiting 5 s

    MemoryCredentialStore store;
    EXPECT_TRUE(migrate_legacy_dataforseo_credentials(*db, store).value());
    EXPECT_EQ(logged_events(*db), std::vector<std::string>{"dataforseo_credentials_scrub_failed"});
    // The row itself is cleared even though the scrub was logged as failed.
    EXPECT_FALSE(db::read_legacy_dataforseo_columns(*db).value().login);

    // Both connections are given up before the folder is deleted: the reader's here, the test's
    // own by the reset.
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    db.reset();
    std::filesystem::remove_all(dir);
}

// A missing row is an error, unlike a row whose columns are NULL, which gives false. The message
// puts the migration's own prefix before the database error.
TEST(LegacyCredentialMigration, AnUnreadableRowIsReported) {
    auto db = fresh_db();
    exec(*db, "DELETE FROM settings");
    MemoryCredentialStore store;
    EXPECT_EQ(migrate_legacy_dataforseo_credentials(*db, store).error().message,
              "failed to read legacy credentials: Query returned no rows");
}

// A missing or empty entry gives a successful result without credentials, since half a pair cannot
// be used.
TEST(DataForSeoCredentials, LoadNeedsBothNonEmptyEntries) {
    struct Case {
        const char* name;
        Entries entries;
        std::optional<DataForSeoCredentials> expected;
    };
    const std::vector<Case> cases = {
        {"both", {{"dataforseo_login", "l"}, {"dataforseo_password", "p"}}, DataForSeoCredentials{"l", "p"}},
        {"no password", {{"dataforseo_login", "l"}}, std::nullopt},
        {"no login", {{"dataforseo_password", "p"}}, std::nullopt},
        {"empty login", {{"dataforseo_login", ""}, {"dataforseo_password", "p"}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryCredentialStore store;
        // The entries are written one by one, so that half pairs and the empty login really are in
        // the store.
        for (const auto& [k, v] : c.entries) ASSERT_TRUE(store.set(k, v));
        EXPECT_EQ(load_dataforseo_credentials(store).value(), c.expected);
    }
    // A store that cannot be read is an error and not "no credentials", so a caller can tell the
    // two apart.
    MemoryCredentialStore down;
    down.fail_with("Credential store unavailable: no bus");
    EXPECT_EQ(load_dataforseo_credentials(down).error().message, "Credential store unavailable: no bus");
}

// The entry names here are the same two that the migration writes and that loading reads; changing
// one place alone would lose stored logins.
TEST(DataForSeoCredentials, StoreAndDeleteBothEntries) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store_dataforseo_credentials(store, {"l", "p"}));
    EXPECT_EQ(store.entries(), (Entries{{"dataforseo_login", "l"}, {"dataforseo_password", "p"}}));
    ASSERT_TRUE(delete_dataforseo_credentials(store));
    EXPECT_TRUE(store.entries().empty());
    ASSERT_TRUE(delete_dataforseo_credentials(store));  // deleting what is gone is fine
}

TEST(CredentialEntries, DeletingTriesEveryKey) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.set("old_a", "1"));
    ASSERT_TRUE(store.set("old_b", "2"));
    ASSERT_TRUE(store.set("keep", "3"));
    // The missing key stands between two that exist, so a deletion that stopped there would leave
    // old_b behind and fail the comparison below.
    const std::string_view keys[] = {"old_a", "missing", "old_b"};
    ASSERT_TRUE(delete_credential_entries(store, keys));
    EXPECT_EQ(store.entries(), (Entries{{"keep", "3"}}));

    // A failing store is reported, in contrast to a key that is merely absent.
    store.fail_with("Credential store unavailable: locked");
    EXPECT_EQ(delete_credential_entries(store, keys).error().message, "Credential store unavailable: locked");
}

}  // namespace
}  // namespace korvessa::platform
