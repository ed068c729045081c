/*
 * Runs the whole application start against a temporary data folder and checks what it leaves
 * behind. A fake platform supplies the folder, the credential store and the fatal-error box, while
 * the hooks stand in for the report recovery, scan engine, scheduler and MCP server. Step names
 * and hook calls go into one trace, which gives the order of the start and the point where a
 * failed one stopped. File logging is process-wide, so a test that inspects log files flushes the
 * logger before reading and goes back to the console before its folder is removed.
 */
#include "app/setup.hpp"

#include "app/logging.hpp"

#include "db/scans.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "platform/credentials_memory.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <iterator>

#include <chrono>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace korvessa::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records fatal messages instead of showing them and hands out an in-memory credential store. The
// folder is a Result, so a test can also make the lookup itself fail.
class FakeSetupPlatform final : public SetupPlatform {
public:
    explicit FakeSetupPlatform(Result<fs::path> dir) : dir_(std::move(dir)) {}
    Result<fs::path> app_data_dir() override { return dir_; }
    void show_fatal_error(std::string_view title, std::string_view message) override {
        fatal.emplace_back(std::string(title), std::string(message));
    }
    std::shared_ptr<platform::CredentialStore> credential_store(const fs::path&) override { return store; }
    // Setup has to get through with a null client, so no step of the start may send a request with
    // it.
    std::shared_ptr<util::HttpClient> make_http_client() override { return nullptr; }

    std::vector<std::pair<std::string, std::string>> fatal;
    // Public and shared with the application state, so a test can make it fail before the start or
    // read its entries afterwards.
    std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();

private:
    Result<fs::path> dir_;
};

class TempDir {
public:
    TempDir() {
        // The process id separates test programs running side by side, and the counter separates
        // folders within one program.
        path = fs::temp_directory_path() / ("korvessa-setup-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
    static inline int counter = 0;
};

// The hooks write into the same trace as the step names, so the test sees
// the whole order.
SetupHooks tracing_hooks(std::vector<std::string>& trace) {
    SetupHooks h;
    h.on_step = [&trace](std::string_view s) { trace.emplace_back(s); };
    h.fail_interrupted_reports = [&trace](db::Database&) -> Result<std::int64_t> {
        trace.emplace_back("hook:reports");
        return std::int64_t{0};
    };
    h.start_scan_engine = [&trace](AppState& s) -> Result<std::shared_ptr<scanner::engine::ScanEngine>> {
        // The trace text changes if the engine is started before the database and the credentials
        // are in the state, so the comparison of the order also covers this rule.
        trace.emplace_back(s.db && s.credentials ? "hook:engine" : "hook:engine-without-state");
        // A null engine counts as success, and the start must carry on with it.
        return std::shared_ptr<scanner::engine::ScanEngine>();
    };
    h.start_scheduler = [&trace](AppState&) { trace.emplace_back("hook:scheduler"); };
    h.start_mcp_server = [&trace](AppState&) { trace.emplace_back("hook:mcp"); };
    return h;
}

void touch(const fs::path& p, fs::file_time_type when) {
    std::ofstream(p) << "old line\n";
    fs::last_write_time(p, when);
}

// A database left behind by an earlier run: a scan that was running, a log
// entry from 100 days ago, credentials in the legacy columns.
void leave_earlier_run(const fs::path& data_dir, const util::Clock& clock) {
    // The database, connection and statement are locals, so they are closed when this function
    // returns and setup opens the files afresh.
    auto db = db::Database::open(data_dir);
    ASSERT_TRUE(db) << db.error().message;
    auto conn = (*db)->lock_connection();
    ASSERT_TRUE(conn.execute_batch(
        "INSERT INTO projects (id, name, business_name, latitude, longitude, keywords, created_at, updated_at) "
        "VALUES ('p1', 'Joe', 'Joe''s Pizza', 1.0, 2.0, '[\"pizza\"]', '2024-01-01T00:00:00+00:00', "
        "'2024-01-01T00:00:00+00:00');"
        "INSERT INTO scans (id, project_id, keyword, status, total_points, started_at) "
        "VALUES ('s1', 'p1', 'pizza', 'running', 25, '2024-01-01T00:00:00+00:00');"
        "UPDATE settings SET dataforseo_login = 'me@example.com', dataforseo_password = 'pw-123456' WHERE id = 1;"));
    auto old = db::make_system_log_entry(models::LogCategory::system, models::LogSeverity::info, "ancient",
                                         "Long ago", std::nullopt);
    // The entry is made with the current time and then moved back 100 days, measured from the
    // clock that setup is given too, so that the pruning step finds it expired.
    old.timestamp = util::format_rfc3339(clock.now() - 100 * 24h);
    auto st = conn.prepare("INSERT INTO system_logs (id, timestamp, category, severity, event_type, description) "
                           "VALUES (?1, ?2, 'system', 'info', 'ancient', 'Long ago')");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_all(old.id, old.timestamp));
    ASSERT_TRUE(st->exec());
}

TEST(Setup, RunsEveryStepInOrderAndRecoversTheEarlierRun) {
    TempDir tmp;
    const util::SystemClock& clock = util::SystemClock::instance();
    const fs::path data = tmp.path / "com.korvessa.desktop";
    leave_earlier_run(data, clock);
    fs::create_directories(data / "logs");
    // The two files lie on either side of the age limit: 100 days must be removed and 80 days
    // kept. The file's age is set through its modification time, and the second name holds no date
    // at all.
    touch(data / "logs" / "korvessa_2020-01-01.log", fs::file_time_type::clock::now() - 100 * 24h);
    touch(data / "logs" / "korvessa_recent.log", fs::file_time_type::clock::now() - 80 * 24h);

    FakeSetupPlatform platform(data);
    std::vector<std::string> trace;
    AppState state;
    ASSERT_EQ(setup_app(state, platform, tracing_hooks(trace), clock), 0);

    // Each hook comes directly after the step it belongs to, except that the report hook runs
    // within the recovery step. app_started is last, so it is not logged for a start that broke
    // off earlier.
    const std::vector<std::string> expected = {
        "data_dir",    "logging",     "database",      "recover",        "hook:reports", "credentials",
        "http_client", "scan_engine", "hook:engine",   "app_state",
        "scheduler",   "hook:scheduler", "mcp",        "hook:mcp",       "prune_logs",   "app_started"};
    EXPECT_EQ(trace, expected);
    EXPECT_TRUE(platform.fatal.empty());
    ASSERT_TRUE(state.db);
    EXPECT_EQ(state.data_dir, data);

    auto scan = db::get_scan_row(*state.db, "s1");
    // The first test is that the query worked, the second that the row exists.
    ASSERT_TRUE(scan && *scan);
    // The earlier run left this scan as running with nobody to finish it; the start has to mark it
    // as failed.
    EXPECT_EQ((*scan)->status, models::ScanStatus::failed);

    auto store = platform.store->entries();
    // These values stood in the settings table before the start, so finding them here shows that
    // they were moved over to the store.
    EXPECT_EQ(store["dataforseo_login"], "me@example.com");
    EXPECT_EQ(store["dataforseo_password"], "pw-123456");

    auto logs = db::query_system_logs(*state.db, {});
    ASSERT_TRUE(logs);
    bool ancient = false;
    bool started = false;
    for (const auto& e : *logs) {
        ancient = ancient || e.event_type == "ancient";
        if (e.event_type == "app_started") {
            started = true;
            // The version is written out in full, so this line changes along with the
            // application's version.
            EXPECT_EQ(e.details.value_or(""), R"({"version":"3.9.1"})");
        }
    }
    EXPECT_FALSE(ancient);
    EXPECT_TRUE(started);

    EXPECT_FALSE(fs::exists(data / "logs" / "korvessa_2020-01-01.log"));
    EXPECT_TRUE(fs::exists(data / "logs" / "korvessa_recent.log"));
    EXPECT_TRUE(fs::exists(data / "korvessa.db"));
}

TEST(Setup, ADatabaseThatCannotOpenTellsTheUserAndEndsWithExitCode1) {
    TempDir tmp;
    // The data folder is a file: nothing can be created inside it.
    const fs::path data = tmp.path / "not-a-folder";
    std::ofstream(data) << "x";

    FakeSetupPlatform platform(data);
    std::vector<std::string> trace;
    AppState state;
    EXPECT_EQ(setup_app(state, platform, tracing_hooks(trace)), 1);

    // A step is named before it runs, which is why the failing "database" is the last entry. The
    // log folder cannot be created either, yet the start goes on past "logging": only the database
    // failure is fatal here.
    EXPECT_EQ(trace, (std::vector<std::string>{"data_dir", "logging", "database"}));
    ASSERT_EQ(platform.fatal.size(), 1u);
    EXPECT_EQ(platform.fatal[0].first, "Korvessa cannot start");
    EXPECT_TRUE(platform.fatal[0].second.starts_with("Korvessa could not open its database and must close.\n\n"))
        << platform.fatal[0].second;
    // The 2 stands for the two line breaks after the fixed text; anything longer means that the
    // cause was added.
    EXPECT_GT(platform.fatal[0].second.size(), std::string(kFatalMessage).size() + 2) << "the error is missing";
    EXPECT_FALSE(state.db);
}

TEST(Setup, AnUnresolvableDataFolderIsFatalToo) {
    FakeSetupPlatform platform(Error("cannot find the home folder"));
    std::vector<std::string> trace;
    AppState state;
    EXPECT_EQ(setup_app(state, platform, tracing_hooks(trace)), 1);
    // Without a folder there is nowhere to log or to open a database, so the start ends at its
    // first step.
    EXPECT_EQ(trace, (std::vector<std::string>{"data_dir"}));
    ASSERT_EQ(platform.fatal.size(), 1u);
    EXPECT_EQ(platform.fatal[0].second, "Korvessa could not open its database and must close.\n\n"
                                        "Failed to get app data dir: cannot find the home folder");
}

// Looks at the entry itself and not at a link's target, and keeps only the rwx bits, so a setgid
// bit inherited from the parent folder does not disturb the comparison.
fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }

std::string read_logs(const fs::path& logs) {
    std::string all;
    for (const auto& f : fs::directory_iterator(logs)) {
        std::ifstream in(f.path());
        all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

// Keeps the usual umask for the test, so the modes do not depend on the shell.
struct Umask {
    // umask sets the new mask and returns the previous one, which the destructor puts back because
    // the mask belongs to the whole process. Under 022 new files come out as 0644 and folders as
    // 0755, so the narrower modes expected below must come from the application.
    mode_t old = ::umask(022);
    ~Umask() { ::umask(old); }
};

TEST(Setup, TheDataFolderTheDatabaseAndTheLogsAreThisUsersOnly) {
    Umask umask;
    const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
    {
        TempDir tmp;
        // The parent folder "fresh" does not exist either, so setup has to create the whole path.
        const fs::path data = tmp.path / "fresh" / "com.korvessa.desktop";
        FakeSetupPlatform platform(data);
        std::vector<std::string> trace;
        AppState state;
        ASSERT_EQ(setup_app(state, platform, tracing_hooks(trace)), 0);
        spdlog::default_logger()->flush();
        EXPECT_EQ(mode_of(data), fs::perms::owner_all);
        EXPECT_EQ(mode_of(data / "logs"), fs::perms::owner_all);
        // SQLite keeps the -wal and -shm files beside the database while a connection is open, and
        // state still holds one here. They contain database pages too, so they need the same mode.
        for (const char* f : {"korvessa.db", "korvessa.db-wal", "korvessa.db-shm"}) {
            ASSERT_TRUE(fs::exists(data / f)) << f;
            EXPECT_EQ(mode_of(data / f), owner_rw) << f;
        }
        for (const auto& f : fs::directory_iterator(data / "logs")) EXPECT_EQ(mode_of(f.path()), owner_rw) << f.path();
        // A new folder must be created with the right mode from the start, not opened wide and
        // corrected later, which would have been logged.
        EXPECT_EQ(read_logs(data / "logs").find("narrowed"), std::string::npos) << "nothing was too open";
        start_console_logging();
    }
    {
        // A folder left by an older version, open to everyone.
        TempDir tmp;
        const fs::path data = tmp.path / "com.korvessa.desktop";
        // The earlier run's connection is closed by now, so its -wal and -shm files may be gone;
        // hence the check for existence before their modes are changed.
        leave_earlier_run(data, util::SystemClock::instance());
        fs::create_directories(data / "logs");
        std::ofstream(data / "logs" / "korvessa_2024-01-01.log") << "old line\n";
        // These bits add up to 0755, the mode quoted in the log message expected below.
        for (const auto& p : {data, data / "logs"}) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read |
                                                                          fs::perms::group_exec | fs::perms::others_read |
                                                                          fs::perms::others_exec);
        // 0644, as in the database message expected below.
        const auto open_file = owner_rw | fs::perms::group_read | fs::perms::others_read;
        for (const char* f : {"korvessa.db", "korvessa.db-wal", "korvessa.db-shm"})
            if (fs::exists(data / f)) fs::permissions(data / f, open_file);
        fs::permissions(data / "logs" / "korvessa_2024-01-01.log", open_file);

        FakeSetupPlatform platform(data);
        std::vector<std::string> trace;
        AppState state;
        ASSERT_EQ(setup_app(state, platform, tracing_hooks(trace)), 0);
        spdlog::default_logger()->flush();
        EXPECT_EQ(mode_of(data), fs::perms::owner_all);
        EXPECT_EQ(mode_of(data / "logs"), fs::perms::owner_all);
        EXPECT_EQ(mode_of(data / "korvessa.db"), owner_rw);
        // Log files from earlier runs are narrowed as well, not just the one being written.
        EXPECT_EQ(mode_of(data / "logs" / "korvessa_2024-01-01.log"), owner_rw);
        const auto logs = read_logs(data / "logs");
        EXPECT_NE(logs.find("[Startup] The data folder " + data.string() +
                            " was open to other users (mode 0755); narrowed it to 0700"),
                  std::string::npos)
            << logs;
        EXPECT_NE(logs.find("[DB] " + (data / "korvessa.db").string() +
                            " was open to other users (mode 0644); narrowed it to 0600"),
                  std::string::npos)
            << logs;
        start_console_logging();
    }
}

TEST(Setup, AnUnavailableCredentialStoreDoesNotStopTheStart) {
    TempDir tmp;
    FakeSetupPlatform platform(tmp.path / "data");
    // Set before the start, so the credentials step meets the failure.
    platform.store->fail_with("Credential store unavailable: no Secret Service");
    std::vector<std::string> trace;
    AppState state;
    EXPECT_EQ(setup_app(state, platform, tracing_hooks(trace)), 0);
    // Reaching the last step shows that the failure ended neither the start nor the steps after
    // it.
    EXPECT_EQ(trace.back(), "app_started");
}

}  // namespace
}  // namespace korvessa::app
