#pragma once
// The settings commands of the front end: the settings record, the
// DataForSEO configuration, test and credentials, the spend summary, browser
// detection, the white-label logo and the database path.
#include "app/dispatcher.hpp"
#include "json/codec.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::commands {

// get_settings, update_settings, get_dataforseo_config, test_dataforseo,
// set_dataforseo_credentials, get_spend_summary, detect_chrome_path,
// pick_white_label_logo, get_database_path.
Result<void> register_settings_commands(app::Dispatcher& dispatcher);

struct DataForSeoConfig {
    bool enabled = false;
    std::string mode;
    std::optional<std::string> login;
    bool has_password = false;
    // Where the credentials are kept when no system credential store can be
    // reached (a sentence for the user); null otherwise.
    std::optional<std::string> credentials_notice;
};

struct DataForSeoTestResult {
    bool ok = false;
    std::string message;
    std::optional<double> balance;
};

inline constexpr std::uintmax_t kLogoMaxBytes = 1'048'576;

// The browser programs looked for, in order (Google Chrome, then Chromium).
const std::vector<std::filesystem::path>& chrome_candidates();

// The first candidate that exists as a file and that the scan's browser
// check accepts; nothing when none does.
std::optional<std::string> detect_chrome(const std::vector<std::filesystem::path>& candidates = chrome_candidates());

// A logo file as "data:{type};base64,{bytes}": PNG, JPEG, SVG or WebP by
// extension, at most 1 MiB.
Result<std::string> logo_data_url(const std::filesystem::path& file);
// The same for a file the page read itself (browser mode has no file
// dialog), named by its file name.
Result<std::string> logo_data_url(std::string_view file_name, std::string_view bytes);

}  // namespace korvessa::commands

namespace korvessa::json {
template <>
struct RecordInfo<commands::DataForSeoConfig> {
    using T = commands::DataForSeoConfig;
    static constexpr std::string_view name = "DataForSeoConfig";
    static constexpr auto fields = std::make_tuple(field("enabled", &T::enabled), field("mode", &T::mode),
                                                   field("login", &T::login), field("has_password", &T::has_password),
                                                   field("credentials_notice", &T::credentials_notice));
};
template <>
struct RecordInfo<commands::DataForSeoTestResult> {
    using T = commands::DataForSeoTestResult;
    static constexpr std::string_view name = "DataForSeoTestResult";
    static constexpr auto fields =
        std::make_tuple(field("ok", &T::ok), field("message", &T::message), field("balance", &T::balance));
};
}  // namespace korvessa::json
