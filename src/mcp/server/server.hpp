#pragma once
// mcp/server: JSON-RPC sessions, bearer check and the HTTP transport; the top of mcp/.
// MCP request handling for one session: server information and version
// negotiation at "initialize", the method table (tools, prompts, fixed
// answers for the rest) and the error rules of tools/call.
#include <array>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tools/protocol.hpp"

namespace korvessa::mcp {

inline constexpr std::string_view kServerProtocolVersion = "2025-11-25";
inline constexpr std::array<std::string_view, 5> kSupportedProtocolVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};

inline constexpr std::string_view kServerInstructions =
    "Korvessa local SEO rank tracker. Use these tools to read projects, scans, and results, and to start or "
    "cancel "
    "Google Maps ranking scans. Reports are built by you, the agent: for a client, "
    "get_project_period_summary, "
    "get_keyword_history and export_scan_image supply the data and the korvessa-client-report prompt carries "
    "the "
    "playbook; for a prospect sales pitch, the report_* tools generate a written report for any business "
    "observed "
    "in a scan and the korvessa-prospect-report prompt carries the playbook.";

// The client's value when it is one of the supported versions, else ours.
std::string_view negotiate_protocol_version(const json::Value& initialize_params);

// The result of "initialize" for the negotiated version.
std::string server_info(std::string_view protocol_version);

// One MCP session: its server handle and what the client said at "initialize".
class McpSession {
   public:
    explicit McpSession(std::shared_ptr<const McpServer> server) : server_(std::move(server)) {}
    [[nodiscard]] const std::shared_ptr<const McpServer>& server() const { return server_; }
    void set_client_params(json::Value params) {
        std::lock_guard lock(mu_);
        client_params_ = std::move(params);
    }

   private:
    std::shared_ptr<const McpServer> server_;
    std::mutex mu_;
    std::optional<json::Value> client_params_;  // GUARDED_BY(mu_)
};

// What tools/call does with a tool it found: run it, or stop once its
// arguments are decoded (the fuzz target's way: a handler may reach the
// network, files or the scan engine).
enum class ToolCalls { run, decode_only };

// Answers one request of the session; `params` is null when the request had
// none. With `reply_id`, the id of the JSON-RPC response to come, a tool
// may answer with the whole response (RpcResult::is_response), its large
// text written once into its final place. `watch`: the transport's over
// the call (see CallWatch).
boost::asio::awaitable<RpcOutcome> handle_mcp_request(McpSession& session, std::string method,
                                                      json::Value params, ToolCalls tools = ToolCalls::run,
                                                      const json::Value* reply_id = nullptr,
                                                      std::shared_ptr<CallWatch> watch = nullptr);

// {"jsonrpc":"2.0","id":...,"result":...} or {...,"error":{...}}; a result
// that is already the whole response is handed back as it is.
std::string render_rpc_response(const json::Value& id, RpcOutcome outcome);

// The response to a tools/call of this id up to the opening quote of the
// result's text item.
std::string reply_opening(const json::Value& id);

}  // namespace korvessa::mcp
