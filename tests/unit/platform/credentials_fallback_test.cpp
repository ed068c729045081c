// Credentials on a machine without a Secret Service: a private file, and the
// move into the Secret Service once it can be reached.
#include "platform/credentials_fallback.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/credentials.hpp"
#include "platform/credentials_memory.hpp"

namespace korvessa::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture object, so the in-memory system store and the captured log start
// empty every time. Tests script the system store's failures to play a Secret Service that goes
// away and comes back.
class CredentialsFallback : public ::testing::Test {
   protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart. Tests in one process
        // share the path, so leftovers are removed before the directory is made.
        dir = fs::temp_directory_path() / ("korvessa-credentials-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The store shares `system` with the test, which can therefore change its reachability after
    // construction. The log callback captures the fixture, so the store must not outlive it.
    FallbackCredentialStore make_store() {
        return FallbackCredentialStore(
            system, dir / "credentials.json", [this](std::string_view line, bool warning) {
                log.emplace_back(std::string(warning ? "warn " : "info ") + std::string(line));
            });
    }
    std::string all_logs() const {
        std::string out;
        for (const auto& l : log) out += l + "\n";
        return out;
    }

    fs::path dir;
    std::shared_ptr<MemoryCredentialStore> system = std::make_shared<MemoryCredentialStore>();
    std::vector<std::string> log;
};

TEST_F(CredentialsFallback, WithoutASecretServiceTheyLiveInAPrivateFileUntilItAnswers) {
    system->unreachable_with("no session bus: Cannot autolaunch D-Bus without X11 $DISPLAY");
    auto store = make_store();
    const fs::path file = dir / "credentials.json";
    const mode_t old_umask = ::umask(0);  // the file's mode must not depend on it

    ASSERT_TRUE(store_dataforseo_credentials(store, {"me@example.com", "pw-secret-42"}));
    ::umask(old_umask);
    EXPECT_EQ(load_dataforseo_credentials(store).value(),
              (DataForSeoCredentials{"me@example.com", "pw-secret-42"}));
    EXPECT_TRUE(system->entries().empty());
    ASSERT_TRUE(fs::exists(file));
    // With a umask of 0, a file created with mode 0666 would stay 0666, so 0600 here has to come
    // from the store itself. The mask with `perms::all` leaves only the nine read, write and
    // execute bits to compare.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(store.fallback_notice());
    EXPECT_NE(store.fallback_notice()->find(file.string()), std::string::npos) << *store.fallback_notice();

    ASSERT_EQ(log.size(), 1u) << "said once, however often they are used:\n" << all_logs();
    EXPECT_EQ(log[0],
              "warn [Credentials] No Secret Service can be reached (no session bus: Cannot autolaunch D-Bus "
              "without X11 $DISPLAY); keeping the DataForSEO credentials in " +
                  file.string() + ", readable only by this user");

    // The desktop session is back: the next access moves them and removes the file.
    system->unreachable_with(std::nullopt);
    // A plain read is enough to trigger the move, and on the same store object: being unreachable
    // earlier is not remembered as final.
    EXPECT_EQ(load_dataforseo_credentials(store).value(),
              (DataForSeoCredentials{"me@example.com", "pw-secret-42"}));
    // Comparing the whole map also shows that nothing besides the two entries was written.
    EXPECT_EQ(system->entries(),
              (std::map<std::string, std::string, std::less<>>{{"dataforseo_login", "me@example.com"},
                                                               {"dataforseo_password", "pw-secret-42"}}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(store.fallback_notice());
    ASSERT_EQ(log.size(), 2u) << all_logs();
    EXPECT_EQ(log[1], "info [Credentials] Moved the DataForSEO credentials from " + file.string() +
                          " into the Secret Service");
    EXPECT_EQ(all_logs().find("pw-secret-42"), std::string::npos) << "a secret never reaches the log";
}

TEST_F(CredentialsFallback, AFailedMoveKeepsTheFileAsTheOnePlaceThatHasThemAll) {
    system->unreachable_with("no Secret Service on the session bus: ServiceUnknown");
    auto store = make_store();
    ASSERT_TRUE(store_dataforseo_credentials(store, {"me@example.com", "pw-secret-42"}));

    system->unreachable_with(std::nullopt);
    // Only the password's write fails, so a move can get partway. The load must still return the
    // complete pair, and the file must stay.
    system->fail_writes_of("dataforseo_password");
    EXPECT_EQ(load_dataforseo_credentials(store).value(),
              (DataForSeoCredentials{"me@example.com", "pw-secret-42"}));
    EXPECT_TRUE(fs::exists(dir / "credentials.json"));
    EXPECT_TRUE(store.fallback_notice());

    system->fail_writes_of(std::nullopt);
    // Whatever the failed move left behind, deleting has to clear both places, so the file and the
    // system store are both checked.
    ASSERT_TRUE(delete_dataforseo_credentials(store));
    EXPECT_FALSE(fs::exists(dir / "credentials.json"));
    EXPECT_TRUE(system->entries().empty());
}

TEST_F(CredentialsFallback, TheFileIsNarrowedToItsOwnerAndNeverFollowedThroughALink) {
    const fs::path file = dir / "credentials.json";
    // This test drives the file store directly, with no Secret Service involved.
    FileCredentialStore store(file);
    EXPECT_EQ(store.get("dataforseo_login").value(), std::nullopt) << "no file: no entries";
    ASSERT_TRUE(store.set("dataforseo_login", "me"));
    // The mode is widened to 0644, and the read that follows must bring it back to 0600.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    EXPECT_EQ(store.get("dataforseo_login").value(), "me");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(store.remove("dataforseo_login"));
    EXPECT_FALSE(fs::exists(file)) << "an empty store leaves no file";

    // The link's target is valid JSON holding the requested key, so a store that followed the link
    // would return "planted".
    std::ofstream(dir / "elsewhere") << R"({"dataforseo_login":"planted"})";
    fs::create_symlink(dir / "elsewhere", file);
    // A link is an error, whereas a missing file above was a success holding no value.
    EXPECT_FALSE(store.get("dataforseo_login"));

    // This removes the link and not its target; otherwise the next write would go through it into
    // `elsewhere`.
    fs::remove(file);
    std::ofstream(file) << "{not json";
    auto damaged = store.get("dataforseo_login");
    // Damaged content is reported as an error and not taken for an empty store.
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().message, "Credential file " + file.string() + " is damaged");
}

}  // namespace
}  // namespace korvessa::platform
