/*
 * Drives the commands behind the settings page: storing and testing DataForSEO credentials,
 * reading spend, finding the database and the browser, and choosing a logo. Tests send JSON
 * commands, then look beyond the reply at the credential store, the system log or the requests a
 * fake server received. Collaborators are swapped in the fixture's state before a command runs,
 * such as a fallback store, a curl client or scripted dialogs. Environment variables belong to the
 * whole process, so a test or fixture that changes one puts it back or removes it.
 */
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "fixture.hpp"
#include "platform/credentials_fallback.hpp"
#include "support/fake_dataforseo_server.hpp"
#include "support/fifo.hpp"
#include "util/http_client.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace korvessa::testing {
namespace {

namespace fs = std::filesystem;

// Keeps the order the query gives, which is newest first: the credentials test below stores and
// then clears, and expects the cleared event at the front.
std::vector<std::string> log_events(db::Database& db) {
    std::vector<std::string> out;
    for (const auto& e : db::query_system_logs(db, {}).value()) out.push_back(e.event_type);
    return out;
}

using SettingsCommands = CommandsFixture;

TEST_F(SettingsCommands, CredentialsAreStoredTrimmedClearedTogetherOrRefusedHalf) {
    // Blanks around both values are dropped before they are stored, so a value pasted with spaces
    // still works as a login.
    EXPECT_EQ(ok("set_dataforseo_credentials", {{"login", "  me@example.com "}, {"password", " s3cret-pass "}}),
              json::Value());
    auto entries = store->entries();
    EXPECT_EQ(entries["dataforseo_login"], "me@example.com");
    EXPECT_EQ(entries["dataforseo_password"], "s3cret-pass");
    // The whole reply is compared, which proves that the password itself is not in it. Only
    // has_password tells that one is stored.
    EXPECT_EQ(ok("get_dataforseo_config"),
              (json::Value{{"enabled", false},
                           {"mode", "live"},
                           {"login", "me@example.com"},
                           {"has_password", true},
                           {"credentials_notice", nullptr}}));

    // A password of one space counts as missing, since trimming comes before the check.
    for (auto [login, password] : {std::pair{"me", " "}, std::pair{"", "pw"}})
        EXPECT_EQ(error("set_dataforseo_credentials", {{"login", login}, {"password", password}}),
                  "Both DataForSEO login and password are required");
    // The pair stored earlier survives both refusals, so a half-filled form cannot wipe working
    // credentials.
    EXPECT_EQ(store->entries().size(), 2u);

    // Two blank values are a request to clear, not an error, and both entries go together.
    EXPECT_EQ(ok("set_dataforseo_credentials", {{"login", " "}, {"password", ""}}), json::Value());
    EXPECT_TRUE(store->entries().empty());
    // Just two events are logged for four calls: the two refusals leave no trace.
    EXPECT_EQ(log_events(*state.db),
              (std::vector<std::string>{"dataforseo_credentials_cleared", "dataforseo_credentials_set"}));

    // A key that is absent differs from one that is blank. It is refused by name before the rule
    // about both halves is applied.
    EXPECT_EQ(error("set_dataforseo_credentials", {{"login", "me"}}),
              "command set_dataforseo_credentials missing required key password");
}

TEST_F(SettingsCommands, ConfigShowsALoginWithoutPasswordAndPassesStoreFailuresOn) {
    // Written straight to the store, because the command itself refuses to save a login without a
    // password.
    ASSERT_TRUE(store->set("dataforseo_login", "only-login"));
    EXPECT_EQ(ok("get_dataforseo_config"),
              (json::Value{{"enabled", false},
                           {"mode", "live"},
                           {"login", "only-login"},
                           {"has_password", false},
                           {"credentials_notice", nullptr}}));

    // From here on the store reports this failure for reads and writes, and both commands must
    // hand its text to the page unchanged.
    store->fail_with("Credential store unavailable: locked");
    EXPECT_EQ(error("get_dataforseo_config"), "Credential store unavailable: locked");
    EXPECT_EQ(error("set_dataforseo_credentials", {{"login", "a"}, {"password", "b-long-password"}}),
              "Credential store unavailable: locked");
    // A failed write must not be logged as credentials that were set.
    EXPECT_TRUE(log_events(*state.db).empty());
}

TEST_F(SettingsCommands, ConfigSaysWhereTheCredentialsAreKeptWithoutASecretService) {
    // The process id in the folder name keeps test processes that run at the same time out of each
    // other's files.
    const fs::path dir = fs::temp_directory_path() / ("korvessa-config-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // An unreachable store is a different state from the failing one above: this one makes the
    // fallback store keep the credentials in its file instead of returning an error.
    store->unreachable_with("no session bus: none");
    state.credentials = std::make_shared<platform::FallbackCredentialStore>(store, dir / "credentials.json",
                                                                            [](std::string_view, bool) {});
    ASSERT_TRUE(call("set_dataforseo_credentials", {{"login", "me"}, {"password", "pw-secret-42"}}));
    auto config = ok("get_dataforseo_config");
    EXPECT_EQ(config["login"], "me");
    EXPECT_EQ(config["has_password"], true);
    ASSERT_TRUE(config["credentials_notice"].is_string()) << config;
    // The notice has to name the actual file, so that the user can find where the credentials are
    // kept.
    EXPECT_NE(config["credentials_notice"].get<std::string>().find((dir / "credentials.json").string()),
              std::string::npos)
        << config;
    // The search covers the whole reply, so the password may not slip into the notice or another
    // field either.
    EXPECT_EQ(config.dump().find("pw-secret-42"), std::string::npos);

    // The store can be reached again. Reading the config is the only command sent after this, and
    // by its end the password sits in the store and the notice is gone.
    store->unreachable_with(std::nullopt);
    EXPECT_TRUE(ok("get_dataforseo_config")["credentials_notice"].is_null()) << "moved into the Secret Service";
    EXPECT_EQ(store->entries().at("dataforseo_password"), "pw-secret-42");
    fs::remove_all(dir);
}

class DataForSeoTest : public CommandsFixture {
protected:
    // The server is a member, so it already has its address when this runs. The variable sends the
    // commands to that address, and the real curl client makes the requests travel over HTTP.
    void SetUp() override {
        setenv("KORVESSA_DATAFORSEO_BASE_URL", server.base_url().c_str(), 1);
        state.http_client = util::make_curl_http_client();
    }
    void TearDown() override {
        // Left in place, the variable would point later tests in this process at a server that has
        // stopped.
        unsetenv("KORVESSA_DATAFORSEO_BASE_URL");
        // Close the client's kept-alive connection before the server stops.
        state.http_client.reset();
    }
    FakeDataForSeoServer server;
};

// The command itself succeeds in each case here. Whatever goes wrong is told through ok, message
// and a null balance, so the page has one shape to read.
TEST_F(DataForSeoTest, ReportsTheBalanceOrWhyTheAccountCannotBeReached) {
    EXPECT_EQ(ok("test_dataforseo"),
              (json::Value{{"ok", false}, {"message", "Credentials not configured"}, {"balance", nullptr}}));
    // Without credentials no request may go out at all.
    EXPECT_EQ(server.count("/v3/appendix/user_data"), 0u);

    ASSERT_TRUE(store->set("dataforseo_login", FakeDataForSeoServer::kLogin));
    ASSERT_TRUE(store->set("dataforseo_password", FakeDataForSeoServer::kPassword));
    server.on_user_data([](std::size_t) { return FakeReply::json(user_data_reply(12.5)); });
    // The message shows two decimals, "$12.50", while the balance field stays the plain number
    // 12.5.
    EXPECT_EQ(ok("test_dataforseo"),
              (json::Value{{"ok", true}, {"message", "Connected. Account balance: $12.50"}, {"balance", 12.5}}));
    auto requests = server.requests_to("/v3/appendix/user_data");
    ASSERT_EQ(requests.size(), 1u);
    // The fake server judges the login and password it was sent, so this shows that the stored
    // pair really reached it.
    EXPECT_TRUE(requests[0].authorized);

    ASSERT_TRUE(store->set("dataforseo_password", "wrong-password"));
    EXPECT_EQ(ok("test_dataforseo"),
              (json::Value{{"ok", false}, {"message", "invalid DataForSEO credentials"}, {"balance", nullptr}}));

    // get_dataforseo_config returns such a failure as an error. This command puts it in the
    // message instead, behind a prefix that says what could not be read.
    store->fail_with("Credential store unavailable: no bus");
    EXPECT_EQ(ok("test_dataforseo"),
              (json::Value{{"ok", false},
                           {"message", "Failed to read DataForSEO credentials: Credential store unavailable: no bus"},
                           {"balance", nullptr}}));
}

// The totals are zero, but the last scan is null: no scan yet is not the same as a scan that cost
// nothing.
TEST_F(SettingsCommands, SpendSummaryOfAnEmptyLedger) {
    EXPECT_EQ(ok("get_spend_summary"), (json::Value{{"total_usd", 0.0},
                                                   {"month_usd", 0.0},
                                                   {"last_scan_usd", nullptr},
                                                   {"scan_count", 0},
                                                   {"mode", "live"},
                                                   {"enabled", false}}));
}

TEST_F(SettingsCommands, DatabasePathIsInTheDataFolder) {
    const char* old = std::getenv("XDG_DATA_HOME");
    // The value is copied before setenv is called, because that call may invalidate the pointer
    // getenv gave. Afterwards the pointer is only tested for null, to tell a variable that was
    // unset from one that was set.
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", "/tmp/korvessa-path-test", 1);
    EXPECT_EQ(ok("get_database_path"), "/tmp/korvessa-path-test/com.korvessa.desktop/korvessa.db");
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST_F(SettingsCommands, DetectsNothingWhenNoCandidateExists) {
    EXPECT_EQ(commands::detect_chrome({"/no/such/google-chrome", "/no/such/chromium"}), std::nullopt);
    // The command looks at the machine the test runs on, so either answer is right as long as a
    // reported path exists.
    auto found = ok("detect_chrome_path");
    EXPECT_TRUE(found.is_null() || fs::exists(found.get<std::string>()));
}

// Plays the desktop dialog: it answers with the path the test chose and records the filters it was
// offered. With nothing chosen it behaves like a dialog the user cancelled.
class PickingDialogs final : public platform::FileDialogs {
public:
    Result<std::optional<fs::path>> open_file(std::string_view, const std::vector<platform::FileFilter>& f) override {
        filters = f;
        return chosen;
    }
    Result<std::optional<fs::path>> pick_folder(std::string_view) override { return std::optional<fs::path>{}; }
    std::optional<fs::path> chosen;
    std::vector<platform::FileFilter> filters;
};

class LogoTest : public CommandsFixture {
protected:
    void SetUp() override {
        fs::create_directories(dir);
        state.shell.dialogs = dialogs;
    }
    void TearDown() override { fs::remove_all(dir); }
    // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before the path is returned.
    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    fs::path dir = fs::temp_directory_path() / ("korvessa-logo-" + std::to_string(::getpid()));
    // Held here as well as in the state, so a test can set the choice before a call and read the
    // filters after it.
    std::shared_ptr<PickingDialogs> dialogs = std::make_shared<PickingDialogs>();
};

TEST_F(LogoTest, ACancelledDialogGivesNullAChosenImageADataUrlAndNoDialogAnError) {
    EXPECT_EQ(ok("pick_white_label_logo"), json::Value());
    ASSERT_EQ(dialogs->filters.size(), 1u);
    EXPECT_EQ(dialogs->filters[0].name, "Logo images");
    EXPECT_EQ(dialogs->filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "svg", "webp"}));

    // The type comes from the extension, in either case, and not from the content, which is no
    // image here. The three bytes "abc" encode to "YWJj" without padding.
    dialogs->chosen = write("Logo.PNG", "abc");
    EXPECT_EQ(ok("pick_white_label_logo"), "data:image/png;base64,YWJj");
    EXPECT_TRUE(ok("get_settings")["white_label_logo"].is_null()) << "picking stores nothing";

    // Browser mode has no window to show a dialog on: that is no cancel.
    state.shell.dialogs = std::make_shared<platform::HeadlessDialogs>();
    EXPECT_EQ(error("pick_white_label_logo"),
              "No file dialog can be shown here: Korvessa is running in browser mode without a desktop window");
}

TEST_F(LogoTest, AFileThePageReadItselfPassesTheSameChecksWithoutADialog) {
    state.shell.dialogs = std::make_shared<platform::HeadlessDialogs>();
    // With a name and the bytes given as arguments, no dialog is needed, which is why the headless
    // dialogs set above do not cause an error.
    auto pick = [&](const std::string& name, const std::string& base64) {
        return call("pick_white_label_logo", {{"name", name}, {"dataBase64", base64}});
    };
    EXPECT_EQ(pick("Logo.PNG", "YWJj").value(), "\"data:image/png;base64,YWJj\"");
    // Only the extension of the name matters, so the folder steps in it have no effect. The reply
    // is raw JSON text, hence the quotes inside the expected string.
    EXPECT_EQ(pick("../../a.svg", "eHk=").value(), "\"data:image/svg+xml;base64,eHk=\"");
    EXPECT_EQ(pick("a.gif", "YWJj").error().message, "Logo must be a PNG, JPG, JPEG, SVG, or WebP image");
    EXPECT_EQ(pick("a.png", "not base64!").error().message, "Failed to read logo file: the file could not be decoded");
    // The page sends at most one byte past the limit: enough to refuse it.
    const std::string over(1'048'577, 'x');
    EXPECT_EQ(commands::logo_data_url("big.png", over).error().message, "Logo is too large. Maximum size is 1 MB.");
    // Dropping one of the 1,048,577 bytes leaves exactly 1,048,576, which is the largest size
    // accepted.
    EXPECT_TRUE(commands::logo_data_url("max.webp", std::string_view(over).substr(1)));
    EXPECT_TRUE(dialogs->filters.empty()) << "no dialog was asked for";
}

TEST_F(LogoTest, OnlySmallImagesOfTheKnownKindsAreRead) {
    const std::pair<std::string, std::string> good[] = {
        {"a.jpg", "data:image/jpeg;base64,"}, {"a.jpeg", "data:image/jpeg;base64,"},
        {"a.svg", "data:image/svg+xml;base64,"}, {"a.webp", "data:image/webp;base64,"}};
    for (const auto& [name, prefix] : good) {
        // This overload reads the file from disk, while the one taking a name and bytes is given
        // the content. Both must apply the same limits and texts.
        auto url = commands::logo_data_url(write(name, "xy"));
        ASSERT_TRUE(url) << name;
        EXPECT_EQ(*url, prefix + "eHk=") << name;
    }
    EXPECT_EQ(commands::logo_data_url(write("a.gif", "x")).error().message,
              "Logo must be a PNG, JPG, JPEG, SVG, or WebP image");
    EXPECT_EQ(commands::logo_data_url(write("noext", "x")).error().message,
              "Logo must be a PNG, JPG, JPEG, SVG, or WebP image");
    EXPECT_TRUE(commands::logo_data_url(write("max.png", std::string(1'048'576, 'x'))));
    EXPECT_EQ(commands::logo_data_url(write("big.png", std::string(1'048'577, 'x'))).error().message,
              "Logo is too large. Maximum size is 1 MB.");
    auto missing = commands::logo_data_url(dir / "gone.png");
    ASSERT_FALSE(missing);
    // Only the prefix is checked, because the reason after it depends on the system.
    EXPECT_TRUE(missing.error().message.starts_with("Failed to read logo file: ")) << missing.error().message;

    // The picked file is read as it was opened: a FIFO never stalls it, a link is followed.
    const auto fifo = dir / "pipe.png";
    make_fifo(fifo);
    // Opening a FIFO for reading normally waits for a writer, and here there is none. The helper
    // keeps a stalled call from hanging the test run.
    auto piped = call_unless_fifo_stalls(fifo, [&] { return commands::logo_data_url(fifo); });
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.error().message, "Failed to read logo file: not a regular file");
    fs::create_symlink(write("real.png", "xy"), dir / "link.png");
    EXPECT_EQ(commands::logo_data_url(dir / "link.png").value(), "data:image/png;base64,eHk=");
}

}  // namespace
}  // namespace korvessa::testing
