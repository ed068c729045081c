/*
 * Turns a typed address into coordinates and a Maps link into a named place with coordinates and,
 * where possible, an address, using a geocoding service over HTTP. Both commands read the
 * service's base address from the environment on each call, build their request in one shared
 * helper, await the transfer and parse the answer under fixed limits. The forward lookup gives the
 * caller a text for each way it can fail, while the reverse lookup answers nothing, so an import
 * still succeeds without an address. Address text from the service goes through clean_outside_text
 * before it is returned. No mutable state is kept between calls.
 */
#include "commands/geocode.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "json/node.hpp"
#include "util/net_guard.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace korvessa::commands {

namespace asio = boost::asio;

namespace {

// One entry of a search answer. The coordinates stay text here and are converted in
// geocode_address_inner, so a malformed number gets its own latitude or longitude error instead of
// a general decoding failure.
struct NominatimResult {
    std::string lat;
    std::string lon;
    std::string display_name;
};

}  // namespace
}  // namespace korvessa::commands

namespace korvessa::json {
// The specialization has to sit in korvessa::json and come before from_text is used with
// NominatimResult, which is why the commands namespace is closed and reopened around it.
template <>
struct RecordInfo<commands::NominatimResult> {
    using T = commands::NominatimResult;
    static constexpr std::string_view name = "NominatimResult";
    static constexpr auto fields = std::make_tuple(field("lat", &T::lat), field("lon", &T::lon),
                                                   field("display_name", &T::display_name));
};
}  // namespace korvessa::json

namespace korvessa::commands {

namespace {

// Awaits one transfer of the shared client; resumes on the awaiting executor.
asio::awaitable<util::HttpResult> send(util::HttpClient& client, util::HttpRequest request) {
    // Wraps the client's callback interface as an awaitable. The request is handed over as an
    // argument and moved along, but the client is captured by reference and must outlive the
    // transfer.
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(util::HttpResult)>(
        [&client](auto handler, util::HttpRequest req) {
            // Taken before the handler is moved on the next statement; afterwards the handler is
            // moved-from and could no longer be asked for its executor.
            auto resume = asio::get_associated_executor(handler);
            // std::function needs a copyable callback.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            client.start(std::move(req), [shared, resume](util::HttpResult r) {
                // Whichever thread the client calls back on, the coroutine continues on its own
                // executor. The handler is moved out of the shared pointer, so this callback can
                // complete the wait only once.
                asio::post(resume, asio::append(std::move(*shared), std::move(r)));
            });
        },
        asio::use_awaitable, std::move(request));
}

// Builds the GET that search and reverse lookup share; only the time limit and URL differ. The URL
// must already be percent-encoded, since it is stored as given. The one failure it can report is a
// rejected User-Agent value.
Result<util::HttpRequest> geocoding_request(std::string url, std::chrono::milliseconds limit) {
    util::HttpRequest r;
    r.method = "GET";
    r.url = std::move(url);
    r.timeout = limit;
    r.keep_failed_body = true;  // a body that breaks off is a parse failure, not a send failure
    // A moved endpoint on the service's own host is still reached; whoever
    // answers as the service cannot send the program anywhere else.
    r.redirects = util::HttpRedirects::same_origin;
    r.max_body_bytes = kGeocodingAnswerMaxBytes;
    if (auto ua = set_user_agent_header(r, kGeocodingUserAgent); !ua) return ua.error();
    return r;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// Bounds the parsed form of both kinds of answer, in addition to the byte limit on the request,
// because even a short body can hold a great many values.
const json::ParseLimits kGeocodingParseLimits{kGeocodingAnswerMaxValues, 16};

// A usable member: a string that is not blank once cleaned (the service's
// text reaches projects and agents); cleaned and trimmed.
std::optional<std::string> usable(const json::Value& object, const char* key) {
    // Also covers the placeholder that reverse_geocode_address passes when the answer has no
    // address object: every key is then simply absent.
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string clean = util::clean_outside_text(it->get_ref<const std::string&>(), util::kOutsideAddressMaxChars);
    if (clean.empty()) return std::nullopt;
    return clean;
}

// The key order is the order of preference. A key that is missing, not a string or blank does not
// stop the search, so a blank "road" still lets "pedestrian" be used.
std::optional<std::string> first_usable(const json::Value& object, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (auto v = usable(object, k)) return v;
    return std::nullopt;
}

// Judges the host by its text alone, without a name lookup: either exactly "localhost" or a
// literal loopback address. Brackets around an IPv6 literal are removed before parsing, so "[::1]"
// is read as "::1".
bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    std::string bare = host;
    if (bare.size() >= 2 && bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
    auto ip = util::IpAddress::parse(bare);
    return ip && util::is_loopback_ip(*ip);
}

}  // namespace

// Answers the normalised base address that the request URLs are appended to. The error texts never
// repeat the input, so credentials in a rejected value do not reach the log through them.
Result<std::string> check_geocoding_base_url(std::string_view text) {
    auto url = util::parse_url(text);
    if (!url || (url->scheme != "https" && url->scheme != "http") || !url->host)
        return Error("the address must start with https:// (or http:// for a loopback host)");
    if (!url->username.empty() || url->password) return Error("the address must not carry credentials");
    // Lookups append their path and parameters by plain concatenation, so a query or fragment
    // already in the base would absorb "/search" or "/reverse" instead of letting it extend the
    // path.
    if (url->query || url->fragment) return Error("the address must not have a query");
    if (url->scheme == "http" && !is_loopback_host(*url->host))
        return Error("plain http:// is allowed for loopback hosts only");
    // Trailing slashes go because the callers append text that begins with one: a base ending in
    // "/nominatim/" becomes "/nominatim", and the search path then "/nominatim/search".
    std::string out = url->serialize();
    while (!out.empty() && out.back() == '/') out.pop_back();
    // Names the value side explicitly, because an Error can be built from a string too and the
    // text must not be taken for one.
    return Result<std::string>(boost::system::in_place_value, std::move(out));
}

// An unset, empty or rejected variable leaves the default configuration in place. A rejected one
// is also reported on stderr with the reason, but without the value itself.
GeocodingConfig geocoding_config_from_environment() {
    GeocodingConfig config;
    const char* value = std::getenv(std::string(kGeocodingBaseUrlEnv).c_str());
    if (value == nullptr || *value == '\0') return config;
    if (auto checked = check_geocoding_base_url(value))
        config.base_url = std::move(*checked);
    else
        std::cerr << "[Geocode] Ignoring " << kGeocodingBaseUrlEnv << ": " << checked.error().message << '\n';
    return config;
}

// Refuses control characters other than tab, since a carriage return or line feed in the value
// could end the header early. On error the request is left unchanged; on success the header is
// appended, without replacing an earlier one.
Result<void> set_user_agent_header(util::HttpRequest& request, std::string_view value) {
    for (char ch : value) {
        // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test;
        // the cast lets UTF-8 text through.
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return Error("builder error");
    }
    request.headers.emplace_back("User-Agent", std::string(value));
    return {};
}

// Gives the code with its phrase for error messages: 404 becomes "404 Not Found", and a code
// missing from the table, such as 299, becomes "299 <unknown status code>".
std::string status_text(int status) {
    static const std::pair<int, const char*> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return std::to_string(status) + " " + phrase;
    return std::to_string(status) + " <unknown status code>";
}

// Works byte by byte and keeps only letters, digits and "-._~". A space becomes "%20", not "+",
// and a two-byte UTF-8 character such as C3 A9 becomes "%C3%A9".
std::string percent_encode_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // Without the cast a byte above 0x7F could be negative, and the shift below would then
        // index outside kHex.
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// Writes a coordinate for a query string and drops a bare ".0" ending, so "52.0" is sent as "52"
// while "40.7128" stays whole. The length test keeps the subtraction from wrapping on shorter
// text.
std::string plain_decimal(double v) {
    std::string out;
    json::append_plain(out, json::shortest_digits(v));
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
    return out;
}

// Composes "street, locality, region postcode" from whichever parts are usable. House number "12",
// road "High Street", city "Springfield", code "US-IL" and postcode "62701" give "12 High Street,
// Springfield, IL 62701".
std::optional<std::string> reverse_geocode_address(const json::Value& answer) {
    static const json::Value kNone;
    const json::Value* address = &kNone;
    if (answer.is_object())
        if (auto it = answer.find("address"); it != answer.end() && it->is_object()) address = &*it;

    std::vector<std::string> parts;
    // The house number is used only together with a street; on its own it adds no part.
    auto house = usable(*address, "house_number");
    if (auto street = first_usable(*address, {"road", "pedestrian", "footway"}))
        parts.push_back(house ? *house + " " + *street : *street);
    if (auto locality =
            first_usable(*address, {"city", "town", "village", "hamlet", "municipality", "suburb"}))
        parts.push_back(*locality);

    std::optional<std::string> region;
    // Keeps the piece between the first dash and a possible second one: "US-NY" gives "NY" and
    // "AA-BB-CC" gives "BB". With no dash, or nothing after it, the state or region name is used
    // instead.
    if (auto code = usable(*address, "ISO3166-2-lvl4")) {
        if (auto dash = code->find('-'); dash != std::string::npos) {
            auto piece = code->substr(dash + 1);
            piece = piece.substr(0, piece.find('-'));
            if (!piece.empty()) region = piece;
        }
    }
    if (!region) region = first_usable(*address, {"state", "region"});
    auto postcode = usable(*address, "postcode");
    if (region && postcode)
        parts.push_back(*region + " " + *postcode);
    else if (region)
        parts.push_back(*region);
    else if (postcode)
        parts.push_back(*postcode);

    // A single part, such as a city alone, says too little, so the service's own display name is
    // used; if that is unusable too, there is no address.
    if (parts.size() < 2) return usable(answer, "display_name");
    std::string line;
    for (const auto& p : parts) {
        if (!line.empty()) line += ", ";
        line += p;
    }
    // Each part was limited on its own, so the joined line can exceed the limit and is passed
    // through once more.
    return util::clean_outside_text(line, util::kOutsideAddressMaxChars);
}

// The address and configuration are taken by value so that they live in the coroutine across its
// suspension; the client is a reference and has to outlive the call.
asio::awaitable<Result<GeocodeResult>> geocode_address_inner(std::string address, util::HttpClient& http,
                                                             GeocodingConfig config) {
    // Trimming serves only this test. The address is sent as it was given, with any surrounding
    // spaces encoded.
    if (util::trim_unicode(address).empty()) co_return Error("Address cannot be empty");
    auto request = geocoding_request(config.base_url + "/search?q=" + percent_encode_component(address) +
                                         "&format=json&limit=1&addressdetails=0",
                                     config.search_timeout);
    if (!request) co_return Error("Failed to send geocoding request: " + request.error().message);

    auto response = co_await send(http, std::move(*request));
    if (!response) co_return Error("Failed to send geocoding request: " + response.error().message);
    // Checked before the body, so a failing status is reported as such even when its body also
    // broke off.
    if (!is_success(response->status))
        co_return Error("Geocoding request failed with status: " + status_text(response->status));
    if (response->body_error) co_return Error("Failed to parse geocoding response: " + *response->body_error);

    auto results = json::from_text<std::vector<NominatimResult>>(response->body, kGeocodingParseLimits);
    // Exceeding a parse limit keeps its specific message; other decoding failures share one fixed
    // text.
    if (!results && results.error().code == json::kParseLimitExceeded)
        co_return Error("Failed to parse geocoding response: " + results.error().message);
    if (!results) co_return Error("Failed to parse geocoding response: error decoding response body");
    // An empty array is a well-formed answer meaning no match, so it is told apart from a parsing
    // failure.
    if (results->empty()) co_return Error("No results found for this address");
    const auto& first = results->front();
    auto lat = util::read_decimal_number(first.lat);
    if (!lat) co_return Error("Invalid latitude in response");
    auto lon = util::read_decimal_number(first.lon);
    if (!lon) co_return Error("Invalid longitude in response");
    co_return GeocodeResult{*lat, *lon, util::clean_outside_text(first.display_name, util::kOutsideAddressMaxChars)};
}

// Every failure, from building the request to parsing the answer, ends in nullopt without a
// reason, because the caller treats the address as an optional extra.
asio::awaitable<std::optional<std::string>> reverse_lookup_address(util::HttpClient& http, double latitude,
                                                                   double longitude, GeocodingConfig config) {
    auto request = geocoding_request(config.base_url + "/reverse?lat=" + plain_decimal(latitude) + "&lon=" +
                                         plain_decimal(longitude) + "&format=json&zoom=18&addressdetails=1",
                                     config.reverse_timeout);
    if (!request) co_return std::nullopt;
    auto response = co_await send(http, std::move(*request));
    if (!response || !is_success(response->status) || response->body_error) co_return std::nullopt;
    auto answer = json::parse_value(response->body, kGeocodingParseLimits);
    if (!answer) co_return std::nullopt;
    co_return reverse_geocode_address(*answer);
}

// Resolves the link first and looks up the address afterwards, since the reverse lookup needs the
// resolved coordinates. Only a failure in the link steps fails the import.
asio::awaitable<Result<ImportedListing>> import_maps_listing_inner(std::string url, util::HttpClient& http,
                                                                   GeocodingConfig config,
                                                                   util::LinkResolverServices links,
                                                                   asio::any_io_executor blocking) {
    std::string link = util::trim_unicode(url);
    if (!util::is_maps_link(link))
        co_return Error(
            "That doesn't look like a Google Maps link. In Google Maps, open the business, choose Share, "
            "then Copy "
            "link, and paste it here.");
    // Resolving blocks, so it is run through the blocking executor rather than inside this
    // coroutine. The lambda owns copies of the link and the services it uses there.
    auto walk = [link, links] { return util::resolve_maps_link(link, links); };
    auto resolved = co_await app::run_blocking_task(blocking, walk, "could not open the Maps link: ");
    if (!resolved) {
        // This case is recognised by the wording of the resolver's message, so that phrase and
        // this test must change together; any other wording gets the general error below.
        if (resolved.error().message.find("could not read coordinates") != std::string::npos)
            co_return Error(
                "Couldn't find a location in that link. In Google Maps, open the business itself, choose "
                "Share, "
                "then Copy link, and paste that.");
        co_return Error("Couldn't import that link: " + resolved.error().message);
    }
    ImportedListing out;
    out.business_name = resolved->place_name;
    out.latitude = resolved->latitude;
    out.longitude = resolved->longitude;
    // May come back empty, and the listing is then returned with its name and coordinates but no
    // address.
    out.address = co_await reverse_lookup_address(http, out.latitude, out.longitude, config);
    co_return out;
}

Result<void> register_geocode_commands(app::Dispatcher& dispatcher) {
    using app::AppState;
    using app::keys;
    app::CommandArea area("geocode");

    area.async("geocode_address", keys("address"),
               [](AppState& s, std::string address) -> asio::awaitable<Result<GeocodeResult>> {
                   // The inner function takes the client by reference, so a missing one has to be
                   // answered here, before it is dereferenced.
                   if (!s.http_client) co_return Error("Failed to send geocoding request: no HTTP client");
                   co_return co_await geocode_address_inner(std::move(address), *s.http_client,
                                                            geocoding_config_from_environment());
               });
    area.async("import_maps_listing", keys("url"),
               [](AppState& s, std::string url) -> asio::awaitable<Result<ImportedListing>> {
                   if (!s.http_client) co_return Error("Couldn't import that link: no HTTP client");
                   co_return co_await import_maps_listing_inner(
                       std::move(url), *s.http_client, geocoding_config_from_environment(),
                       util::default_link_resolver_services(), s.blocking);
               });
    return dispatcher.add_area(area);
}

}  // namespace korvessa::commands
