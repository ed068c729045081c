/*
 * Turns a Google Maps link into coordinates and, where the path has one, a place name. The
 * coordinates are read from the text of the URL; if it has none, the link is requested and its
 * redirects are followed one at a time, each new URL being read the same way. Before a request
 * goes out, the URL passes the host rules and its addresses are looked up and checked, and those
 * addresses travel with the request. The parsing functions do no network access; that happens only
 * through the resolver and transport in the services argument.
 */
#include "util/link_resolver.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "util/text.hpp"

namespace korvessa::util {

namespace {

constexpr std::string_view kShortLinkDomain = "goo.gl";
constexpr std::string_view kMainHost = "google.com";
constexpr std::string_view kNameLabel = "google";

bool is_lower_alpha(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool two_letters(std::string_view s) { return s.size() == 2 && is_lower_alpha(s[0]) && is_lower_alpha(s[1]); }

}  // namespace

// Checks the whole grammar by hand and leaves only the conversion to from_chars, which would
// reject a leading plus and quietly stop at trailing text. "-.5e1" gives -5, while "1.5x" and ""
// give nullopt. Infinity and NaN are valid results, so callers need their own range check.
std::optional<double> read_decimal_number(std::string_view s) {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const std::string word = ascii_lower(body);
    if (word == "inf" || word == "infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();

    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < body.size() && is_ascii_digit(body[i])) ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_ascii_digit(body[i])) ++i, ++frac_digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "e5" do not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    bool negative_exponent = false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative_exponent = body[i++] == '-';
        std::size_t exp_digits = 0;
        while (i < body.size() && is_ascii_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    double v = 0.0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // from_chars leaves v untouched when the value does not fit, so the exponent's sign decides:
    // "1e999" becomes infinity and "1e-999" becomes zero.
    if (ec == std::errc::result_out_of_range)
        v = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
    else if (ec != std::errc() || end != body.data() + body.size())
        return std::nullopt;
    return negative ? -v : v;
}

namespace {

std::optional<double> read_number(std::string_view s) { return read_decimal_number(s); }

std::optional<std::pair<double, double>> read_pair(std::string_view lat, std::string_view lng) {
    auto a = read_number(lat);
    auto b = read_number(lng);
    if (!a || !b) return std::nullopt;
    return std::make_pair(*a, *b);
}

// Comparisons with NaN are false, so NaN is refused here along with infinity.
bool in_range(double lat, double lng) { return lat >= -90.0 && lat <= 90.0 && lng >= -180.0 && lng <= 180.0; }

// Reads the "!3d<lat>!4d<lng>" fields of a link: "!3d48.85!4d2.29!16s" gives 48.85 and 2.29.
// Everything between the two marks must be the latitude; with another field in between, the number
// does not parse and the answer is nullopt.
std::optional<std::pair<double, double>> pin_data(std::string_view text) {
    auto d3 = text.find("!3d");
    if (d3 == std::string_view::npos) return std::nullopt;
    auto d4 = text.find("!4d", d3 + 3);
    if (d4 == std::string_view::npos) return std::nullopt;
    std::string_view lat = text.substr(d3 + 3, d4 - (d3 + 3));
    std::string_view rest = text.substr(d4 + 3);
    // The longitude has no fixed end mark, so it runs as far as digits, minus signs and points go.
    std::size_t n = 0;
    while (n < rest.size() && (is_ascii_digit(rest[n]) || rest[n] == '-' || rest[n] == '.')) ++n;
    return read_pair(lat, rest.substr(0, n));
}

// Reads "/@48.85,2.29,17z" as 48.85 and 2.29. The second comma ends the longitude; without one the
// rest of the path is taken, and a further segment there makes the number unreadable.
std::optional<std::pair<double, double>> map_centre(std::string_view path) {
    auto at = path.find("/@");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view after = path.substr(at + 2);
    auto comma = after.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view lat = after.substr(0, comma);
    std::string_view rest = after.substr(comma + 1);
    return read_pair(lat, rest.substr(0, rest.find(',')));
}

// The first "ll" or "q" pair decides, found or not.
std::optional<std::pair<double, double>> query_pair(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [name, value] : pairs) {
        if (name != "ll" && name != "q") continue;
        std::string_view v = value;
        auto comma = v.find(',');
        // A first "q" that is a name, as in "q=Paris", ends the search here even if an "ll"
        // follows.
        if (comma == std::string_view::npos) return std::nullopt;
        std::string_view rest = v.substr(comma + 1);
        return read_pair(trim_unicode(v.substr(0, comma)), trim_unicode(rest.substr(0, rest.find(','))));
    }
    return std::nullopt;
}

std::optional<std::string> place_name_of(std::string_view path) {
    constexpr std::string_view kPlace = "/maps/place/";
    auto at = path.find(kPlace);
    if (at == std::string_view::npos) return std::nullopt;
    // The name is the one path segment after the marker. It is cut out before decode_place_name
    // runs, so a slash that comes out of the decoding does not shorten the name.
    std::string_view after = path.substr(at + kPlace.size());
    after = after.substr(0, after.find(kPlace));
    after = after.substr(0, after.find('/'));
    std::string name = clean_outside_text(decode_place_name(after), kOutsideNameMaxChars);
    if (name.empty()) return std::nullopt;
    return name;
}

bool visible_ascii(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

}  // namespace

// Accepts a fixed list of hosts, then country forms made of a known prefix and a suffix such as
// "de", "co.uk" or "com.au". The prefix must stand at the very start, so "notgoogle.de" fails, and
// "google.com.example" fails because "example" is not two letters.
bool is_google_maps_host(std::string_view host_in) {
    const std::string host = ascii_lower(host_in);
    const std::string s(kShortLinkDomain), m(kMainHost);
    for (const std::string& exact :
         {s, "app." + s, "maps.app." + s, m, "www." + m, "maps." + m, "consent." + m})
        if (host == exact) return true;

    const std::string name(kNameLabel);
    std::string_view suffix;
    bool matched = false;
    for (const std::string& prefix : {"maps." + name + ".", "www." + name + ".", name + "."}) {
        if (host.rfind(prefix, 0) == 0) {
            suffix = std::string_view(host).substr(prefix.size());
            matched = true;
            break;
        }
    }
    if (!matched) return false;
    std::vector<std::string_view> labels;
    // Splits the suffix at its dots and keeps empty parts. "google.de." therefore gives the labels
    // "de" and "", and is refused.
    for (std::size_t start = 0;;) {
        auto dot = suffix.find('.', start);
        labels.push_back(
            suffix.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (auto label : labels)
        if (label.size() >= 4 && label.substr(0, 4) == "xn--") return false;
    if (labels.size() == 1) return two_letters(labels[0]);
    return labels.size() == 2 && (labels[0] == "com" || labels[0] == "co") && two_letters(labels[1]);
}

bool is_maps_link(std::string_view text) {
    auto url = parse_url(trim_unicode(text));
    if (!url || url->scheme != "https" || url->explicit_port) return false;
    if (!url->username.empty() || url->password) return false;
    if (!url->host || !is_google_maps_host(*url->host)) return false;
    return text.find(kShortLinkDomain) != std::string_view::npos ||
           text.find("/maps") != std::string_view::npos;
}

// nullopt means that the URL may be used; otherwise the text says why not. resolve_maps_link
// applies it to the URL it is about to request and to every redirect target.
std::optional<std::string> check_maps_redirect(const Url& url) {
    if (url.scheme != "https") return std::string(kNotHttps);
    if (url.explicit_port) return std::string(kExplicitPort);
    if (!url.username.empty() || url.password) return std::string(kCredentials);
    if (!url.host || !is_google_maps_host(*url.host)) return std::string(kForeignHost);
    return std::nullopt;
}

std::string decode_place_name(std::string_view segment) {
    std::string plus(segment);
    // Plus signs become spaces before percent-decoding, so an encoded plus survives: "A%2BB+C"
    // gives "A+B C". Ill-formed UTF-8 gives an empty name, which place_name_of turns into no name.
    for (char& c : plus)
        if (c == '+') c = ' ';
    std::string decoded = percent_decode(plus);
    if (!is_valid_utf8(decoded)) return {};
    return decoded;
}

std::optional<MapsLinkLocation> parse_maps_coordinates(std::string_view text, int depth) {
    auto url = parse_url(text);
    if (!url) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> pairs;
    if (url->query) pairs = parse_form_urlencoded(*url->query);
    // A consent page carries the real link in its "continue" parameter. Only the first such
    // parameter counts, and once it contains "/maps" its result is final, found or not. depth
    // falls with each level, which bounds the recursion on nested links.
    if (depth > 0) {
        for (const auto& [name, value] : pairs) {
            if (name != "continue") continue;
            if (value.find("/maps") != std::string::npos) return parse_maps_coordinates(value, depth - 1);
            break;
        }
    }
    const std::string path = url->path_text();
    // The sources are tried in a fixed order, and the first pair that reads as numbers wins.
    // pin_data searches the full text, the others only the path or the query. If the winning pair
    // is out of range the answer is nullopt; the next source is not tried.
    auto coords = pin_data(text);
    if (!coords) coords = map_centre(path);
    if (!coords && url->query) coords = query_pair(pairs);
    if (!coords || !in_range(coords->first, coords->second)) return std::nullopt;
    MapsLinkLocation out;
    out.place_name = place_name_of(path);
    out.latitude = coords->first;
    out.longitude = coords->second;
    return out;
}

LinkResolverServices default_link_resolver_services() {
    LinkResolverServices s;
    s.resolver = make_system_resolver();
    s.transport = make_curl_pinned_transport();
    return s;
}

Result<MapsLinkLocation> resolve_maps_link(std::string_view link, const LinkResolverServices& services) {
    std::string current = trim_unicode(link);
    for (int hop = 1; hop <= kMaxLinkRequests; ++hop) {
        // Coordinates already in the link give an answer without any request, and after a redirect
        // this reads the new URL before it is requested.
        if (auto found = parse_maps_coordinates(current, kConsentDepth)) return *found;
        auto url = parse_url(current);
        if (!url) return Error("the Maps link is not a valid URL");
        if (auto refusal = check_maps_redirect(*url)) return Error(*refusal);

        const std::string target = url->serialize();
        auto guard = public_http_host(target);
        if (!guard) return Error(std::string(kNotPublic));
        std::vector<IpAddress> addresses;
        if (guard->literal) {
            addresses.push_back(*guard->literal);
        } else {
            auto answers = services.resolver->resolve(guard->host, services.lookup_timeout);
            if (!answers || answers->empty()) return Error(std::string(kNotPublic));
            // One private or reserved address among the answers refuses the host, even if others
            // are public, because the connection might use any of them.
            for (const auto& ip : *answers)
                if (is_private_or_reserved_ip(ip)) return Error(std::string(kNotPublic));
            addresses = std::move(*answers);
        }

        PinnedRequest request;
        request.url = target;
        request.host = guard->host;
        request.port = guard->port;
        // The request carries the very addresses that were checked. A second lookup at connection
        // time could give a different answer.
        request.addresses = std::move(addresses);
        request.user_agent = std::string(kMapsLinkUserAgent);
        request.timeout = services.request_timeout;
        auto response = services.transport->get_head(request);
        if (!response) return Error("could not open the Maps link: " + response.error().message);
        // Without a usable Location the chain ends here; current has already been read, so the
        // result is the error below.
        if (!response->location || !visible_ascii(*response->location)) break;

        // A relative Location is resolved against the URL just requested.
        auto next = parse_url(*response->location, &*url);
        if (!next) return Error("the Maps link redirected somewhere unreadable");
        // Needed although the loop checks current again: parsing comes first there, and without
        // this line coordinates would be taken from a redirect target on a foreign host.
        if (auto refusal = check_maps_redirect(*next)) return Error(*refusal);
        current = next->serialize();
    }
    // When the request limit ends the loop, the last redirect target has not been read yet. It may
    // hold the coordinates and needs no further request.
    if (auto found = parse_maps_coordinates(current, kConsentDepth)) return *found;
    return Error(std::string(kNoCoordinates));
}

}  // namespace korvessa::util
