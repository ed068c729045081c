#pragma once
// An MCP session over a database holding one project, one completed scan and
// reports in any status, with helpers for the three outcome forms of a tool.
#include <string>

#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scans.hpp"
#include "unit/db/db_fixtures.hpp"
#include "unit/mcp/fixture.hpp"
#include "unit/reports/section_fixtures.hpp"

namespace korvessa::mcp::testing {

class ReportToolTest : public McpSessionTest {
   protected:
    ReportToolTest() {
        auto project = db::testing::make_project("p");
        project.address = "12 Main St, Springfield, IL 62704";
        EXPECT_TRUE(db::insert_project(*state.db, project));
        EXPECT_TRUE(db::insert_scan(
            *state.db, db::testing::make_scan("s", "p", " emergency plumber ", models::ScanStatus::completed,
                                              "2024-06-01T09:00:00Z", "2024-06-01T09:10:00Z")));
    }

    enum class Stage { queued, collecting, complete, failed };

    std::string make_report(Stage stage = Stage::complete,
                            models::ReportKind kind = models::ReportKind::prospect,
                            const std::string& sections = reports::testing::full_document()) {
        auto& db = *state.db;
        const std::string id = db::create_report(db, "p", "s", "ChIJ1", "Joe's", kind).value().id;
        if (stage == Stage::queued) return id;
        EXPECT_TRUE(db::start_report_collection(db, id).value());
        if (stage == Stage::complete) {
            EXPECT_TRUE(db::complete_report(db, id, sections, "{}", 2).value());
        } else if (stage == Stage::failed) {
            EXPECT_TRUE(db::fail_report(db, id, "boom").value());
        }
        return id;
    }

    void set_extra_json(const std::string& id, const std::string& text) {
        db::testing::exec(*state.db,
                          "UPDATE reports SET extra_json = '" + text + "' WHERE id = '" + id + "'");
    }
    std::string extra_json(const std::string& id) {
        return db::testing::text(*state.db, "SELECT extra_json FROM reports WHERE id = '" + id + "'")
            .value_or("NULL");
    }

    // The successful answer as a value; fails the test otherwise.
    json::Value ok(const std::string& tool, const std::string& args) {
        auto outcome = call_tool(tool, args);
        if (auto* e = std::get_if<RpcError>(&outcome)) {
            ADD_FAILURE() << tool << " failed: " << e->message;
            return nullptr;
        }
        auto result = json::Value::parse(std::get<RpcResult>(outcome).json);
        EXPECT_FALSE(result["isError"].get<bool>()) << result.dump();
        return json::Value::parse(result["content"][0]["text"].get<std::string>());
    }
    // The answer's text exactly as sent.
    std::string ok_text(const std::string& tool, const std::string& args) {
        auto outcome = call_tool(tool, args);
        if (auto* e = std::get_if<RpcError>(&outcome)) {
            ADD_FAILURE() << tool << " failed: " << e->message;
            return {};
        }
        return json::Value::parse(std::get<RpcResult>(outcome).json)["content"][0]["text"];
    }
};

inline constexpr const char* kClientAuditRefusal =
    "This is a client audit: it is data-only (no AI copy, extras, or rendered report). Read its sections and "
    "score with report_get and build the client report yourself.";

}  // namespace korvessa::mcp::testing
