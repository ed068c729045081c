/*
 * Answers the settings page: the settings record, DataForSEO credentials and account test, spend,
 * browser detection, logo and database path. Handlers that need the database or the credential
 * store check for it first and answer with an error or a failed test result when it is absent.
 * Credential access, the account test, the file dialog and the reading of a picked logo go through
 * run_blocking, in jobs that hold their own copies of what they use. Both ways of supplying a logo
 * end in the same kind of data URL, with the same type and size rules.
 */
#include "commands/settings.hpp"

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "app/secrets.hpp"
#include "app/settings_service.hpp"
#include "db/system_log.hpp"
#include "db/usage.hpp"
#include "scanner/browser/browser_path.hpp"
#include "scanner/dataforseo/account.hpp"
#include "util/base64.hpp"
#include "util/file_write.hpp"
#include "util/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace korvessa::commands {

namespace asio = boost::asio;
using app::AppState;
using models::AppSettings;

namespace {

Error no_database() { return Error("the database is not open"); }
Error no_credential_store() { return Error("Credential store unavailable: not configured"); }

asio::awaitable<Result<AppSettings>> get_settings(AppState& s) {
    if (!s.db) co_return no_database();
    co_return app::fetch_settings(*s.db);
}

asio::awaitable<Result<AppSettings>> update_settings(AppState& s, AppSettings settings) {
    if (!s.db) co_return no_database();
    co_return app::apply_settings_update(*s.db, settings);
}

// Combines two sources: the enabled flag and mode from the settings row, the login and password
// state from the credential store. The password itself is not part of the answer, only whether a
// complete pair could be loaded.
asio::awaitable<Result<DataForSeoConfig>> get_dataforseo_config(AppState& s) {
    if (!s.db) co_return no_database();
    auto settings = app::fetch_settings(*s.db);
    if (!settings) co_return settings.error();
    if (!s.credentials) co_return no_credential_store();
    // The job captures this copy of the pointer rather than the application state, so the store
    // stays reachable for as long as the job runs.
    auto store = s.credentials;
    auto job = [store]() -> Result<DataForSeoConfig> {
        // The login is read on its own as well as with the pair, so it can still be shown when no
        // pair is found; has_password is false then.
        auto login = store->get(platform::kDataForSeoLoginKey);
        if (!login) return login.error();
        auto pair = platform::load_dataforseo_credentials(*store);
        if (!pair) return pair.error();
        if (*pair) app::register_secret((*pair)->password);
        // The first two fields are placeholders; enabled and mode are filled in from the settings
        // after the job returns.
        return DataForSeoConfig{false, {}, *login, pair->has_value(), store->fallback_notice()};
    };
    auto read = co_await app::run_blocking(s.blocking, std::move(job));
    if (!read) co_return read.error();
    read->enabled = settings->dataforseo_enabled;
    read->mode = settings->dataforseo_mode;
    co_return *read;
}

// Reports failures as a normal result with ok set to false and a message to show, so missing
// credentials or a refused account do not surface as command errors. Only a failure of
// run_blocking itself could still come back as one.
asio::awaitable<Result<DataForSeoTestResult>> test_dataforseo(AppState& s) {
    if (!s.credentials || !s.http_client)
        co_return DataForSeoTestResult{false, "Failed to read DataForSEO credentials: " + no_credential_store().message,
                                       std::nullopt};
    auto store = s.credentials;
    auto http = s.http_client;
    auto job = [store, http]() -> Result<DataForSeoTestResult> {
        auto creds = platform::load_dataforseo_credentials(*store);
        if (!creds)
            return DataForSeoTestResult{false, "Failed to read DataForSEO credentials: " + creds.error().message,
                                        std::nullopt};
        if (!*creds) return DataForSeoTestResult{false, "Credentials not configured", std::nullopt};
        // Registered before the account check, so the password is already known as a secret when
        // the request and its diagnostics start.
        app::register_secret((*creds)->password);
        scanner::dataforseo::Environment env{*http, scanner::dataforseo::api_config_from_environment(),
                                             scanner::dataforseo::SteadyRunClock::instance(), {},
                                             scanner::dataforseo::stderr_diagnostics()};
        auto balance = scanner::dataforseo::check_dataforseo_account(env, **creds);
        if (!balance) return DataForSeoTestResult{false, balance.error().message, std::nullopt};
        // The message rounds to two decimals while the balance field keeps the full value: 12.5
        // reads "$12.50" and is returned as 12.5.
        return DataForSeoTestResult{true, fmt::format("Connected. Account balance: ${:.2f}", *balance), *balance};
    };
    co_return co_await app::run_blocking(s.blocking, std::move(job));
}

// Two empty fields mean "clear the stored credentials"; two filled ones replace them. Both are
// trimmed first, so a field of blanks counts as empty.
asio::awaitable<Result<void>> set_dataforseo_credentials(AppState& s, std::string login, std::string password) {
    login = util::trim_unicode(login);
    password = util::trim_unicode(password);
    // True when exactly one of the two is empty: a login without a password is refused, and so is
    // a password without a login. Past this line, testing the login alone is enough to tell
    // clearing from saving.
    if (login.empty() != password.empty()) co_return Error("Both DataForSEO login and password are required");
    if (!s.credentials) co_return no_credential_store();
    if (!password.empty()) app::register_secret(password);
    auto store = s.credentials;
    const bool clear = login.empty();
    auto job = [store, clear, login, password]() -> Result<void> {
        if (clear) return platform::delete_dataforseo_credentials(*store);
        return platform::store_dataforseo_credentials(*store, {login, password});
    };
    auto stored = co_await app::run_blocking(s.blocking, std::move(job));
    if (!stored) co_return stored.error();
    // The log entry is written only after the store has accepted the change. The database is
    // optional here: without it the credentials are still saved or cleared, just not logged. The
    // entry holds neither login nor password.
    if (s.db) {
        if (clear)
            db::write_system_log(*s.db, models::LogCategory::system, models::LogSeverity::info,
                                 "dataforseo_credentials_cleared", "DataForSEO credentials cleared");
        else
            db::write_system_log(*s.db, models::LogCategory::system, models::LogSeverity::info,
                                 "dataforseo_credentials_set", "DataForSEO credentials saved");
    }
    co_return Result<void>{};
}

asio::awaitable<Result<db::SpendSummary>> get_spend_summary(AppState& s) {
    if (!s.db) co_return no_database();
    co_return db::load_spend_summary(*s.db);
}

asio::awaitable<Result<std::optional<std::string>>> detect_chrome_path(AppState&) {
    co_return detect_chrome();
}

// Works in two ways: with both name and data the page has already read the file and no dialog
// opens; if either is missing, the user is asked through the system dialog and the file is read
// from disk.
asio::awaitable<Result<std::optional<std::string>>> pick_white_label_logo(AppState& s,
                                                                          std::optional<std::string> name,
                                                                          std::optional<std::string> data_base64) {
    if (name && data_base64) {
        auto bytes = util::decode_base64_strict(*data_base64);
        if (!bytes) co_return Error("Failed to read logo file: the file could not be decoded");
        auto url = logo_data_url(*name, *bytes);
        if (!url) co_return url.error();
        co_return std::optional<std::string>(std::move(*url));
    }
    const std::vector<platform::FileFilter> filters = {{"Logo images", {"png", "jpg", "jpeg", "svg", "webp"}}};
    auto dialogs = s.shell.dialogs;
    if (!dialogs) co_return Error(std::string(platform::kNoDialogHere));
    auto ask = [dialogs, filters] { return dialogs->open_file("Choose a logo", filters); };
    auto chosen = co_await app::run_blocking(s.blocking, std::move(ask));
    if (!chosen) co_return chosen.error();
    // An empty choice means the dialog was closed without a file. That is a success with no value,
    // which the page can tell apart from an error.
    if (!*chosen) co_return std::optional<std::string>{};
    auto path = **chosen;
    // The dialog filter is only a help to the user; logo_data_url checks the extension and size
    // again for whatever path comes back.
    auto read = [path] { return logo_data_url(path); };
    auto url = co_await app::run_blocking(s.blocking, std::move(read));
    if (!url) co_return url.error();
    co_return std::optional<std::string>(std::move(*url));
}

// Asks for the path without using the open database, so it can answer even when the database is
// not open.
asio::awaitable<Result<std::string>> get_database_path(AppState&) {
    auto path = db::database_file_path();
    if (!path) co_return path.error();
    co_return Result<std::string>(boost::system::in_place_value, path->string());
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid and can serve as detect_chrome's default argument.
const std::vector<std::filesystem::path>& chrome_candidates() {
    static const std::vector<std::filesystem::path> paths = {
        "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome", "/opt/google/chrome/chrome",
        "/usr/bin/chromium",             "/usr/bin/chromium-browser", "/snap/bin/chromium",
    };
    return paths;
}

std::optional<std::string> detect_chrome(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& p : candidates) {
        std::error_code ec;
        // The error_code form does not throw: a path that is missing or cannot be examined is
        // skipped and the search goes on. Symbolic links are followed, so a link to a regular file
        // counts.
        if (!std::filesystem::is_regular_file(p, ec)) continue;
        if (!scanner::browser::find_browser_executable(p)) continue;
        return p.string();
    }
    return std::nullopt;
}

namespace {

// The image type of a logo file by its extension, or the refusal.
Result<std::string> logo_type(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    // The cast to unsigned char matters because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes. Lowering the case lets "Logo.PNG" match ".png".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const char* type = ext == ".png"                      ? "image/png"
                       : ext == ".jpg" || ext == ".jpeg" ? "image/jpeg"
                       : ext == ".svg"                    ? "image/svg+xml"
                       : ext == ".webp"                   ? "image/webp"
                                                          : nullptr;
    // Names without an extension end here too, including a bare ".png", which the path library
    // treats as a file name with no extension.
    if (!type) return Error("Logo must be a PNG, JPG, JPEG, SVG, or WebP image");
    // An Error can be built from a string as well, so in_place_value names the success side
    // explicitly.
    return Result<std::string>(boost::system::in_place_value, type);
}

}  // namespace

Result<std::string> logo_data_url(std::string_view file_name, std::string_view bytes) {
    // Only the name's extension counts; the name is no path to anything.
    auto type = logo_type(std::filesystem::path(std::string(file_name)).filename());
    if (!type) return type.error();
    // The limit applies to the decoded bytes, and exactly 1,048,576 is still accepted. Base64 adds
    // about a third, so the finished URL can reach roughly 1.4 million characters.
    if (bytes.size() > kLogoMaxBytes) return Error("Logo is too large. Maximum size is 1 MB.");
    return Result<std::string>(boost::system::in_place_value,
                               "data:" + *type + ";base64," + util::encode_base64(bytes));
}

Result<std::string> logo_data_url(const std::filesystem::path& file) {
    // The type comes from the name as picked, before the file is opened: an unsupported extension
    // costs no read, and for a link it is the link's own extension that counts, not its target's.
    auto typed = logo_type(file);
    if (!typed) return typed.error();
    const std::string type = *typed;

    // The picked file may be a link (the user's choice), but never a FIFO or
    // a device that would stall the read.
    auto opened = util::RegularFile::open(file, util::RegularFile::Links::follow);
    if (!opened) return Error("Failed to read logo file: " + opened.error().message);
    // Refuses a file already known to be too large before any of it is read; the check after the
    // read covers one that changed in between.
    if (opened->size() > kLogoMaxBytes) return Error("Logo is too large. Maximum size is 1 MB.");
    // Reads at most one byte past the limit, so a file that grew meanwhile is still refused.
    auto bytes = opened->read(kLogoMaxBytes);
    if (!bytes) return Error("Failed to read logo file: " + bytes.error().message);
    if (bytes->size() > kLogoMaxBytes) return Error("Logo is too large. Maximum size is 1 MB.");
    return Result<std::string>(boost::system::in_place_value,
                               "data:" + type + ";base64," + util::encode_base64(*bytes));
}

// The names in keys stand in the same order as the handler's parameters after the state, so the
// two have to be changed together. The commands take effect through add_area, whose result is
// passed back to the caller.
Result<void> register_settings_commands(app::Dispatcher& dispatcher) {
    app::CommandArea area("settings");
    area.async("get_settings", get_settings)
        .async("update_settings", app::keys("settings"), update_settings)
        .async("get_dataforseo_config", get_dataforseo_config)
        .async("test_dataforseo", test_dataforseo)
        .async("set_dataforseo_credentials", app::keys("login", "password"), set_dataforseo_credentials)
        .async("get_spend_summary", get_spend_summary)
        .async("detect_chrome_path", detect_chrome_path)
        .async("pick_white_label_logo", app::keys("name", "dataBase64"), pick_white_label_logo)
        .async("get_database_path", get_database_path);
    return dispatcher.add_area(area);
}

}  // namespace korvessa::commands
