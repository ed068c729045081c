#pragma once
// One MCP session over a fresh in-memory database, and helpers to call it.
#include "app/app_state.hpp"
#include "db/database.hpp"
#include "mcp/server/server.hpp"
#include "support/run_awaitable.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvessa::mcp {

class McpSessionTest : public ::testing::Test {
protected:
    McpSessionTest() {
        state.db = db::Database::open_in_memory().value();
        session = std::make_shared<McpSession>(std::make_shared<const McpServer>(state));
    }

    RpcOutcome call(const std::string& method, json::Value params = nullptr) {
        return korvessa::testing::run_awaitable(io, handle_mcp_request(*session, method, std::move(params)));
    }

    // The result as a value; fails the test on an error.
    json::Value result(const std::string& method, json::Value params = nullptr) {
        auto outcome = call(method, std::move(params));
        if (auto* e = std::get_if<RpcError>(&outcome)) {
            ADD_FAILURE() << method << " failed: " << e->code << " " << e->message;
            return nullptr;
        }
        return json::Value::parse(std::get<RpcResult>(outcome).json);
    }

    RpcError error(const std::string& method, json::Value params = nullptr) {
        auto outcome = call(method, std::move(params));
        if (auto* e = std::get_if<RpcError>(&outcome)) return *e;
        ADD_FAILURE() << method << " succeeded: " << std::get<RpcResult>(outcome).json;
        return {};
    }

    // tools/call with the arguments given as JSON text ("" for none).
    RpcOutcome call_tool(const std::string& name, const std::string& arguments) {
        json::Value params{{"name", name}};
        if (!arguments.empty()) params["arguments"] = json::Value::parse(arguments);
        return call("tools/call", std::move(params));
    }

    // The -32603 message of a tool.
    std::string failure(const std::string& tool, const std::string& args) {
        auto outcome = call_tool(tool, args);
        if (auto* e = std::get_if<RpcError>(&outcome)) {
            EXPECT_EQ(e->code, kInternalError);
            return e->message;
        }
        ADD_FAILURE() << tool << " succeeded: " << std::get<RpcResult>(outcome).json;
        return {};
    }
    // The text of a result flagged as an error.
    std::string refusal(const std::string& tool, const std::string& args) {
        auto outcome = call_tool(tool, args);
        if (auto* r = std::get_if<RpcResult>(&outcome)) {
            auto v = json::Value::parse(r->json);
            EXPECT_TRUE(v["isError"].get<bool>()) << r->json;
            return v["content"][0]["text"];
        }
        ADD_FAILURE() << tool << " failed: " << std::get<RpcError>(outcome).message;
        return {};
    }

    boost::asio::io_context io;
    app::AppState state;
    std::shared_ptr<McpSession> session;
};

}  // namespace korvessa::mcp
