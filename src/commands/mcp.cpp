/*
 * Gives the front end what it needs to connect an MCP client, and takes in the images it renders
 * for reports. The token comes from the database and the port from the live server status, with
 * the environment's base port as the fallback; both go into the endpoint and the set-up texts. The
 * texts themselves come from function pointers handed in at registration. Calls that need the
 * token fail early when no database is open.
 */
#include "commands/mcp.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

#include "app/app_state.hpp"
#include "app/secrets.hpp"
#include "db/settings.hpp"

namespace korvessa::commands {

namespace asio = boost::asio;

std::uint16_t parse_mcp_port(std::optional<std::string_view> value) {
    if (!value) return kDefaultMcpPort;
    std::string_view s = *value;
    // Only one plus sign is dropped: "+80" gives 80, a lone "+" is left empty and gives the
    // default, and "++80" fails at its second sign in the loop.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return kDefaultMcpPort;
    // Leading zeros are digits like any other ("001500" is 1500); the value
    // is capped as it grows, so no length of input can overflow it.
    std::uint32_t port = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return kDefaultMcpPort;
        // For "99999" the value runs 9, 99, 999, 9999 and is then capped at 65536. Further digits
        // keep it there, because 65536 * 10 is above the cap again and still fits 32 bits.
        port = std::min<std::uint32_t>(port * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
    }
    // The cap of 65536 is one past the largest port, so a capped value is recognised here as too
    // large.
    if (port == 0 || port > 65535) return kDefaultMcpPort;
    return static_cast<std::uint16_t>(port);
}

std::uint16_t mcp_port() {
    const char* v = std::getenv(kMcpPortEnv);
    // An unset variable is a null pointer, from which no string_view may be built, so it is passed
    // on as nullopt.
    return parse_mcp_port(v ? std::optional<std::string_view>(v) : std::nullopt);
}

std::string generate_mcp_token() {
    std::array<unsigned char, 32> bytes{};
    // RAND_bytes returns 1 on success only. Going on after a failure could turn the zero-filled
    // array into a predictable token.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("the system's random generator failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (unsigned char b : bytes) {
        // The high half of the byte comes first, so 0x3f becomes "3f" and 32 bytes fill the 64
        // characters reserved.
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0x0f]);
    }
    return token;
}

namespace {

std::string endpoint_for(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

}  // namespace

Result<McpInfo> mcp_info(app::AppState& state) {
    if (!state.db) return Error("the database is not open");
    auto token = db::get_mcp_token(*state.db);
    if (!token) return token.error();
    // Without a status object, a default-constructed snapshot stands in, so the fields below are
    // filled the same way in both cases.
    const auto status = state.mcp_status ? state.mcp_status->snapshot() : app::McpStatusSnapshot{};
    McpInfo info;
    info.token = std::move(*token);
    // A status port of 0 means there is no listening port to show. A server listening on 1500 is
    // shown as 1500 even when the base port is 1423.
    info.port = status.port != 0 ? status.port : mcp_port();
    info.endpoint = endpoint_for(info.port);
    info.running = status.running;
    info.last_error = status.last_error;
    return info;
}

Result<McpConnection> mcp_connection(app::AppState& state) {
    if (!state.db) return Error("the database is not open");
    auto token = db::get_mcp_token(*state.db);
    if (!token) return token.error();
    const auto status = state.mcp_status ? state.mcp_status->snapshot() : app::McpStatusSnapshot{};
    // Uses the same port rule as mcp_info; the two must agree, or the set-up texts would name
    // another endpoint than the status does.
    return McpConnection{std::move(*token), endpoint_for(status.port != 0 ? status.port : mcp_port())};
}

Result<std::string> rotate_mcp_token(app::AppState& state) {
    if (!state.db) return Error("the database is not open");
    std::string token = generate_mcp_token();
    // Known to the scrubber before it can appear anywhere.
    app::register_secret(token);
    // The new token is returned only once it is stored, so a caller never receives one that the
    // database refused.
    if (auto r = db::set_mcp_token(*state.db, token); !r) return r.error();
    return Result<std::string>(boost::system::in_place_value, std::move(token));
}

// The handlers copy the struct of pointers, so the caller's McpTexts may go away after this call.
// The pointers default to null and are called without a check, so all five must be set.
Result<void> register_mcp_commands(app::Dispatcher& dispatcher, const McpTexts& texts) {
    app::CommandArea area("mcp");
    area.async("get_mcp_info",
               [](app::AppState& s) -> asio::awaitable<Result<McpInfo>> { co_return mcp_info(s); });
    area.async("rotate_mcp_token", [](app::AppState& s) -> asio::awaitable<Result<std::string>> {
        co_return rotate_mcp_token(s);
    });
    area.async("get_setup_prompt", [texts](app::AppState& s) -> asio::awaitable<Result<json::Value>> {
        auto c = mcp_connection(s);
        if (!c) co_return c.error();
        co_return Result<json::Value>(boost::system::in_place_value,
                                      json::Value{{"prompt", texts.setup_prompt(c->endpoint, c->token)}});
    });
    area.async("get_mcp_client_configs",
               [texts](app::AppState& s) -> asio::awaitable<Result<std::vector<McpClientConfig>>> {
                   auto c = mcp_connection(s);
                   if (!c) co_return c.error();
                   co_return texts.client_configs(c->endpoint, c->token);
               });
    area.async("list_mcp_skills",
               [texts](app::AppState&) -> asio::awaitable<Result<std::vector<SkillListEntry>>> {
                   co_return texts.skill_list();
               });
    area.async("get_mcp_skill_markdown", [texts](app::AppState&) -> asio::awaitable<Result<std::string>> {
        co_return Result<std::string>(boost::system::in_place_value, texts.operational_skill());
    });
    area.async("get_mcp_analyst_skill", app::keys("name"),
               [texts](app::AppState&, std::string name) -> asio::awaitable<Result<std::string>> {
                   co_return texts.analyst_skill(name);
               });
    return dispatcher.add_area(area);
}

Result<void> register_asset_commands(app::Dispatcher& dispatcher) {
    app::CommandArea area("assets");
    area.async("resolve_report_asset", app::keys("requestId", "pngBase64", "tiles", "theme", "zoom"),
               [](app::AppState& s, std::string request_id, std::string png_base64,
                  std::optional<app::TileStatus> tiles, std::optional<std::string> theme,
                  std::optional<std::string> zoom) -> asio::awaitable<Result<void>> {
                   // A reply may omit the last three values: missing tiles count as unknown, and a
                   // missing theme or zoom as an empty string.
                   co_return app::decode_capture_reply(*s.pending_asset_requests, request_id, png_base64,
                                                       tiles.value_or(app::TileStatus::unknown),
                                                       std::move(theme).value_or(""),
                                                       std::move(zoom).value_or(""));
               });
    return dispatcher.add_area(area);
}

}  // namespace korvessa::commands
