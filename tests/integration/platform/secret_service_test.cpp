// The real Secret Service on the session bus (CI starts gnome-keyring on a
// private bus: dbus-run-session -- bash scripts/with-keyring.sh ctest ...).
#include "db/database.hpp"
#include "db/settings.hpp"
#include "platform/credentials.hpp"
#include "util/uuid.hpp"

#include <gtest/gtest.h>

namespace korvessa::platform {
namespace {

class SecretService : public ::testing::Test {
protected:
    void SetUp() override {
        // A service name of its own, so the test never touches a user's entries.
        service_ = "com.korvessa.desktop.test-" + util::new_uuid_v4();
        store_ = make_secret_service_store(service_);
        auto probe = store_->get("probe");
        if (!probe) GTEST_SKIP() << "no Secret Service reachable on the session bus: " << probe.error().message;
    }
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
    ASSERT_TRUE(neighbour->remove("k"));
    EXPECT_EQ(store_->get("k").value(), "mine");
}

TEST_F(SecretService, LegacyCredentialsMoveIntoTheStore) {
    auto db = db::Database::open_in_memory().value();
    {
        auto conn = db->lock_connection();
        ASSERT_TRUE(conn.execute_batch(
            "UPDATE settings SET dataforseo_login = 'me@example.com', dataforseo_password = 's3cret'"));
    }
    EXPECT_TRUE(migrate_legacy_dataforseo_credentials(*db, *store_).value());
    EXPECT_EQ(load_dataforseo_credentials(*store_).value(), (DataForSeoCredentials{"me@example.com", "s3cret"}));
    EXPECT_FALSE(db::read_legacy_dataforseo_columns(*db).value().password);
}

}  // namespace
}  // namespace korvessa::platform
