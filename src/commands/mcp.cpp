#include "commands/mcp.hpp"

#include "app/app_state.hpp"
#include "app/secrets.hpp"
#include "db/settings.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <stdexcept>

namespace korvessa::commands {

namespace asio = boost::asio;

std::uint16_t parse_mcp_port(std::optional<std::string_view> value) {
    if (!value) return kDefaultMcpPort;
    std::string_view s = *value;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.size() > 5) return kDefaultMcpPort;
    std::uint32_t port = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return kDefaultMcpPort;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return kDefaultMcpPort;
    return static_cast<std::uint16_t>(port);
}

std::uint16_t mcp_port() {
    const char* v = std::getenv(kMcpPortEnv);
    return parse_mcp_port(v ? std::optional<std::string_view>(v) : std::nullopt);
}

std::string generate_mcp_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("the system's random generator failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (unsigned char b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0x0f]);
    }
    return token;
}

Result<McpInfo> mcp_info(app::AppState& state) {
    if (!state.db) return Error("the database is not open");
    auto token = db::get_mcp_token(*state.db);
    if (!token) return token.error();
    const auto status = state.mcp_status ? state.mcp_status->snapshot() : app::McpStatusSnapshot{};
    McpInfo info;
    info.token = std::move(*token);
    info.port = status.port != 0 ? status.port : mcp_port();
    info.endpoint = "http://127.0.0.1:" + std::to_string(info.port) + "/mcp";
    info.running = status.running;
    info.last_error = status.last_error;
    return info;
}

Result<std::string> rotate_mcp_token(app::AppState& state) {
    if (!state.db) return Error("the database is not open");
    std::string token = generate_mcp_token();
    // Known to the scrubber before it can appear anywhere.
    app::register_secret(token);
    if (auto r = db::set_mcp_token(*state.db, token); !r) return r.error();
    return Result<std::string>(boost::system::in_place_value, std::move(token));
}

Result<void> register_mcp_commands(app::Dispatcher& dispatcher) {
    app::CommandArea area("mcp");
    area.async("get_mcp_info", [](app::AppState& s) -> asio::awaitable<Result<McpInfo>> { co_return mcp_info(s); });
    area.async("rotate_mcp_token",
               [](app::AppState& s) -> asio::awaitable<Result<std::string>> { co_return rotate_mcp_token(s); });
    return dispatcher.add_area(area);
}

}  // namespace korvessa::commands
