#pragma once
// The MCP endpoint: a loopback-only HTTP server that answers a plain-text
// banner on "/" and serves MCP over the streamable HTTP transport on "/mcp"
// (stateful: a session per "initialize", JSON replies, no event streams)
// behind the bearer check.
//
// Bad input costs little: bodies over a fixed size are refused from their
// headers, idle connections are closed, open connections and sessions are
// bounded (a session that made no call past "initialize" gives way to a new
// one, the oldest first; the others end by idleness, never by pressure: past
// the limit a new one is refused, with Retry-After, while every session had a
// call lately). A connection that has not yet presented the token gets a
// short deadline and is the first to give up its slot; past those a call
// that only waits for room, or an answer its reader stopped taking, gives
// way, then the connection idle the longest, so neither a flood of idle or
// stuck connections nor idle agents can keep an agent out; and only a request
// that presents the token may bring a body: any other is refused from its head, its body unread, and its
// connection closed. No request holds the database lock while it waits on the network: the token is read
// between reading a request's head and the next read. A large answer holds its share in the answer gate
// (app/answer_gate.hpp) until its sending ends or fails, and an answer whose reader takes too little of it
// for a few seconds gives it back and ends its connection. A call that hands its work on is watched: when
// its connection is reset or fails meanwhile it is told so (CallWatch) and reads nothing more; a client
// that only half-closes gets its answer.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_service.hpp"
#include "json/node.hpp"
#include "util/error.hpp"

namespace korvessa::app {
struct AppState;
}

namespace korvessa::mcp {

class McpServer;

// The largest request an agent may have to send: update_settings with the
// largest logo the settings keep, every byte of it possibly written as a
// six-byte "\u00XX" escape, and room for the other settings and the
// JSON-RPC envelope.
inline constexpr std::size_t kMaxRequestBodyBytes = 6 * app::kWhiteLabelLogoMaxBytes + 64 * 1024;
// The small limit: past it a body to any other path than "/mcp" is refused
// as too large, and a client refused from its head may go on sending twice
// it before its connection is cut.
inline constexpr std::size_t kMaxUnauthenticatedBodyBytes = 1u << 20;
inline constexpr std::size_t kMaxConnections = 256;
inline constexpr std::size_t kMaxSessions = 1024;
inline constexpr std::chrono::seconds kIdleConnectionTimeout{120};
inline constexpr std::chrono::seconds kUnauthenticatedTimeout{10};
// The documented rate a reply's reader keeps up: kProgressBytes per stall
// period. Its progress is measured at its side (what the kernel no longer
// holds of the reply), which shows in steps: a large reply whose reader takes
// less than kProgressBytes in ten periods is dropped and its connection
// reset, and the cut is
// logged. A small one is cut when less than kProgressBytes of it goes out in a period.
inline constexpr std::chrono::seconds kStallTimeout{3};
inline constexpr std::size_t kProgressBytes = 64 * 1024;
// A session that made a call past "initialize" and has been idle this long
// may be ended to make room for a new one.
inline constexpr std::chrono::minutes kSessionIdleLimit{10};
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

inline constexpr std::string_view kBanner = "Korvessa MCP server. Connect your MCP client to /mcp";
inline constexpr std::string_view kHostRefusal = "Forbidden: Host header is not allowed";
inline constexpr std::string_view kOriginRefusal = "Forbidden: Origin header is not allowed";

struct McpServerOptions {
    // The base port; none reads KORVESSA_MCP_PORT. 0 (tests only) binds an
    // ephemeral port and records the port actually bound.
    std::optional<std::uint16_t> base_port;
    std::size_t max_body_bytes = kMaxRequestBodyBytes;
    std::size_t max_unauthenticated_body_bytes = kMaxUnauthenticatedBodyBytes;
    std::size_t max_sessions = kMaxSessions;
    // Beyond it a newcomer takes the slot of the oldest idle connection that
    // has not presented the token; without one, that of the call waiting for
    // room or the answer left untaken the longest, then that of the connection
    // idle the longest (platform/connection_slots.hpp); only while every
    // connection is handling a request is the newcomer closed at once.
    std::size_t max_connections = kMaxConnections;
    // How long a connection that presented the token may stay idle between
    // requests (never while a request is being handled).
    std::chrono::steady_clock::duration idle_timeout = kIdleConnectionTimeout;
    // How long a connection has for each request until one presents the token.
    std::chrono::steady_clock::duration unauthenticated_timeout = kUnauthenticatedTimeout;
    // The reader's rate a reply asks for: progress_bytes per stall_timeout.
    std::chrono::steady_clock::duration stall_timeout = kStallTimeout;
    std::size_t progress_bytes = kProgressBytes;
    // How long a call waits for room among the large answers before "busy".
    std::chrono::steady_clock::duration gate_wait = std::chrono::seconds(30);
    // Sessions idle at least this long give way to new ones at the limit.
    std::chrono::steady_clock::duration session_idle_limit = kSessionIdleLimit;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    // The wait after a failed accept (out of descriptors, say) before the next.
    std::chrono::steady_clock::duration accept_pause = std::chrono::milliseconds(50);
    // Makes the server of each new session; none: one over the shared state.
    std::function<std::shared_ptr<const McpServer>(app::AppState&)> new_session;
};

// A POST body read as a JSON-RPC message, with the checks the endpoint makes
// before any session is looked up. Bodies nested beyond the JSON depth limit
// are parse errors, like bodies that are not JSON.
struct RpcEnvelope {
    enum class Kind { parse_error, invalid_request, request, notification_or_response };
    Kind kind = Kind::parse_error;
    // For a request: its method and id; params is null when absent.
    std::string method;
    json::Value id;
    json::Value params;
};
RpcEnvelope read_rpc_envelope(std::string_view body);

// base, base+1, ... at most ten ports, never past 65535.
std::vector<std::uint16_t> candidate_ports(std::uint16_t base);

// Host names a request to "/mcp" may carry, with or without a decimal port
// from 1 to 65535: localhost (in any case), 127.0.0.1, [::1]. Nothing else
// may follow the name (no user info).
bool is_allowed_host(std::string_view host);

// An Origin that names a loopback web page: http(s):// and one of those
// names, with or without a decimal port.
bool is_loopback_origin(std::string_view origin);

// Binds the first free candidate on 127.0.0.1, records the state in
// AppState's McpStatus and serves until the process ends. Completes only
// with an error, after recording it.
boost::asio::awaitable<Result<void>> start_mcp_server(app::AppState& state, McpServerOptions options = {});

// The set-up hook: spawns start_mcp_server on the runtime and logs its end.
void start_mcp_server_task(app::AppState& state);

}  // namespace korvessa::mcp
