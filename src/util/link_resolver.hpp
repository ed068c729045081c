#pragma once
// Google Maps links pasted by users: which links are accepted, how the pin's
// coordinates and the place name are read from a link's text, and the
// resolution of short links by following their redirects one hop at a time.
// Every hop is tested before it is requested (https only, no port, no
// credentials, a Maps host), its host is looked up once, every answer must
// be public, and the request is pinned to those checked addresses.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/net_guard.hpp"
#include "util/pinned_http.hpp"
#include "util/url.hpp"

namespace korvessa::util {

struct MapsLinkLocation {
    std::optional<std::string> place_name;
    double latitude = 0.0;   // -90..90
    double longitude = 0.0;  // -180..180
    friend bool operator==(const MapsLinkLocation&, const MapsLinkLocation&) = default;
};

// The desktop Chrome agent sent with every hop.
inline constexpr std::string_view kMapsLinkUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 "
    "Safari/537.36";

inline constexpr int kMaxLinkRequests = 5;
inline constexpr int kConsentDepth = 3;

// Refusal texts of a hop.
inline constexpr std::string_view kNotHttps = "the Maps link does not use https; not following it";
inline constexpr std::string_view kExplicitPort = "the Maps link carried an explicit port; not following it";
inline constexpr std::string_view kCredentials =
    "the Maps link carried embedded credentials; not following it";
inline constexpr std::string_view kForeignHost = "the link redirected to a non-Google host (not followed)";
inline constexpr std::string_view kNotPublic =
    "the Maps link host did not resolve to a public address; not following it";
inline constexpr std::string_view kNoCoordinates =
    "could not read coordinates from the Maps link; open it in a browser and pass the address instead";

// The short-link hosts, the main host with "www", "maps" and "consent", and
// the Maps name under "maps", "www" or bare with a two-letter country domain
// (or "com"/"co" plus one). ASCII case-insensitive; a trailing dot refuses.
bool is_google_maps_host(std::string_view host);

// An https Maps link with no port, no credentials and a Maps host whose text
// holds the short-link domain or "/maps".
bool is_maps_link(std::string_view text);

// Nothing when the URL may be requested, else one of the four hop refusals.
std::optional<std::string> check_maps_redirect(const Url& url);

// Coordinates (and the place name) read from the text alone: a consent
// page's "continue" link (up to `depth` levels), pin data "!3d..!4d..", the
// map centre "/@lat,lng", then an "ll" or "q" query pair.
std::optional<MapsLinkLocation> parse_maps_coordinates(std::string_view text, int depth = kConsentDepth);

// A whole text that is a decimal floating-point number (optional sign,
// digits with an optional point, optional exponent; no blanks), or inf,
// infinity or nan in any case.
std::optional<double> read_decimal_number(std::string_view text);

// "+" as space, %XX decoded; empty when the result is not UTF-8.
std::string decode_place_name(std::string_view segment);

struct LinkResolverServices {
    std::shared_ptr<HostResolver> resolver;
    std::shared_ptr<PinnedTransport> transport;
    std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
    std::chrono::milliseconds lookup_timeout{std::chrono::seconds(5)};
};

// The production services: the system resolver and libcurl.
LinkResolverServices default_link_resolver_services();

// Blocking: at most 5 requests, each with its own time limit and lookup.
Result<MapsLinkLocation> resolve_maps_link(std::string_view link, const LinkResolverServices& services);

}  // namespace korvessa::util
