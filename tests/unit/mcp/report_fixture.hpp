#pragma once
// One MCP session with a project, a completed scan that saw three businesses,
// a scan engine whose worker never runs (created reports stay queued), a
// data folder and HOME in a throw-away tree.
#include <filesystem>
#include <string>

#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scans.hpp"
#include "reports/audit/sections.hpp"
#include "scanner/engine/engine.hpp"
#include "scanner/engine/store.hpp"
#include "unit/db/db_fixtures.hpp"
#include "unit/mcp/fixture.hpp"
#include "unit/platform/scoped_env.hpp"
#include "unit/reports/section_fixtures.hpp"
#include "unit/util/temp_tree.hpp"

namespace korvessa::mcp {

class ReportToolsTest : public McpSessionTest {
   protected:
    struct NullSink : scanner::engine::EventSink {
        void emit(std::string, std::string) override {}
    };

    // `on_file`: the database is a file in the tree, which other connections
    // can open, rather than in memory.
    explicit ReportToolsTest(bool on_file = false) {
        if (on_file) state.db = db::Database::open(tree.dir("db")).value();
        scanner::engine::EngineServices services;
        services.store = std::make_shared<scanner::engine::DbScanStore>(state.db);
        services.events = std::make_shared<NullSink>();
        state.engine = scanner::engine::ScanEngine::create(io.get_executor(), services);
        state.data_dir = tree.dir("data");
        home = tree.dir("home");
        env.set("HOME", home.string());
        env.set("XDG_CONFIG_HOME", (home / ".config").string());
        env.set("XDG_DATA_HOME", (home / ".local" / "share").string());
        using namespace db::testing;
        EXPECT_TRUE(db::insert_project(*state.db, make_project("p1")));
        EXPECT_TRUE(db::insert_project(*state.db, make_project("p2")));
        add_scan("done", "p1", models::ScanStatus::completed, "2024-02-01T00:00:00+00:00");
    }
    ~ReportToolsTest() override { state.engine->close(); }

    // A scan whose two points list Business "0".."2" (ChIJ0..ChIJ2), unless `listed` is 0.
    void add_scan(const std::string& id, const std::string& project, models::ScanStatus status,
                  std::optional<std::string> completed_at, std::size_t listed = 3) {
        using namespace db::testing;
        ASSERT_TRUE(db::insert_scan(
            *state.db,
            make_scan(id, project, "plumber", status, "2024-01-01T00:00:00+00:00", std::move(completed_at))));
        for (int i = 1; i <= 2; ++i)
            ASSERT_TRUE(
                db::insert_scan_result(*state.db, make_result(id + "-r" + std::to_string(i), id, i, listed)));
    }

    void sql(const std::string& statement) { db::testing::exec(*state.db, statement); }

    // A report row moved straight to `status` with these stored documents.
    std::string add_report(const std::string& place, models::ReportStatus status,
                           models::ReportKind kind = models::ReportKind::prospect,
                           const std::string& created_at = "2024-03-01T00:00:00+00:00",
                           std::optional<std::string> sections = std::nullopt,
                           std::optional<std::string> score = std::nullopt) {
        auto r = db::create_report(*state.db, "p1", "done", place, "Business", kind);
        EXPECT_TRUE(r);
        auto quoted = [](const std::optional<std::string>& t) {
            if (!t) return std::string("NULL");
            std::string q = "'";
            for (char c : *t) q += c == '\'' ? std::string("''") : std::string(1, c);
            return q + "'";
        };
        sql("UPDATE reports SET status = '" + std::string(json::enum_text(status)) + "', created_at = '" +
            created_at + "', sections_json = " + quoted(sections) + ", score_json = " + quoted(score) +
            " WHERE id = '" + r->id + "'");
        return r->id;
    }

    static reports::ReportSections minimal_sections() {
        return reports::parse_report_sections(reports::testing::minimal_document()).value();
    }
    static std::string text_of(const reports::ReportSections& s) {
        return reports::serialize_report_data(s).value();
    }

    // The successful answer of a tool as a value; fails the test otherwise.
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

    korvessa::testing::TempTree tree;
    korvessa::testing::ScopedEnv env;
    std::filesystem::path home;
};

}  // namespace korvessa::mcp
