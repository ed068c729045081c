/*
 * Runs start-up as one straight sequence over a shared AppState, in which steps fill fields that
 * later steps read, so their order matters. The data folder comes first because the logs, the
 * database and the fallback credentials file live under it, and the database comes before the
 * helpers that dereference state.db. A data folder that cannot be found or a database that will
 * not open ends the run with 1; a failure reported by a later step does not stop it. The platform
 * object supplies the system-dependent parts, and the hooks plug in the subsystems that start
 * late.
 */
#include "app/setup.hpp"

#include "app/logging.hpp"
#include "app/secrets.hpp"
#include "app/version.hpp"
#include "platform/credentials_fallback.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "util/paths.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvessa::app {

Result<std::filesystem::path> SystemSetupPlatform::app_data_dir() { return util::app_data_dir(); }

// A string_view need not end in a zero byte, so both texts are printed with an explicit length;
// printf takes that length as an int, hence the casts.
void SystemSetupPlatform::show_fatal_error(std::string_view title, std::string_view message) {
    std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(message.size()),
                 message.data());
}

// The callback captures nothing, so the store may keep it beyond this call; its flag picks the log
// level of the store's own messages.
std::shared_ptr<platform::CredentialStore> SystemSetupPlatform::credential_store(const std::filesystem::path& data_dir) {
    return std::make_shared<platform::FallbackCredentialStore>(
        platform::make_secret_service_store(), data_dir / platform::kCredentialsFileName,
        [](std::string_view line, bool warning) { warning ? log_warn(line) : log_info(line); });
}

std::shared_ptr<util::HttpClient> SystemSetupPlatform::make_http_client() { return util::make_curl_http_client(); }

namespace {

// Calling an empty std::function throws, so a caller that gave no on_step is passed over here.
void step(const SetupHooks& hooks, std::string_view name) {
    if (hooks.on_step) hooks.on_step(name);
}

// The log gets the bare error, while the user sees the fixed message, a blank line and then the
// error. Ending the program is left to the caller, which returns 1 right after.
void fatal(SetupPlatform& platform, const std::string& error) {
    log_error("[Startup] Failed to open database: " + error);
    platform.show_fatal_error(kFatalTitle, std::string(kFatalMessage) + "\n\n" + error);
}

// Needs state.db and must run before the scan engine starts: run later, it could also mark scans
// that this run has just begun. A failure is only logged, and a count of zero logs nothing.
void recover_interrupted_work(AppState& state, const SetupHooks& hooks, const util::Clock& clock) {
    if (auto n = db::fail_interrupted_scans(*state.db, clock); !n)
        log_warn("[Startup] Failed to mark interrupted scans failed: " + n.error().message);
    else if (*n > 0)
        log_info("[Startup] Marked " + std::to_string(*n) + " interrupted scans failed");
    if (!hooks.fail_interrupted_reports) return;
    if (auto n = hooks.fail_interrupted_reports(*state.db); !n)
        log_warn("[Startup] Failed to mark interrupted reports failed: " + n.error().message);
    else if (*n > 0)
        log_info("[Startup] Marked " + std::to_string(*n) + " interrupted reports failed");
}

// Runs in a fixed order: drop retired entries, move the legacy credentials, then register the
// password that the store holds by now. A failed step is logged and the next one still runs.
void move_credentials(AppState& state) {
    if (!state.credentials) return;
    if (auto r = platform::delete_credential_entries(*state.credentials, kRetiredCredentialKeys); !r)
        log_warn("[Credentials] Failed to delete retired entries: " + r.error().message);
    // Three outcomes: an error, true when something was moved, and false when there was nothing to
    // report, which stays silent.
    auto moved = platform::migrate_legacy_dataforseo_credentials(*state.db, *state.credentials);
    if (!moved)
        log_warn("[Credentials] Legacy DataForSEO credential migration failed: " + moved.error().message);
    else if (*moved)
        log_info("[Credentials] Moved the DataForSEO credentials into the credential store");
    // Known to the scrubber from now on, so no log line or error text can carry it.
    if (auto creds = platform::load_dataforseo_credentials(*state.credentials); creds && *creds)
        register_secret((*creds)->password);
}

// The first test covers a failed read and the second a token that was never set, hence the double
// dereference. In both cases nothing is registered and start-up goes on.
void register_mcp_token(AppState& state) {
    if (auto token = db::get_mcp_token(*state.db); token && *token) register_secret(**token);
}

// Both prunings measure age from the given clock, so a test clock moves the two cutoffs together.
void prune_old_logs(AppState& state, const util::Clock& clock) {
    const auto now = clock.now();
    const auto cutoff = util::format_rfc3339(now - kLogRetention);
    if (auto n = db::prune_system_logs(*state.db, cutoff); n && *n > 0)
        log_info("[Log] Pruned " + std::to_string(*n) + " old DB log entries");
    // File times may count from another epoch than the system clock, so `now` is carried over as
    // an offset. With the real clock the offset is about zero; a clock set one hour ahead gives
    // the file clock's present plus one hour.
    const auto file_now = std::filesystem::file_time_type::clock::now() +
                          std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
                              now - std::chrono::system_clock::now());
    if (auto n = prune_log_files(state.data_dir / "logs", file_now); n > 0)
        log_info("[Log] Pruned " + std::to_string(n) + " old log files");
}

// The data folder holds the database (with the MCP token), the credentials
// file of a machine without a Secret Service and the logs: this user's only.
// Returns the log lines of what had to be narrowed (logging is not up yet).
std::vector<std::string> make_data_folder_private(const std::filesystem::path& dir) {
    std::vector<std::string> notes;
    std::error_code ec;
    // Only the parents are made here. The data folder itself is left to mkdir, so it has mode 0700
    // from its first moment instead of being narrowed afterwards.
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return notes;  // the database step reports it
    // symlink_status does not follow links, so a data folder that is itself a symbolic link is
    // left with the mode it has.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) return notes;
    if (auto note = make_private(dir, 0700)) notes.push_back("[Startup] The data folder " + *note);
    return notes;
}

// SQLite gives the -wal, -shm and -journal files the main file's mode, so a
// database file created 0600 before SQLite opens it keeps them all private.
std::vector<std::string> make_database_private(const std::filesystem::path& dir) {
    std::vector<std::string> notes;
    const auto file = dir / db::kDatabaseFileName;
    // O_EXCL makes this succeed only when the file does not exist yet. For an existing database
    // the open fails, which is expected, and the loop below takes care of its mode.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only the creation matters. SQLite treats the empty file left behind as a new database.
    if (fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (auto note = make_private(dir / (std::string(db::kDatabaseFileName) + suffix), 0600))
            notes.push_back("[DB] " + *note);
    }
    return notes;
}

}  // namespace

// Each step is announced before its work starts, so the last name given to on_step tells where
// start-up stopped.
int setup_app(AppState& state, SetupPlatform& platform, const SetupHooks& hooks, const util::Clock& clock) {
    step(hooks, "data_dir");
    auto dir = platform.app_data_dir();
    if (!dir) {
        fatal(platform, "Failed to get app data dir: " + dir.error().message);
        return 1;
    }
    state.data_dir = *dir;
    auto narrowed = make_data_folder_private(state.data_dir);

    step(hooks, "logging");
    // File logging is optional: without it the start goes on.
    if (auto r = start_file_logging(state.data_dir / "logs"); !r)
        log_warn("[Startup] File logging unavailable: " + r.error().message);
    log_info("[Startup] Korvessa " + std::string(kAppVersion) + " starting; data folder " + state.data_dir.string());
    for (const auto& note : narrowed) log_warn(note);

    step(hooks, "database");
    // Must come before Database::open, which would otherwise create the file with a mode of
    // SQLite's choosing.
    for (const auto& note : make_database_private(state.data_dir)) log_warn(note);
    auto db = db::Database::open(state.data_dir);
    if (!db) {
        fatal(platform, db.error().message);
        return 1;
    }
    // From here on state.db is set, and the steps below dereference it without a check.
    state.db = *db;
    // Whoever writes a project (this window, another tab, an agent, a scan's
    // end), every open project list hears of it.
    state.db->on_projects_written(
        [bus = state.events] { (void)bus->emit_text(events::kProjectsChanged, "null"); });

    // Done as soon as the database is open, so the token is registered before the later steps
    // write their log lines.
    register_mcp_token(state);

    step(hooks, "recover");
    recover_interrupted_work(state, hooks, clock);

    step(hooks, "credentials");
    // Set before the hooks below, which receive the whole state and may look for the store in it.
    state.credentials = platform.credential_store(state.data_dir);
    move_credentials(state);

    step(hooks, "http_client");
    state.http_client = platform.make_http_client();

    step(hooks, "scan_engine");
    if (hooks.start_scan_engine) {
        // A failed engine does not stop start-up: state.engine is left as it was, and the
        // scheduler and MCP hooks still run with that state.
        auto engine = hooks.start_scan_engine(state);
        if (!engine)
            log_error("[ScanEngine] Failed to start the scan engine: " + engine.error().message);
        else
            state.engine = *engine;
    }

    // This step has no work of its own; it tells the listener that the shared fields have been
    // filled before the scheduler and the MCP server get them.
    step(hooks, "app_state");

    step(hooks, "scheduler");
    if (hooks.start_scheduler) hooks.start_scheduler(state);

    step(hooks, "mcp");
    if (hooks.start_mcp_server) hooks.start_mcp_server(state);

    step(hooks, "prune_logs");
    prune_old_logs(state, clock);

    step(hooks, "app_started");
    json::Value details = {{"version", std::string(kAppVersion)}};
    // The result is not looked at, so a failed write of this row does not turn a finished start
    // into an error.
    db::write_system_log(*state.db, models::LogCategory::system, models::LogSeverity::info, "app_started",
                         "Korvessa " + std::string(kAppVersion) + " started", json::dump(details), clock);
    log_info("[Startup] Ready");
    return 0;
}

}  // namespace korvessa::app
