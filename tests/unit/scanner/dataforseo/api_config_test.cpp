/*
 * Checks which address the DataForSEO client talks to and how a task's URL is built on it. An
 * override from the environment is used only when it passes the base URL check; otherwise the
 * default stays in place. Task ids are percent-encoded, so an odd id cannot change the path of the
 * request.
 */
#include "scanner/dataforseo/api_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvessa::scanner::dataforseo {
namespace {

// HTTPS may name a remote host, while plain HTTP is accepted only for localhost, ::1 and addresses
// in 127.x.x.x. All trailing slashes go, but the scheme keeps its spelling.
TEST(ApiConfig, BaseUrlOverrides) {
    const std::pair<const char*, const char*> accepted[] = {
        {"https://api.example.com", "https://api.example.com"},
        {"https://api.example.com:8443/", "https://api.example.com:8443"},
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000"},
        {"http://127.3.2.1:5000//", "http://127.3.2.1:5000"},
        {"HTTP://localhost:81", "HTTP://localhost:81"},
        {"http://[::1]:9000", "http://[::1]:9000"},
    };
    for (const auto& [in, out] : accepted) {
        auto r = check_base_url(in);
        ASSERT_TRUE(r) << in << ": " << r.error().message;
        EXPECT_EQ(*r, out);
    }
    const char* refused[] = {
        "http://api.example.com",     // credentials in the clear to a remote host
        "http://127.0.0.1.evil.com",  // not loopback
        "http://localhost.evil.com",
        "http://128.0.0.1",
        "ftp://127.0.0.1",
        "https://user:pw@api.example.com",
        "https://api.example.com/?x=1",
        "https://",
        "api.example.com",
    };
    // Two of the refused hosts merely begin like a loopback name, so the host must be compared
    // whole and not by prefix.
    for (const char* in : refused) EXPECT_FALSE(check_base_url(in)) << in;
}

TEST(ApiConfig, EnvironmentOverride) {
    ::setenv(std::string(kBaseUrlEnv).c_str(), "http://127.0.0.1:4321/", 1);
    EXPECT_EQ(api_config_from_environment().base_url, "http://127.0.0.1:4321");
    ::setenv(std::string(kBaseUrlEnv).c_str(), "http://example.org", 1);
    // A refused override gives the default address and not an error.
    EXPECT_EQ(api_config_from_environment().base_url, kDefaultBaseUrl);
    ::unsetenv(std::string(kBaseUrlEnv).c_str());
    auto config = api_config_from_environment();
    EXPECT_EQ(config.base_url, "https://api.dataforseo.com");
    EXPECT_EQ(config.se_domain, "google.com");
}

TEST(ApiConfig, TaskIdStaysOnePathSegment) {
    ApiConfig c{"http://127.0.0.1:1", "google.com"};
    EXPECT_EQ(
        task_get_url(c, "01151548-1535-0139-0000-9a9b1a4ed0b5"),
        "http://127.0.0.1:1/v3/serp/google/maps/task_get/advanced/01151548-1535-0139-0000-9a9b1a4ed0b5");
    // Dots are encoded as well, although URLs allow them, because a bare ".." segment would climb
    // out of the task path.
    EXPECT_EQ(percent_encode_segment("../../v3/appendix/user_data?x=1#f"),
              "%2E%2E%2F%2E%2E%2Fv3%2Fappendix%2Fuser_data%3Fx%3D1%23f");
    EXPECT_EQ(percent_encode_segment("a b\xC3\xA9~_-"), "a%20b%C3%A9~_-");
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo
