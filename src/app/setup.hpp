#pragma once
// The set-up step, run once before any host shows the front end. In order:
// the data folder; file logging into its "logs" folder; the database (a
// failure tells the user "Korvessa cannot start" and ends the program with
// exit code 1); interrupted scans and reports marked failed; retired
// credential entries deleted and legacy DataForSEO credentials moved into
// the credential store; the shared HTTP client; the scan engine and its
// worker (which starts the sweep of stale browser profiles); AppState ready; the
// scheduler; the MCP server; system-log rows and log files older than 90
// days pruned; the system-log entry "app_started".
#include "app/app_state.hpp"
#include "util/time.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace korvessa::app {

inline constexpr std::string_view kFatalTitle = "Korvessa cannot start";
inline constexpr std::string_view kFatalMessage = "Korvessa could not open its database and must close.";

// Credential entries written by older versions that nothing reads any more.
inline constexpr std::string_view kRetiredCredentialKeys[] = {"legacy_api_key", "legacy_api_secret"};

// What set-up needs of the system (a fake in tests).
class SetupPlatform {
public:
    virtual ~SetupPlatform() = default;
    virtual Result<std::filesystem::path> app_data_dir() = 0;
    // Tells the user why the program cannot start (a message box on a
    // desktop; standard error without a display).
    virtual void show_fatal_error(std::string_view title, std::string_view message) = 0;
    // The credential store; `data_dir` is the private folder for its file
    // where no Secret Service can be reached.
    virtual std::shared_ptr<platform::CredentialStore> credential_store(const std::filesystem::path& data_dir) = 0;
    virtual std::shared_ptr<util::HttpClient> make_http_client() = 0;
};

// XDG data folder, standard error, the Secret Service (else a file in the
// data folder), libcurl.
class SystemSetupPlatform final : public SetupPlatform {
public:
    Result<std::filesystem::path> app_data_dir() override;
    void show_fatal_error(std::string_view title, std::string_view message) override;
    std::shared_ptr<platform::CredentialStore> credential_store(const std::filesystem::path& data_dir) override;
    std::shared_ptr<util::HttpClient> make_http_client() override;
};

// Where the subsystems that start after the database plug in. Each is
// optional: an empty one is skipped (tests leave out what they do not need).
struct SetupHooks {
    std::function<Result<std::int64_t>(db::Database&)> fail_interrupted_reports;
    // Starts the engine and its queue worker on the runtime.
    std::function<Result<std::shared_ptr<scanner::engine::ScanEngine>>(AppState&)> start_scan_engine;
    std::function<void(AppState&)> start_scheduler;
    std::function<void(AppState&)> start_mcp_server;
    // Told each step's name as it starts ("data_dir", "logging", "database",
    // "recover", "credentials", "http_client", "scan_engine",
    // "app_state", "scheduler", "mcp", "prune_logs", "app_started").
    std::function<void(std::string_view step)> on_step;
};

// Fills `state` (whose shell, events and executors the caller has set) and
// starts the background work. Returns 0, or 1 once the user has been told
// that the program cannot start.
int setup_app(AppState& state, SetupPlatform& platform, const SetupHooks& hooks,
              const util::Clock& clock = util::SystemClock::instance());

}  // namespace korvessa::app
