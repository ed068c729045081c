// The bearer check, the base port and the loopback Host/Origin rules.
#include "commands/mcp.hpp"
#include "mcp/server/auth.hpp"
#include "mcp/server/transport.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korvessa::mcp {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Result<std::optional<std::string>> stored(std::optional<std::string> t) {
    return Result<std::optional<std::string>>(boost::system::in_place_value, std::move(t));
}

TEST(McpAuth, BearerCases) {
    std::string upper = kToken;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string changed = kToken;
    changed[10] = changed[10] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        std::optional<std::string> header;
        unsigned status;  // 0: passes
    };
    const Case cases[] = {
        {"exact", "Bearer " + kToken, 0},
        {"spaces and tabs around the token", "Bearer    " + kToken + " \t ", 0},
        {"no header", std::nullopt, 401},
        {"lower-case scheme", "bearer " + kToken, 401},
        {"tab after the scheme", "Bearer\t" + kToken, 401},
        {"upper-case hex", "Bearer " + upper, 401},
        {"one character changed", "Bearer " + changed, 401},
        {"one character short", "Bearer " + kToken.substr(1), 401},
        {"byte 0x80 in the value", "Bearer " + kToken + "\x80", 401},
        {"other scheme", "Basic " + kToken, 401},
        {"scheme only", "Bearer ", 401},
    };
    for (const auto& c : cases) {
        auto header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        auto refusal = check_bearer(stored(kToken), header);
        if (c.status == 0) {
            EXPECT_FALSE(refusal) << c.what;
        } else {
            ASSERT_TRUE(refusal) << c.what;
            EXPECT_EQ(*refusal, (AuthRefusal{401, kBadTokenBody})) << c.what;
        }
    }
}

TEST(McpAuth, NoTokenOrUnreadableTokenIsDecidedBeforeTheHeader) {
    const std::string header = "Bearer " + kToken;
    EXPECT_EQ(check_bearer(stored(std::nullopt), std::nullopt), (AuthRefusal{503, kNoTokenBody}));
    EXPECT_EQ(check_bearer(stored(std::nullopt), header), (AuthRefusal{503, kNoTokenBody}));
    EXPECT_EQ(check_bearer(stored(std::string()), header), (AuthRefusal{503, kNoTokenBody}));
    Result<std::optional<std::string>> failed(Error("disk I/O error"));
    EXPECT_EQ(check_bearer(failed, header), (AuthRefusal{500, kTokenReadFailedBody}));
    EXPECT_EQ(kNoTokenBody, "No MCP token set. Generate one in Korvessa \xE2\x86\x92 AI & MCP.");
}

TEST(McpAuth, GeneratedTokensAreFreshLowerCaseHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto t = commands::generate_mcp_token();
        ASSERT_EQ(t.size(), 64u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(McpPort, ParsingTable) {
    struct Case {
        std::optional<std::string> value;
        std::uint16_t port;
    };
    const Case cases[] = {
        {std::nullopt, 1423}, {"", 1423},       {" 1500", 1423}, {"1500 ", 1423}, {"-1", 1423},
        {"1500a", 1423},      {"70000", 1423},  {"65536", 1423}, {"+", 1423},     {"-", 1423},
        {"+1500", 1500},      {"1500", 1500},   {"65535", 65535}, {"0", 1423},    {"+0", 1423},
        {"00080", 80},        {"0x50", 1423},  {"1e3", 1423},   {"001500", 1500}, {"+0001500", 1500},
        {"0000000000000000065535", 65535},      {"0000000000000000065536", 1423},  {"99999999999999999999", 1423},
        {"000", 1423},
    };
    for (const auto& c : cases) {
        auto v = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        EXPECT_EQ(commands::parse_mcp_port(v), c.port) << (c.value ? "\"" + *c.value + "\"" : "unset");
    }
}

TEST(McpPort, CandidatesStopAt65535) {
    EXPECT_EQ(candidate_ports(1423), (std::vector<std::uint16_t>{1423, 1424, 1425, 1426, 1427, 1428, 1429, 1430, 1431,
                                                                 1432}));
    EXPECT_EQ(candidate_ports(65530), (std::vector<std::uint16_t>{65530, 65531, 65532, 65533, 65534, 65535}));
    EXPECT_EQ(candidate_ports(65535), (std::vector<std::uint16_t>{65535}));
}

TEST(McpTransport, AHostPortMustBeAPortNumber) {
    struct Case {
        const char* port;
        bool allowed;
    };
    const Case cases[] = {{"1423", true}, {"1", true},       {"65535", true},  {"01423", true}, {"0", false},
                          {"00", false},  {"65536", false},  {"99999", false}, {"abc", false},  {"", false},
                          {"-1", false},  {"+1423", false}};
    for (const auto& c : cases)
        for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
            const std::string host = std::string(name) + ":" + c.port;
            EXPECT_EQ(is_allowed_host(host), c.allowed) << host;
            EXPECT_EQ(is_loopback_origin("http://" + host), c.allowed) << host;
        }
}

TEST(McpTransport, LoopbackHostsAndOrigins) {
    for (const char* h : {"localhost", "localhost:1423", "127.0.0.1", "127.0.0.1:1", "[::1]", "[::1]:1423",
                          "LOCALHOST:1423", "LocalHost"})
        EXPECT_TRUE(is_allowed_host(h)) << h;
    // User info, a port that is not a number, anything after the port.
    for (const char* h : {"", "evil.example", "127.0.0.1.evil.example", "localhost.evil", "127.0.0.2", "[::2]",
                          "[::1]x", "0.0.0.0:1423", "127.0.0.1:1423@evil.example", "localhost:1@evil.example:1423",
                          "user@127.0.0.1:1423", "127.0.0.1:", "127.0.0.1:14x", "127.0.0.1:1423/", "[::1]:1@evil",
                          "localhost:1234567", "127.0.0.1 :1423"})
        EXPECT_FALSE(is_allowed_host(h)) << h;
    for (const char* o : {"http://localhost", "http://127.0.0.1:5173", "https://[::1]:8080", "http://localhost:1423",
                          "http://LOCALHOST:1423"})
        EXPECT_TRUE(is_loopback_origin(o)) << o;
    for (const char* o : {"null", "http://evil.example", "https://localhost.evil", "file://", "http://127.0.0.1/x",
                          "ftp://localhost", "http://", "http://127.0.0.1:1423@evil.example", "http://u@localhost",
                          "http://localhost:1423?x"})
        EXPECT_FALSE(is_loopback_origin(o)) << o;
}

}  // namespace
}  // namespace korvessa::mcp
