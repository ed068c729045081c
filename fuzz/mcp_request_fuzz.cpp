// Arbitrary bytes as the body of an MCP POST that passed the bearer, Host and
// Origin checks: the JSON-RPC envelope as the transport reads it, then the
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
#include "mcp/server.hpp"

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

    // The envelope checks of the transport's POST handler, in its order.
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    json::Value message = json::Value::parse(body, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return 0;
    if (!message.is_object() || message.value("jsonrpc", json::Value()) != "2.0") return 0;
    auto method_it = message.find("method");
    auto id_it = message.find("id");
    const bool has_method = method_it != message.end();
    const bool has_id = id_it != message.end();
    if ((has_method && !method_it->is_string()) || (has_id && !id_it->is_string() && !id_it->is_number_integer()) ||
        (!has_method && (!has_id || (!message.contains("result") && !message.contains("error")))))
        return 0;
    if (!has_method || !has_id) return 0;  // notifications and responses get no answer

    mcp::McpSession session(server);
    std::string method = method_it->get<std::string>();
    json::Value params = message.value("params", json::Value());
    if (method == "initialize") {
        check_answer(*id_it, run_request(session, std::move(method), std::move(params)));
        return 0;
    }
    mcp::RpcOutcome outcome;
    try {
        outcome = run_request(session, std::move(method), std::move(params));
    } catch (const std::exception&) {
        // The transport answers an internal error; a tool must not get here.
        __builtin_trap();
    }
    check_answer(*id_it, outcome);
    return 0;
}
