#pragma once
// Where DataForSEO requests go: the API's base address and the search-engine
// domain sent in Maps tasks. Held in this one place; neither the front end
// nor agents can change them. For tests the base address can point at a
// loopback fake through KORVESSA_DATAFORSEO_BASE_URL.
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace korvessa::scanner::dataforseo {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.dataforseo.com";
inline constexpr std::string_view kDefaultSeDomain = "google.com";
inline constexpr std::string_view kBaseUrlEnv = "KORVESSA_DATAFORSEO_BASE_URL";

inline constexpr std::string_view kUserDataPath = "/v3/appendix/user_data";
inline constexpr std::string_view kLivePath = "/v3/serp/google/maps/live/advanced";
inline constexpr std::string_view kTaskPostPath = "/v3/serp/google/maps/task_post";
inline constexpr std::string_view kTasksReadyPath = "/v3/serp/google/maps/tasks_ready";
inline constexpr std::string_view kTaskGetPath = "/v3/serp/google/maps/task_get/advanced";

struct ApiConfig {
    std::string base_url{kDefaultBaseUrl};    // scheme and host (and port), no trailing slash
    std::string se_domain{kDefaultSeDomain};  // "se_domain" of every Maps task
};

// Checks an override of the base address: any https:// address, or http://
// to a loopback host only (127.0.0.0/8, ::1, localhost), since credentials
// travel with every request. Returns it without trailing slashes.
Result<std::string> check_base_url(std::string_view url);

// The defaults, with the base address from KORVESSA_DATAFORSEO_BASE_URL when
// that is set and acceptable (otherwise a warning line and the default).
ApiConfig api_config_from_environment();

// base_url + path.
std::string endpoint_url(const ApiConfig& config, std::string_view path);

// The task_get address of one task: the endpoint, "/", the percent-encoded id.
std::string task_get_url(const ApiConfig& config, std::string_view task_id);

// Percent-encodes every byte but A-Z a-z 0-9 - _ ~ so the text stays one
// path segment: "/", "?", "#" and even the dots of ".." are encoded, and no
// client or proxy can fold it into a different path.
std::string percent_encode_segment(std::string_view text);

}  // namespace korvessa::scanner::dataforseo
