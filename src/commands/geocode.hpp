#pragma once
// Geocoding: an address to coordinates through a Nominatim-style service,
// the postal address line of a reverse lookup, and the import of a business
// from a pasted Google Maps link (link resolution in util/link_resolver).
//
// The service's base address lives here, once. KORVESSA_GEOCODING_BASE_URL
// overrides it (any https address, or plain http to a loopback host) so
// tests can point it at a fake.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "models/analytics.hpp"
#include "util/http_client.hpp"
#include "util/link_resolver.hpp"

namespace korvessa::commands {

inline constexpr std::string_view kDefaultGeocodingBaseUrl = "https://nominatim.openstreetmap.org";
inline constexpr std::string_view kGeocodingBaseUrlEnv = "KORVESSA_GEOCODING_BASE_URL";
inline constexpr std::string_view kGeocodingUserAgent = "Korvessa/0.1.0 (Desktop Application)";

// A search answer (one result) or a reverse answer is a few kilobytes of a
// few dozen values: these bounds keep a hostile answer to a few MiB.
inline constexpr std::size_t kGeocodingAnswerMaxBytes = 512 * 1024;
inline constexpr std::size_t kGeocodingAnswerMaxValues = 5'000;

struct GeocodingConfig {
    std::string base_url{kDefaultGeocodingBaseUrl};  // no trailing slash
    // The shared client refuses requests without a time limit.
    std::chrono::milliseconds search_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds reverse_timeout{std::chrono::seconds(10)};
};

// An override of the base address: https, or http to 127.0.0.0/8, ::1 or
// localhost; no credentials, query or fragment. Trailing slashes removed.
Result<std::string> check_geocoding_base_url(std::string_view url);

// The defaults, with the base address from KORVESSA_GEOCODING_BASE_URL when
// it is set and acceptable (otherwise a warning line and the default).
GeocodingConfig geocoding_config_from_environment();

using GeocodeResult = models::GeocodeResult;

struct ImportedListing {
    std::optional<std::string> business_name;
    double latitude = 0.0;
    double longitude = 0.0;
    std::optional<std::string> address;
};

// Adds the User-Agent header; a value with a control character (other than
// tab) is refused with "builder error".
Result<void> set_user_agent_header(util::HttpRequest& request, std::string_view value);

// "429 Too Many Requests"; "<unknown status code>" for a code without a phrase.
std::string status_text(int status);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode_component(std::string_view text);

// Plain decimal, shortest round trip, never an exponent: 40, -74.006, -0.
std::string plain_decimal(double v);

// The address line of a reverse-lookup answer, or the trimmed display name
// when fewer than two parts are known, or nothing.
std::optional<std::string> reverse_geocode_address(const json::Value& answer);

// One search request; the error texts are the user's. Redirects are
// followed only on the service's own origin (at most 3); one that leads
// elsewhere fails the request ("Failed to send geocoding request: redirect
// to another origin refused"). An answer over its bounds is refused with
// "Failed to parse geocoding response: " and the bound ("response body
// exceeds 512 KiB", "more than 5000 JSON values").
boost::asio::awaitable<Result<GeocodeResult>> geocode_address_inner(std::string address,
                                                                    util::HttpClient& http,
                                                                    GeocodingConfig config);

// Never fails: any failure gives no address.
boost::asio::awaitable<std::optional<std::string>> reverse_lookup_address(util::HttpClient& http,
                                                                          double latitude, double longitude,
                                                                          GeocodingConfig config);

// The link is resolved on `blocking` (lookups and requests block there).
boost::asio::awaitable<Result<ImportedListing>> import_maps_listing_inner(
    std::string url, util::HttpClient& http, GeocodingConfig config, util::LinkResolverServices links,
    boost::asio::any_io_executor blocking);

// geocode_address, import_maps_listing.
Result<void> register_geocode_commands(app::Dispatcher& dispatcher);

}  // namespace korvessa::commands

namespace korvessa::json {
template <>
struct RecordInfo<commands::ImportedListing> {
    using T = commands::ImportedListing;
    static constexpr std::string_view name = "ImportedListing";
    static constexpr auto fields =
        std::make_tuple(field("business_name", &T::business_name), field("latitude", &T::latitude),
                        field("longitude", &T::longitude), field("address", &T::address));
};
}  // namespace korvessa::json
