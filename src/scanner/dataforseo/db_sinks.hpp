#pragma once
// The provider's ledgers and log on the application database.
#include <memory>

#include "db/database.hpp"
#include "scanner/dataforseo/environment.hpp"

namespace korvessa::scanner::dataforseo {

// scans.cost_usd, api_usage and the spend summary's month_usd.
class DatabaseUsageStore final : public UsageStore {
   public:
    explicit DatabaseUsageStore(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}
    Result<double> month_spend_usd() override;
    Result<void> set_scan_cost(std::string_view scan_id, double cost_usd) override;
    Result<void> upsert_scan_api_usage(std::string_view scan_id, std::string_view provider,
                                       std::string_view mode, std::int64_t points, double cost_usd) override;

   private:
    std::shared_ptr<db::Database> db_;
};

// The system_log table (a failed write is printed, never returned).
class DatabaseSystemLog final : public SystemLogSink {
   public:
    explicit DatabaseSystemLog(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}
    void write(models::LogCategory category, models::LogSeverity severity, std::string_view event_type,
               std::string_view description, const json::Value& details) override;

   private:
    std::shared_ptr<db::Database> db_;
};

}  // namespace korvessa::scanner::dataforseo
