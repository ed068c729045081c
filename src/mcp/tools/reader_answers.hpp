#pragma once
// Scan text in tool answers as a reader reads it. Names from a Maps result
// page are stored with the page's character references ("Joe&#39;s &amp;
// Co") and ratings averaged over points carry the noise of binary fractions
// (4.799999999999999). An agent writes its copy from these answers, so they
// carry each name decoded once and each rating as the documents print it;
// the stored data stays as it is.
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "models/analytics.hpp"
#include "models/report_record.hpp"
#include "models/scan.hpp"

namespace korvessa::mcp {

// A stored scan name decoded once.
std::string reader_name(std::string_view stored);

// The report's business name decoded, in place.
void read_as_reader(models::ReportRecord& record);
void read_as_reader(std::vector<models::ReportListRow>& rows);
// A report row or working-state value: `business_name`, and in `sections`
// the competitor names and every rating.
void read_as_reader(json::Value& report_value);
// The businesses listed at one point, the leaderboard of a scan (names and
// average ratings) and the trends of a project (names).
void read_as_reader(models::ScanResult& point);
void read_as_reader(models::ScanCompetitors& board);
void read_as_reader(std::vector<models::CompetitorTrend>& trends);

}  // namespace korvessa::mcp
