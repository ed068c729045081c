/*
 * Checks the small parts a browser search is put together from: the address for a keyword and a
 * position, the random wait, the page dump on disk, the base URLs and the user agent. The address
 * takes its host from an Endpoints value, which keeps its defaults unless an environment variable
 * holds a URL that passes the base URL check. The random functions are judged by many draws, with
 * margins wide enough that a chance failure is very unlikely.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "scanner/browser/endpoints.hpp"
#include "scanner/browser/page_prep.hpp"
#include "scanner/browser/search.hpp"

namespace korvessa::scanner::browser {
namespace {

namespace fs = std::filesystem;

// The keyword is encoded byte by byte as one path segment, so é becomes %C3%A9 and a slash becomes
// %2F. Coordinates use the fewest digits that still give the same double and never an exponent:
// 1e-7 is written as 0.0000001.
TEST(SearchAddress, EncodesTheKeywordAndWritesShortestCoordinates) {
    struct Case {
        const char* keyword;
        double lat;
        double lng;
        const char* path;
    } cases[] = {
        {"coffee shop", 51.5, -0.1275, "/maps/search/coffee%20shop/@51.5,-0.1275,14z"},
        {"caf\xC3\xA9", 12.0, -74.006, "/maps/search/caf%C3%A9/@12,-74.006,14z"},
        {"A-z_0.9~", 0.0, 180.0, "/maps/search/A-z_0.9~/@0,180,14z"},
        {"a+b/c?&", 1e-7, -33.8688, "/maps/search/a%2Bb%2Fc%3F%26/@0.0000001,-33.8688,14z"},
        {"x", 40.712800000000001, 1e21, "/maps/search/x/@40.7128,1000000000000000000000,14z"},
    };
    Endpoints endpoints;
    endpoints.maps_base_url = "https://maps.example";
    for (const auto& c : cases)
        EXPECT_EQ(search_address(endpoints, c.keyword, c.lat, c.lng),
                  std::string("https://maps.example") + c.path)
            << c.keyword;
}

TEST(SearchDelay, DrawsWithinTheBoundsBothEndsIncluded) {
    // When the lower bound exceeds the upper one, the lower bound is returned: 3000 and 2000 give
    // 3000.
    EXPECT_EQ(draw_delay_ms(3000, 2000), 3000u);
    EXPECT_EQ(draw_delay_ms(2500, 2500), 2500u);
    EXPECT_EQ(draw_delay_ms(0, 0), 0u);
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 4000; ++i) {
        auto d = draw_delay_ms(10, 13);
        ASSERT_GE(d, 10u);
        ASSERT_LE(d, 13u);
        seen.insert(d);
    }
    // Size four means that 10, 11, 12 and 13 all came up, so both ends can be drawn.
    EXPECT_EQ(seen.size(), 4u);
}

TEST(SearchDump, FileNameHasFiveDecimalsAndReplacesWithoutFollowingLinks) {
    // Unlike the search address, the file name pads to five decimals: 40.7128 becomes 40.71280.
    EXPECT_EQ(dump_file_path("/d", 40.7128, -74.006), fs::path("/d/korvessa_scan_40.71280_-74.00600.html"));

    const fs::path dir = fs::temp_directory_path() / ("kv-dump-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path target = dir / "victim.txt";
    { std::ofstream(target) << "keep me"; }
    const fs::path dump = dir / "korvessa_scan_1.00000_2.00000.html";
    // The dump's path is already taken by a link to another file; writing through it would
    // overwrite that file's text.
    fs::create_symlink(target, dump);

    ASSERT_TRUE(write_private_file(dump, "<html>page</html>"));
    EXPECT_FALSE(fs::is_symlink(dump));
    std::ifstream victim(target);
    std::string kept((std::istreambuf_iterator<char>(victim)), {});
    EXPECT_EQ(kept, "keep me");
    std::ifstream written(dump);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(written)), {}), "<html>page</html>");
    struct stat st {};
    ASSERT_EQ(::stat(dump.c_str(), &st), 0);
    // Owner read and write only, whatever the usual file mode would be.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove_all(dir);
}

// One trailing slash is dropped. A path, a user name, an empty or six-digit port, another scheme
// or none at all gives nullopt.
TEST(Endpoints, BaseUrlsAreCheckedAndNormalised) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://maps.example.org/", "https://maps.example.org"},
        {"http://[::1]:99", "http://[::1]:99"},
        {"http://localhost", "http://localhost"},
        {"ftp://x", std::nullopt},
        {"http://", std::nullopt},
        {"http://host/path", std::nullopt},
        {"http://user@host", std::nullopt},
        {"http://host:", std::nullopt},
        {"http://host:123456", std::nullopt},
        {"127.0.0.1:80", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_base_url(c.in), c.out) << c.in;

    Endpoints e;
    EXPECT_EQ(e.consent_host(), "consent.google.com");
    e.consent_base_url = "http://localhost:4321";
    // The host is cut out of the URL without scheme and port.
    EXPECT_EQ(e.consent_host(), "localhost");
}

TEST(Endpoints, EnvironmentOverridesApplyAndBadValuesAreIgnored) {
    ::setenv(kMapsBaseUrlEnv, "http://127.0.0.1:5555/", 1);
    ::setenv(kConsentBaseUrlEnv, "javascript:alert(1)", 1);
    // The environment is read during this call, so the variables can be unset before the checks
    // and do not leak into later tests.
    const Endpoints e = Endpoints::from_environment();
    ::unsetenv(kMapsBaseUrlEnv);
    ::unsetenv(kConsentBaseUrlEnv);
    EXPECT_EQ(e.maps_base_url, "http://127.0.0.1:5555");
    // The rejected consent value falls back to its default by itself; the valid maps value beside
    // it still applies.
    EXPECT_EQ(e.consent_base_url, kDefaultConsentBaseUrl);
    const Endpoints defaults = Endpoints::from_environment();
    EXPECT_EQ(defaults.maps_base_url, kDefaultMapsBaseUrl);
}

TEST(PagePreparation, UserAgentsAreSingleLinePrintableAndDrawnUniformly) {
    for (auto ua : kUserAgents) {
        EXPECT_TRUE(ua.starts_with("Mozilla/5.0 (")) << ua;
        EXPECT_EQ(ua.find("  "), std::string_view::npos) << ua;
        // The range runs from space to tilde, which rules out line breaks, other control
        // characters and non-ASCII bytes.
        for (char c : ua) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << ua;
    }
    EXPECT_NE(kUserAgents[3].find("Gecko/20100101 Firefox/121.0"), std::string_view::npos);
    int hits[5] = {};
    for (int i = 0; i < 5000; ++i) ++hits[pick_user_agent_index()];
    // Each of the five agents is expected about 1000 times with a standard deviation near 28, so
    // 800 leaves a margin of some seven deviations.
    for (int h : hits) EXPECT_GT(h, 800);

    // Exactly one field, whatever the agent names.
    auto params = user_agent_override_params(kUserAgents[4]);
    EXPECT_EQ(params.size(), 1u);
    EXPECT_EQ(params["userAgent"], std::string(kUserAgents[4]));
}

}  // namespace
}  // namespace korvessa::scanner::browser
