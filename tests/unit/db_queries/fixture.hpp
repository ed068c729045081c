#pragma once
// A fresh in-memory database with the real schema per test, and row writers
// that go straight to SQL so these tests do not lean on the other row modules.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "util/time.hpp"

namespace korvessa::testing {

inline util::SysTime at(std::string_view rfc3339) {
    auto t = util::parse_rfc3339(rfc3339);
    EXPECT_TRUE(t) << rfc3339;
    return util::SysTime{std::chrono::duration_cast<util::SysTime::duration>(t.value().time_since_epoch())};
}

class DbFixture : public ::testing::Test {
   protected:
    void SetUp() override {
        auto opened = db::Database::open_in_memory();
        ASSERT_TRUE(opened) << opened.error().message;
        db_ = *opened;
    }

    db::Database& db() { return *db_; }

    // Runs one statement with bound values; fails the test on error.
    template <class... Ts>
    void exec(std::string_view sql, const Ts&... values) {
        auto conn = db_->lock_connection();
        auto st = conn.prepare(sql);
        ASSERT_TRUE(st) << st.error().message;
        if constexpr (sizeof...(Ts) > 0) {
            auto b = st->bind_all(values...);
            ASSERT_TRUE(b) << b.error().message;
        }
        auto r = st->exec();
        ASSERT_TRUE(r) << sql << ": " << r.error().message;
    }

    // The first column of the first row as text ("<NULL>" for NULL).
    template <class... Ts>
    std::string text(std::string_view sql, const Ts&... values) {
        auto conn = db_->lock_connection();
        auto st = conn.prepare(sql);
        if (!st) return "<error: " + st.error().message + ">";
        if constexpr (sizeof...(Ts) > 0) {
            if (!st->bind_all(values...)) return "<bind error>";
        }
        auto v = st->template query_single<std::optional<std::string>>();
        if (!v) return "<error: " + v.error().message + ">";
        return v->value_or("<NULL>");
    }

    void add_project(std::string_view id) {
        exec(
            "INSERT INTO projects (id, name, business_name, latitude, longitude, keywords, created_at, "
            "updated_at) "
            "VALUES (?1, 'Name', 'Business', 0.0, 0.0, '[]', '2025-01-01T00:00:00+00:00', "
            "'2025-01-01T00:00:00+00:00')",
            id);
    }

    struct ScanRow {
        std::string id;
        std::string project_id = "p1";
        std::string keyword = "plumber";
        std::string status = "completed";
        std::optional<std::int64_t> total_points = 0;
        std::optional<std::int64_t> completed_points = 0;
        std::optional<std::string> started_at = "2025-03-01T10:00:00+00:00";
        std::optional<std::string> completed_at = "2025-03-01T10:05:00+00:00";
        std::optional<double> cost_usd = std::nullopt;
    };

    void add_scan(const ScanRow& s) {
        exec(
            "INSERT INTO scans (id, project_id, keyword, status, total_points, completed_points, started_at, "
            "completed_at, cost_usd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            s.id, s.project_id, s.keyword, s.status, s.total_points, s.completed_points, s.started_at,
            s.completed_at, s.cost_usd);
    }

    // One point result; found exactly when a rank is given.
    void add_result(std::string_view scan_id, std::optional<std::int64_t> rank) {
        const std::string id = std::string(scan_id) + "-r" + std::to_string(++result_counter_);
        exec(
            "INSERT INTO scan_results (id, scan_id, latitude, longitude, rank, found, scanned_at) "
            "VALUES (?1, ?2, 0.0, 0.0, ?3, ?4, '2025-03-01T10:01:00+00:00')",
            id, scan_id, rank, rank.has_value());
    }

    // The tests that need read connections use a database file instead.
    void use_database(std::shared_ptr<db::Database> db) { db_ = std::move(db); }

   private:
    std::shared_ptr<db::Database> db_;
    int result_counter_ = 0;
};

}  // namespace korvessa::testing
