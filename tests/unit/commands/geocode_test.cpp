// Address geocoding, the reverse-lookup address line and the Maps-listing
// import, against a loopback geocoding stand-in and the real HTTP client.
#include "commands/geocode.hpp"
#include "fixture.hpp"
#include "support/fake_geocoding_server.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace korvessa::testing {
namespace {

using commands::GeocodingConfig;

class Geocoding : public CommandsFixture {
protected:
    Geocoding() {
        config.base_url = server.base_url();
        config.search_timeout = std::chrono::seconds(10);
        config.reverse_timeout = std::chrono::seconds(10);
        state.http_client = http;
        EXPECT_TRUE(commands::register_geocode_commands(dispatcher));
    }

    Result<commands::GeocodeResult> geocode(std::string address) {
        return run_awaitable(io, commands::geocode_address_inner(std::move(address), *http, config));
    }
    std::optional<std::string> reverse(double lat, double lon) {
        return run_awaitable(io, commands::reverse_lookup_address(*http, lat, lon, config));
    }
    // The reply stays in place for /search until another one is set, so each call replaces the one
    // before. An unexpected success fails the test and gives an empty text.
    std::string search_error(std::string body_or_status, int status = 200) {
        server.reply("/search", {status, std::move(body_or_status), "application/json", {}, {}});
        auto r = geocode("Berlin");
        EXPECT_FALSE(r);
        return r ? std::string() : r.error().message;
    }

    FakeGeocodingServer server;
    std::shared_ptr<util::HttpClient> http = util::make_curl_http_client();
    GeocodingConfig config;
};

// The address goes out as it was given, spaces at the ends included. Letters, digits and -._~
// stay, and the other bytes here become %XX: the two UTF-8 bytes of ü turn into %C3%BC, a space is
// %20 and not +, and a real plus is %2B.
TEST_F(Geocoding, SendsTheEncodedQueryAndTheUserAgent) {
    const std::pair<const char*, const char*> cases[] = {
        {" Berlin ", "/search?q=%20Berlin%20&format=json&limit=1&addressdetails=0"},
        {"Main St & 5th", "/search?q=Main%20St%20%26%205th&format=json&limit=1&addressdetails=0"},
        {"Z\xC3\xBCrich", "/search?q=Z%C3%BCrich&format=json&limit=1&addressdetails=0"},
        {"a-b.c_d~e+f/g", "/search?q=a-b.c_d~e%2Bf%2Fg&format=json&limit=1&addressdetails=0"},
    };
    for (auto [address, target] : cases) {
        auto r = geocode(address);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(server.requests().back().target, target);
        EXPECT_EQ(server.requests().back().user_agent, commands::kGeocodingUserAgent);
    }
    auto r = geocode("Berlin");
    EXPECT_EQ(json::to_json(*r), R"({"latitude":52.5170365,"longitude":13.3888599,"display_name":"Berlin, Deutschland"})");
}

TEST_F(Geocoding, ReadsTheFirstResult) {
    // search_result gives a whole array; its opening bracket is cut off and put back after a
    // space, and a newline goes on the end, so whitespace around the array must be accepted.
    server.reply("/search", FakeGeocodingServer::results(
                                " [" + FakeGeocodingServer::search_result("95.5", "1e1", "First").substr(1, std::string::npos) +
                                "\n"));
    auto first = geocode("x");
    ASSERT_TRUE(first) << first.error().message;
    // A latitude past 90 is passed on as it came, and exponents are read: 1e1 becomes 10.
    EXPECT_EQ(first->latitude, 95.5);
    EXPECT_EQ(first->longitude, 10.0);

    // The query asks for one result, but a longer list is no error: its first entry is used.
    server.reply("/search", FakeGeocodingServer::results(
                                R"([{"lat":"1.5","lon":"2.5","display_name":"A"},{"lat":"3","lon":"4","display_name":"B"},)"
                                R"({"lat":"5","lon":"6","display_name":"C"}])"));
    auto many = geocode("x");
    ASSERT_TRUE(many);
    EXPECT_EQ(many->display_name, "A");
}

// The order of the checks decides which text comes out: first the status, then the shape of the
// body, then an empty list, latitude and longitude. The 429 case has a body that is not JSON and
// still reports its status, and with both coordinates bad the latitude is named.
TEST_F(Geocoding, ErrorTexts) {
    const std::string unreadable = "Failed to parse geocoding response: error decoding response body";
    struct Case {
        std::string body;
        int status;
        std::string text;
    };
    // The unreadable rows pin how strict the reading is: an object in place of the array, a number
    // where a string belongs, a key given twice, a missing lon, text after the closing bracket. A
    // coordinate must be a number from its first character, so a leading space is refused.
    const std::vector<Case> cases = {
        {"[]", 200, "No results found for this address"},
        {" \n[ ] \n", 200, "No results found for this address"},
        {"busy", 429, "Geocoding request failed with status: 429 Too Many Requests"},
        {"", 503, "Geocoding request failed with status: 503 Service Unavailable"},
        {"", 599, "Geocoding request failed with status: 599 <unknown status code>"},
        {"<html>oops</html>", 200, unreadable},
        {R"({"lat":"1"})", 200, unreadable},
        {R"([{"lat":1.5,"lon":"2","display_name":"A"}])", 200, unreadable},
        {R"([{"lat":"1","lat":"2","lon":"2","display_name":"A"}])", 200, unreadable},
        {R"([{"lat":"1","display_name":"A"}])", 200, unreadable},
        {R"([] x)", 200, unreadable},
        {R"([{"lat":"abc","lon":"xyz","display_name":"A"}])", 200, "Invalid latitude in response"},
        {R"([{"lat":" 1","lon":"2","display_name":"A"}])", 200, "Invalid latitude in response"},
        {R"([{"lat":"1","lon":"east","display_name":"A"}])", 200, "Invalid longitude in response"},
    };
    for (const auto& c : cases) EXPECT_EQ(search_error(c.body, c.status), c.text) << c.body;

    // Counted first because the cases above have already filled the server's list. The C2 A0 in
    // the address below is a no-break space in UTF-8, so blank covers more than ASCII whitespace.
    const auto before = server.requests().size();
    auto blank = geocode(" \t\n\xC2\xA0");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message, "Address cannot be empty");
    EXPECT_EQ(server.requests().size(), before) << "nothing is sent for a blank address";
}

TEST_F(Geocoding, ASlowServiceRunsIntoTheTimeLimit) {
    server.reply("/search", {200, "[]", "application/json", std::chrono::seconds(3), {}});
    config.search_timeout = std::chrono::milliseconds(200);
    auto r = geocode("Berlin");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("Failed to send geocoding request: ", 0), 0u) << r.error().message;
}

// A failed reverse lookup has no error text: a bad status, an unreadable body, an empty address
// and a timeout all end as nullopt, so a caller can go on without an address line.
TEST_F(Geocoding, ReverseLookupQueryAndOutcomes) {
    EXPECT_EQ(reverse(40.7128, -74.006), "12 Main Street, Springfield, IL 62701");
    EXPECT_EQ(server.requests().back().target, "/reverse?lat=40.7128&lon=-74.006&format=json&zoom=18&addressdetails=1");
    EXPECT_EQ(server.requests().back().user_agent, commands::kGeocodingUserAgent);
    // Whole degrees go out without a decimal point, as 51 and 0.
    reverse(51, 0);
    EXPECT_EQ(server.requests().back().target, "/reverse?lat=51&lon=0&format=json&zoom=18&addressdetails=1");

    server.reply("/reverse", FakeGeocodingServer::status(503));
    EXPECT_EQ(reverse(1, 2), std::nullopt);
    server.reply("/reverse", FakeGeocodingServer::results("not json"));
    EXPECT_EQ(reverse(1, 2), std::nullopt);
    server.reply("/reverse", FakeGeocodingServer::results(R"({"address":{}})"));
    EXPECT_EQ(reverse(1, 2), std::nullopt);
    server.reply("/reverse", {200, "{}", "application/json", std::chrono::seconds(3), {}});
    config.reverse_timeout = std::chrono::milliseconds(200);
    EXPECT_EQ(reverse(1, 2), std::nullopt);
}

// Hostile answers that would swell into a tree many times their size are
// refused with the bound they pass; a real answer at the very cap is read.
TEST_F(Geocoding, AnswersPastTheirBoundsAreRefusedByName) {
    const std::size_t cap = commands::kGeocodingAnswerMaxBytes;
    // Builds a body just under the byte cap, so that the number of values has to stop it and not
    // its size. Each unit ends in a comma, and the last comma is overwritten with the closing
    // bracket: three units of 0, would give [0,0,0].
    auto flood = [&](const std::string& unit, char open = '[', char close = ']') {
        std::string body(1, open);
        while (body.size() + unit.size() + 1 < cap) body += unit;
        body.back() = close;
        return body;
    };
    const std::string result = FakeGeocodingServer::search_result("1.5", "2.5", "Here");
    // A proper answer padded with spaces to exactly the cap. The last case adds one more space, so
    // the two together fix the limit to the byte.
    std::string at_cap = result + std::string(cap - result.size(), ' ');
    const std::string values = "more than 5000 JSON values";
    struct Case {
        std::string name, body, search;
    };
    // 5000 nested arrays are not more than 5000 values, so that case can only be refused for its
    // depth. The members case repeats one key throughout, yet the value bound is what gets
    // reported.
    const std::vector<Case> cases = {
        {"empty arrays", flood("[],"), values},
        {"zeros", flood("0,"), values},
        {"members", flood(R"("":[],)", '{', '}'), values},
        {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), "nested more than 16 levels deep"},
        {"over the cap", at_cap + " ", "response body exceeds 512 KiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search_error(c.body), "Failed to parse geocoding response: " + c.search) << c.name;
        server.reply("/reverse", FakeGeocodingServer::results(c.body));
        EXPECT_EQ(reverse(1, 2), std::nullopt) << c.name;
    }
    server.reply("/search", FakeGeocodingServer::results(at_cap));
    auto read = geocode("x");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->display_name, "Here");
}

// The service's texts reach agents, projects and the database: control
// characters and direction overrides are taken out and the length bounded.
TEST_F(Geocoding, ServiceTextIsCleanedAndBounded) {
    // The escapes are plain text in this raw string and are decoded by the JSON parser. Then
    // control characters and direction marks go, \r\n becomes one space and the printable rest
    // stays: the escape character is dropped but its [2J is left, and gnp.exe joins the x after
    // it.
    const std::string dirty = R"(Main St\u0000\u001b[2J\u0007\r\nSpringfield \u202egnp.exe\u2066x\u2069\u009b)";
    const std::string clean = "Main St[2J Springfield gnp.exex";
    // Just under the answer's cap (512 KiB), all of it one name.
    const std::string huge(commands::kGeocodingAnswerMaxBytes - 200, 'n');
    struct Case {
        const char* name;
        std::string display_name;
        std::string expected;
    };
    const Case cases[] = {
        {"control and direction characters", dirty, clean},
        {"a name of half a megabyte", huge, std::string(util::kOutsideAddressMaxChars, 'n')},
        {"only control characters", R"(\u0000\u001b)", ""},
    };
    for (const auto& c : cases) {
        server.reply("/search",
                     FakeGeocodingServer::results(R"([{"lat":"1.5","lon":"2.5","display_name":")" + c.display_name + "\"}]"));
        auto found = geocode("x");
        ASSERT_TRUE(found) << c.name << ": " << found.error().message;
        EXPECT_EQ(found->display_name, c.expected) << c.name;

        // The reverse lookup: its parts, and the name it falls back to.
        server.reply("/reverse", FakeGeocodingServer::results(R"({"address":{"road":")" + c.display_name +
                                                              R"(","city":"Springfield\u001b"}})"));
        // Each part is cleaned before the parts are counted, so a road of control characters alone
        // leaves only the city, which is not enough for a line. The joined line is bounded as a
        // whole, so a road at the limit leaves no room for the city.
        auto line = reverse(1, 2);
        if (c.expected.empty())
            EXPECT_EQ(line, std::nullopt) << c.name;  // one part: no display name to fall back to
        else
            EXPECT_EQ(line, util::clean_outside_text(c.expected + ", Springfield", util::kOutsideAddressMaxChars))
                << c.name;
        // A display name that is empty after cleaning counts as missing, not as an empty line.
        server.reply("/reverse", FakeGeocodingServer::results(R"({"display_name":")" + c.display_name + "\"}"));
        if (c.expected.empty())
            EXPECT_EQ(reverse(1, 2), std::nullopt) << c.name;
        else
            EXPECT_EQ(reverse(1, 2), c.expected) << c.name;
    }
}

// A redirect on the service's own origin is followed (a moved endpoint);
// one that leads anywhere else fails the request before it is sent there.
TEST_F(Geocoding, RedirectsAreFollowedOnlyOnTheServicesOrigin) {
    // A second server on its own port is another origin even on the same machine, as the port is
    // part of the origin.
    FakeGeocodingServer elsewhere;
    server.reply("/search", FakeGeocodingServer::redirect(301, "/v2/search?q=moved"));
    server.reply("/v2/search", FakeGeocodingServer::results(FakeGeocodingServer::search_result("1", "2", "Moved")));
    auto moved = geocode("Berlin");
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(moved->display_name, "Moved");

    for (const std::string& target : {elsewhere.base_url() + "/search", std::string("http://localhost:1/x")}) {
        server.reply("/search", FakeGeocodingServer::redirect(302, target));
        EXPECT_EQ(geocode("Berlin").error().message,
                  "Failed to send geocoding request: redirect to another origin refused")
            << target;
        server.reply("/reverse", FakeGeocodingServer::redirect(307, target + "/reverse"));
        EXPECT_EQ(reverse(1, 2), std::nullopt);
    }
    // The path redirects to itself on the allowed origin, so only the limit on redirects can end
    // it.
    server.reply("/search", FakeGeocodingServer::redirect(302, "/search"));
    EXPECT_EQ(geocode("Berlin").error().message, "Failed to send geocoding request: too many redirects (max 3)");
    EXPECT_TRUE(elsewhere.requests().empty()) << "a redirect reached another origin";
}

TEST(GeocodeText, PlainDecimalsAndStatusTexts) {
    const std::pair<double, const char*> numbers[] = {{40.0, "40"}, {-74.006, "-74.006"}, {0.0, "0"}, {-0.0, "-0"},
                                                      {1e-7, "0.0000001"}, {123456789012345680.0, "123456789012345680"},
                                                      {0.1, "0.1"}};
    for (auto [v, text] : numbers) EXPECT_EQ(commands::plain_decimal(v), text);
    EXPECT_EQ(commands::status_text(404), "404 Not Found");
    util::HttpRequest r;
    // A tab may stand in a header value, but a line break would end the header, so it is refused
    // when the header is set.
    EXPECT_TRUE(commands::set_user_agent_header(r, "A\tB"));
    EXPECT_EQ(commands::set_user_agent_header(r, "A\nB").error().message, "builder error");
}

TEST(GeocodeText, BaseAddressOverride) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://geo.example.com/", "https://geo.example.com"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://[::1]:9/", "http://[::1]:9"},
        {"http://localhost:5", "http://localhost:5"},
        {"http://geo.example.com", nullptr},
        {"http://10.0.0.1", nullptr},
        {"https://u:p@geo.example.com", nullptr},
        {"https://geo.example.com/?x=1", nullptr},
        {"ftp://geo.example.com", nullptr},
    };
    for (auto [in, out] : cases) {
        auto r = commands::check_geocoding_base_url(in);
        if (out == nullptr)
            EXPECT_FALSE(r) << in;
        else
            EXPECT_EQ(r.value(), out) << in;
    }
}

// The line has up to three parts: number and street, place, then region with postcode. With fewer
// than two, display_name stands in if there is one. State S and postcode 1 make a single part, so
// that case falls back to N.
TEST(GeocodeText, ReverseAddressLine) {
    const std::string full =
        R"({"house_number":"12","road":"Main Street","town":"Springfield","ISO3166-2-lvl4":"US-IL","state":"Illinois","postcode":"62701"})";
    struct Case {
        std::string answer;
        std::optional<std::string> line;
    };
    // The region prefers the piece after the first hyphen of the ISO code: US-IL gives IL and
    // GB-ENG-X gives ENG, while TX without a hyphen and GB- with nothing after it fall through to
    // the state or region name. City comes before town and suburb, and a house number without a
    // street is left out. Values that are blank or not strings count as absent, and keys must
    // match exactly, so the town key with a leading space is passed over.
    const std::vector<Case> cases = {
        {R"({"address":)" + full + "}", "12 Main Street, Springfield, IL 62701"},
        {R"({"address":{"house_number":"12","road":"Main Street","town":"Springfield","state":"Illinois","postcode":"62701"}})",
         "12 Main Street, Springfield, Illinois 62701"},
        {R"({"address":{"house_number":"3","pedestrian":"Market Walk","city":"Leeds"}})", "3 Market Walk, Leeds"},
        {R"({"address":{"house_number":"3","city":"Leeds","postcode":"LS1"}})", "Leeds, LS1"},
        {R"({"address":{"city":"C","town":"T","suburb":"S","state":"X"}})", "C, X"},
        {R"({"address":{"suburb":"S","ISO3166-2-lvl4":"TX","state":"Texas"}})", "S, Texas"},
        {R"({"address":{"suburb":"S","ISO3166-2-lvl4":"GB-ENG-X"}})", "S, ENG"},
        {R"({"address":{"suburb":"S","ISO3166-2-lvl4":"GB-","region":"R"}})", "S, R"},
        {R"({"address":{"house_number":12,"road":" Main St ","city":"  "," town":"x","village":"V"}})", "Main St, V"},
        {R"({"display_name":"  Only Name  ","address":{"city":"Springfield"}})", "Only Name"},
        {R"({"address":{"city":"Springfield"}})", std::nullopt},
        {R"({"display_name":"Name"})", "Name"},
        {R"({"display_name":"N","address":{"state":"S","postcode":"1"}})", "N"},
        {R"({"display_name":5,"address":"12 Main"})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = json::parse_value(c.answer);
        ASSERT_TRUE(v) << c.answer;
        EXPECT_EQ(commands::reverse_geocode_address(*v), c.line) << c.answer;
    }
}

// ---------------------------------------------------------------- import

struct ScriptedResolver : util::HostResolver {
    // Every host name gets the same public address, so no DNS query leaves the test.
    Result<std::vector<util::IpAddress>> resolve(const std::string&, std::chrono::milliseconds) override {
        return std::vector<util::IpAddress>{*util::IpAddress::parse("142.250.1.1")};
    }
};
// Plays redirects from a table. A URL in locations answers 302 with its target; one that is not
// there answers 200 without a location, which ends the chain. The URL has to match to the letter.
struct ScriptedTransport : util::PinnedTransport {
    Result<util::PinnedResponse> get_head(const util::PinnedRequest& r) override {
        ++requests;
        auto it = locations.find(r.url);
        if (it == locations.end()) return util::PinnedResponse{200, std::nullopt, {}, 0};
        return util::PinnedResponse{302, it->second, {}, 0};
    }
    std::map<std::string, std::string> locations;
    int requests = 0;
};

// Two ways out are in play: the link is followed through the scripted transport, while the address
// is looked up with the real client on the loopback server. Each keeps its own record of requests.
class MapsImport : public Geocoding {
protected:
    Result<commands::ImportedListing> import(std::string link) {
        util::LinkResolverServices links;
        links.resolver = std::make_shared<ScriptedResolver>();
        links.transport = transport;
        return run_awaitable(io, commands::import_maps_listing_inner(std::move(link), *http, config, links,
                                                                     pool.get_executor()));
    }
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
};

TEST_F(MapsImport, RefusesTextThatIsNotAMapsLinkWithoutAnyRequest) {
    const std::string text =
        "That doesn't look like a Google Maps link. In Google Maps, open the business, choose Share, then Copy link, "
        "and paste it here.";
    // Each link breaks one rule: plain http, a port, user info, a foreign host with a /maps path,
    // and no URL at all.
    for (const char* link : {"http://maps.app.goo.gl/x", "https://maps.app.goo.gl:8443/x", "https://u@maps.app.goo.gl/x",
                             "https://example.com/maps/x", "pizza"})
        EXPECT_EQ(import(link).error().message, text) << link;
    EXPECT_EQ(transport->requests, 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(MapsImport, ResolvesThenLooksTheAddressUp) {
    // Latitude and longitude come from the !3d and !4d marks of the redirect target, the name from
    // the path piece after place, with + as a space and %27 as an apostrophe. The link is trimmed
    // before it is followed, or it would not match this key.
    transport->locations["https://maps.app.goo.gl/ok"] =
        "https://www.google.com/maps/place/Joe%27s+Pizza/data=!3d40.7128!4d-74.006";
    auto r = import(" https://maps.app.goo.gl/ok\n");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(json::to_json(*r),
              R"({"business_name":"Joe's Pizza","latitude":40.7128,"longitude":-74.006,"address":"12 Main Street, Springfield, IL 62701"})");
    EXPECT_EQ(server.requests().back().target,
              "/reverse?lat=40.7128&lon=-74.006&format=json&zoom=18&addressdetails=1");

    // A failed address lookup does not fail the import; the address is just null. This link shows
    // only a map view, so there is no name either.
    server.reply("/reverse", FakeGeocodingServer::status(503));
    auto view = import("https://www.google.com/maps/@51,0,15z");
    ASSERT_TRUE(view);
    EXPECT_EQ(json::to_json(*view), R"({"business_name":null,"latitude":51.0,"longitude":0.0,"address":null})");
}

TEST_F(MapsImport, TheListingsTextsAreCleaned) {
    // The percent codes are decoded before the cleaning: %1B goes and [31m stays, the direction
    // override %E2%80%AE goes, and the %0D%0A at the end leaves no space behind.
    transport->locations["https://maps.app.goo.gl/dirty"] =
        "https://www.google.com/maps/place/Joe%27s%1B%5B31m+%E2%80%AEPizza%07%0D%0A/data=!3d40.7128!4d-74.006";
    server.reply("/reverse", FakeGeocodingServer::results(
                                 R"({"address":{"road":"Main\u0000 Street","city":"Spring\u202efield"}})"));
    auto r = import("https://maps.app.goo.gl/dirty");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->business_name, "Joe's[31m Pizza");
    EXPECT_EQ(r->address, "Main Street, Springfield");
}

TEST_F(MapsImport, ResolutionFailuresBecomeInstructions) {
    // The target is on an accepted host but steps down from https, and that alone stops it. The
    // second link below is missing from the table, so it answers 200 and yields no coordinates.
    transport->locations["https://maps.app.goo.gl/http"] = "http://www.google.com/maps/@1,2";
    EXPECT_EQ(import("https://maps.app.goo.gl/http").error().message,
              "Couldn't import that link: the Maps link does not use https; not following it");
    EXPECT_EQ(import("https://maps.app.goo.gl/nowhere").error().message,
              "Couldn't find a location in that link. In Google Maps, open the business itself, choose Share, then "
              "Copy link, and paste that.");
}

// The commands take their base address from the environment variable, so it is set before the
// first call and removed at the end; left behind, it would lead later tests in the process to a
// server that is gone.
TEST_F(MapsImport, CommandsThroughTheDispatcher) {
    ::setenv(std::string(commands::kGeocodingBaseUrlEnv).c_str(), server.base_url().c_str(), 1);
    auto v = ok("geocode_address", {{"address", "Berlin"}});
    EXPECT_EQ(v["display_name"], "Berlin, Deutschland");
    auto listing = ok("import_maps_listing", {{"url", "https://www.google.com/maps/place/Cafe/@10.5,20.25,17z"}});
    EXPECT_EQ(listing["business_name"], "Cafe");
    EXPECT_EQ(listing["address"], "12 Main Street, Springfield, IL 62701");
    // The missing argument is reported with the command and the key, ahead of the check for a
    // blank address.
    EXPECT_EQ(error("geocode_address", json::Value::object()), "command geocode_address missing required key address");
    ::unsetenv(std::string(commands::kGeocodingBaseUrlEnv).c_str());
}

}  // namespace
}  // namespace korvessa::testing
