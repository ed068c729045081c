// Arbitrary bytes as the body of an MCP POST that passed the bearer, Host and
// Origin checks: the JSON-RPC envelope read by the transport's own reader, then the
// session's request handling. tools/call stops after the tool's argument
// decoding (a handler may reach the network, files or the scan engine);
// prompts and the fixed answers run in full. Every answer must be JSON.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "json/node.hpp"
#include "mcp/server/server.hpp"
#include "mcp/server/transport.hpp"

namespace {

using namespace korvessa;

mcp::RpcOutcome run_request(mcp::McpSession& session, std::string method, json::Value params) {
    boost::asio::io_context io;
    std::optional<mcp::RpcOutcome> outcome;
    std::exception_ptr failure;
    boost::asio::co_spawn(
        io, mcp::handle_mcp_request(session, std::move(method), std::move(params), mcp::ToolCalls::decode_only),
        [&](std::exception_ptr e, mcp::RpcOutcome r) {
            failure = e;
            outcome = std::move(r);
        });
    io.run();
    if (failure) std::rethrow_exception(failure);
    if (!outcome) __builtin_trap();  // the request never finished
    return std::move(*outcome);
}

void check_answer(const json::Value& id, const mcp::RpcOutcome& outcome) {
    if (!json::parse_value(mcp::render_rpc_response(id, outcome))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static app::AppState state;  // no database, engine or HTTP client
    static auto server = std::make_shared<const mcp::McpServer>(state);

    // The transport's own reading of the body, with its depth limit.
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    mcp::RpcEnvelope envelope = mcp::read_rpc_envelope(body);
    // Parse errors, invalid requests, notifications and responses get a fixed answer.
    if (envelope.kind != mcp::RpcEnvelope::Kind::request) return 0;

    mcp::McpSession session(server);
    const json::Value id = envelope.id;
    std::string method = std::move(envelope.method);
    json::Value params = std::move(envelope.params);
    if (method == "initialize") {
        check_answer(id, run_request(session, std::move(method), std::move(params)));
        return 0;
    }
    mcp::RpcOutcome outcome;
    try {
        outcome = run_request(session, std::move(method), std::move(params));
    } catch (const std::exception&) {
        // The transport answers an internal error; a tool must not get here.
        __builtin_trap();
    }
    check_answer(id, outcome);
    return 0;
}
