// The real Secret Service on the session bus (CI starts gnome-keyring on a
// private bus: dbus-run-session -- bash scripts/with-keyring.sh ctest ...).
#include "db/database.hpp"
#include "db/settings.hpp"
#include "platform/credentials.hpp"
#include "platform/credentials_fallback.hpp"
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace korvessa::platform {
namespace {

// Exercises the credential store on the session bus: plain entries, separation by service name,
// and the moves into it from the settings table and from a credentials file. Tests of this fixture
// share a store under a random service name, are skipped when a first read fails, and have their
// keys removed afterwards. The last test stands outside the fixture, since it needs the bus to be
// absent: it points the bus address at a missing socket and expects the file to take over.
class SecretService : public ::testing::Test {
protected:
    void SetUp() override {
        // A service name of its own, so the test never touches a user's entries.
        service_ = "com.korvessa.desktop.test-" + util::new_uuid_v4();
        store_ = make_secret_service_store(service_);
        // A missing entry is a successful read without a value, so an error here means the service
        // itself did not answer.
        auto probe = store_->get("probe");
        if (!probe) GTEST_SKIP() << "no Secret Service reachable on the session bus: " << probe.error().message;
    }
    // Also runs after a skip in SetUp. Removal errors are ignored. A test that writes another key
    // must add it to this list, or the entry stays in the keyring.
    void TearDown() override {
        if (!store_) return;
        for (auto key : {"k", "other", "dataforseo_login", "dataforseo_password"}) (void)store_->remove(key);
    }
    std::string service_;
    std::unique_ptr<CredentialStore> store_;
};

TEST_F(SecretService, StoresReplacesAndDeletesEntries) {
    EXPECT_EQ(store_->get("k").value(), std::nullopt);
    ASSERT_TRUE(store_->set("k", "first secret"));
    EXPECT_EQ(store_->get("k").value(), "first secret");
    // Setting an existing key replaces its value; the accents and both kinds of quote must come
    // back unchanged.
    ASSERT_TRUE(store_->set("k", "ünïcode sécret with ' and \""));
    EXPECT_EQ(store_->get("k").value(), "ünïcode sécret with ' and \"");
    EXPECT_EQ(store_->get("other").value(), std::nullopt);

    ASSERT_TRUE(store_->remove("k"));
    EXPECT_EQ(store_->get("k").value(), std::nullopt);
    ASSERT_TRUE(store_->remove("k"));  // already gone: no error
}

TEST_F(SecretService, EntriesBelongToTheirService) {
    ASSERT_TRUE(store_->set("k", "mine"));
    auto neighbour = make_secret_service_store(service_ + "-neighbour");
    EXPECT_EQ(neighbour->get("k").value(), std::nullopt);
    // Removing the same key under the other service succeeds with nothing to delete and must leave
    // this store's entry alone.
    ASSERT_TRUE(neighbour->remove("k"));
    EXPECT_EQ(store_->get("k").value(), "mine");
}

TEST_F(SecretService, LegacyCredentialsMoveIntoTheStore) {
    auto db = db::Database::open_in_memory().value();
    {
        // The inner scope gives the locked connection back before the migration works on the same
        // database.
        auto conn = db->lock_connection();
        ASSERT_TRUE(conn.execute_batch(
            "UPDATE settings SET dataforseo_login = 'me@example.com', dataforseo_password = 's3cret'"));
    }
    EXPECT_TRUE(migrate_legacy_dataforseo_credentials(*db, *store_).value());
    EXPECT_EQ(load_dataforseo_credentials(*store_).value(), (DataForSeoCredentials{"me@example.com", "s3cret"}));
    // The old password column must be empty once the store has the credentials, so no copy stays
    // behind.
    EXPECT_FALSE(db::read_legacy_dataforseo_columns(*db).value().password);
}

// A folder of this user for the credentials file, removed at the end.
struct PrivateFolder {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("korvessa-ss-" + util::new_uuid_v4());
    PrivateFolder() {
        std::filesystem::create_directories(dir);
        // Replaces the folder's mode with 0700, whatever the umask gave it.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    }
    ~PrivateFolder() { std::filesystem::remove_all(dir); }
};

TEST_F(SecretService, CredentialsKeptInTheFileMoveIntoItOnTheNextAccess) {
    PrivateFolder folder;
    const auto file = folder.dir / "credentials.json";
    // Temporary stores write the file before the fallback store exists; value() throws if a write
    // fails.
    FileCredentialStore(file).set("dataforseo_login", "kept@example.com").value();
    FileCredentialStore(file).set("dataforseo_password", "kept-secret").value();

    auto system = std::shared_ptr<SystemCredentialStore>(make_secret_service_store(service_));
    ASSERT_TRUE(system->reachable());
    std::vector<std::string> log;
    // Uses the same service name as the fixture's store, so the check through store_ below reads
    // what was moved, and TearDown can clean it up.
    FallbackCredentialStore store(system, file, [&](std::string_view line, bool) { log.emplace_back(line); });
    EXPECT_EQ(load_dataforseo_credentials(store).value(), (DataForSeoCredentials{"kept@example.com", "kept-secret"}));
    EXPECT_EQ(load_dataforseo_credentials(*store_).value(), (DataForSeoCredentials{"kept@example.com", "kept-secret"}))
        << "now in the Secret Service itself";
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(store.fallback_notice());
    // Two credentials were moved, but the log gets a single line for them.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("[Credentials] Moved the DataForSEO credentials from ")) << log[0];
}

// No session bus at all, as over SSH: the real store says it cannot be
// reached, and the credentials go to the private file.
TEST(SecretServiceHeadless, WithoutASessionBusTheCredentialsGoToThePrivateFile) {
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards before serves only
    // to tell an unset variable from an empty one.
    const std::string saved = before ? before : "";
    PrivateFolder folder;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder.dir / "no-bus").string()).c_str(), 1);

    auto system = std::shared_ptr<SystemCredentialStore>(make_secret_service_store(
        "com.korvessa.desktop.test-" + util::new_uuid_v4()));
    // The results are collected first and checked only once the environment is restored, because a
    // failing ASSERT would return with the wrong bus address still set.
    auto reachable = system->reachable();
    std::vector<std::string> log;
    FallbackCredentialStore store(system, folder.dir / "credentials.json",
                                  [&](std::string_view line, bool) { log.emplace_back(line); });
    auto stored = store_dataforseo_credentials(store, {"me@example.com", "headless-secret"});
    auto loaded = load_dataforseo_credentials(store);
    auto notice = store.fallback_notice();

    if (before)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    ASSERT_FALSE(reachable);
    EXPECT_TRUE(reachable.error().message.starts_with("no session bus: ")) << reachable.error().message;
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(loaded.value(), (DataForSeoCredentials{"me@example.com", "headless-secret"}));
    EXPECT_TRUE(std::filesystem::exists(folder.dir / "credentials.json"));
    EXPECT_TRUE(notice);
    // Storing and loading log one line in total, and it must not contain the password.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].find("headless-secret"), std::string::npos);
}

}  // namespace
}  // namespace korvessa::platform
