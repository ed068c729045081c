/*
 * Supplies the database tests with databases, SQL shortcuts and ready-made records. A test opens a
 * database in memory, or a file inside a temporary folder, fills it from the record factories or
 * with raw SQL, and reads single values back. The raw SQL helpers that take a Database go through
 * its locked connection, while one helper opens the file separately to act as a second writer.
 * Helpers that return a value throw on failure, because the fatal gtest assertions work only in
 * functions returning void.
 */
#pragma once
// Record factories and raw SQL helpers for the database tests.
#include "db/database.hpp"
#include "models/project.hpp"
#include "models/scan.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace korvessa::db::testing {

inline std::shared_ptr<Database> fresh_db(const OpenOptions& options = {}) {
    auto db = Database::open_in_memory(options);
    if (!db) throw std::runtime_error("open_in_memory: " + db.error().message);
    return *db;
}

// Runs SQL text directly (fixtures and corruption of rows on purpose).
inline void exec(Database& db, const std::string& sql) {
    auto conn = db.lock_connection();
    auto r = conn.execute_batch(sql);
    // A failed assertion returns from this helper only; the calling test carries on.
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
}

// Runs SQL text through a connection of its own on the database file, as
// another process (a sync tool, a repair script) would.
inline void exec_elsewhere(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* raw = nullptr;
    // Without the create flag a wrong path fails here instead of leaving a new empty database.
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
    // Waits up to five seconds for a lock held by another connection before reporting busy.
    sqlite3_busy_timeout(raw, 5000);
    char* msg = nullptr;
    // SQLite keeps foreign key enforcement per connection, so it is switched on here for cascades
    // to run.
    const int rc = sqlite3_exec(raw, ("PRAGMA foreign_keys = ON; " + sql).c_str(), nullptr, nullptr, &msg);
    // Copies the message before it is freed, and closes the connection before the assertion can
    // return early.
    const std::string error = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << error;
}

inline std::int64_t count(Database& db, const std::string& sql) {
    auto conn = db.lock_connection();
    auto st = conn.prepare(sql);
    if (!st) throw std::runtime_error(st.error().message);
    auto v = st->query_single<std::int64_t>();
    if (!v) throw std::runtime_error(v.error().message);
    return *v;
}

inline std::optional<std::string> text(Database& db, const std::string& sql) {
    auto conn = db.lock_connection();
    auto st = conn.prepare(sql);
    if (!st) throw std::runtime_error(st.error().message);
    // The outer optional is empty when no row matched, the inner one when the column is NULL; both
    // come back as nullopt.
    auto v = st->query_optional<std::optional<std::string>>();
    if (!v) throw std::runtime_error(v.error().message);
    return v->value_or(std::nullopt);
}

inline models::Project make_project(std::string id, std::string updated_at = "2024-01-01T00:00:00+00:00") {
    models::Project p;
    p.id = std::move(id);
    p.name = "Project " + p.id;
    p.business_name = "Biz " + p.id;
    p.latitude = 40.5;
    p.longitude = -73.25;
    p.keywords = {"plumber", "emergency plumber"};
    p.grid_size = 5;
    p.grid_spacing_meters = 500.0;
    p.created_at = "2024-01-01T00:00:00+00:00";
    p.updated_at = std::move(updated_at);
    return p;
}

inline models::Scan make_scan(std::string id, std::string project_id, std::string keyword,
                              models::ScanStatus status, std::optional<std::string> started_at,
                              std::optional<std::string> completed_at) {
    models::Scan s;
    s.id = std::move(id);
    s.project_id = std::move(project_id);
    s.keyword = std::move(keyword);
    s.status = status;
    // 25 points match the 5 by 5 grid of make_project. Completed points stay 0 whatever the
    // status, so a test that needs progress sets it.
    s.total_points = 25;
    s.completed_points = 0;
    s.grid_spacing_meters = 500.0;
    s.started_at = std::move(started_at);
    s.completed_at = std::move(completed_at);
    return s;
}

inline models::ScanResult make_result(std::string id, std::string scan_id, std::optional<std::int32_t> rank,
                                      std::size_t top_count = 3) {
    models::ScanResult r;
    r.id = std::move(id);
    r.scan_id = std::move(scan_id);
    r.latitude = 40.5;
    r.longitude = -73.25;
    r.rank = rank;
    r.found = rank.has_value();
    for (std::size_t i = 0; i < top_count; ++i) {
        models::TopResult t;
        // The name contains quote marks, as in Business "0", so storing it as JSON has to escape
        // them.
        t.name = "Business \"" + std::to_string(i) + "\"";
        t.rating = 4.5;
        t.review_count = static_cast<std::int32_t>(10 * i);
        t.place_id = "ChIJ" + std::to_string(i);
        r.top_results.push_back(std::move(t));
    }
    r.scanned_at = "2024-01-01T00:00:05+00:00";
    return r;
}

// A throw-away folder, removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("korvessa-db-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace korvessa::db::testing
