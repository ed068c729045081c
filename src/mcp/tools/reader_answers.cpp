/*
 * Rewrites the names and ratings of tool answers in place, with one overload per answer shape.
 * Names go through reader_name and ratings through reports::rating_value. Typed records are
 * changed directly, while JSON values are probed member by member, so a missing key or a value of
 * another type is left as it is. Each pass overwrites its input, and a name that still holds '&'
 * would be converted again, so run it once per value.
 */
#include "mcp/tools/reader_answers.hpp"

#include "reports/render/render_escape.hpp"
#include "reports/score/rating.hpp"

namespace korvessa::mcp {

namespace {

void decode_member(json::Value& object, const char* key) {
    if (!object.is_object()) return;
    const auto it = object.find(key);
    // Looked up with find, so an absent key is not added to the answer.
    if (it != object.end() && it->is_string()) *it = reader_name(it->get<std::string>());
}

void round_member(json::Value& object, const char* key) {
    if (!object.is_object()) return;
    const auto it = object.find(key);
    if (it != object.end() && it->is_number()) *it = reports::rating_value(it->get<double>());
}

void sections_as_reader(json::Value& sections) {
    if (!sections.is_object()) return;
    if (auto map = sections.find("map_visibility"); map != sections.end() && map->is_object())
        if (auto table = map->find("competitor_table"); table != map->end() && table->is_array())
            for (auto& row : *table) {
                decode_member(row, "name");
                round_member(row, "rating");
            }
    // round_member itself skips a non-object, so a null profile needs no check here.
    if (auto profile = sections.find("google_profile"); profile != sections.end())
        round_member(*profile, "rating");
}

}  // namespace

std::string reader_name(std::string_view stored) {
    // Most names hold no reference: a large scan answer is not copied for them.
    if (stored.find('&') == std::string_view::npos) return std::string(stored);
    return reports::reader_text(stored);
}

namespace {
void round_rating(std::optional<double>& rating) {
    // An absent average stays absent rather than becoming 0.
    if (rating) rating = reports::rating_value(*rating);
}
}  // namespace

void read_as_reader(models::ReportRecord& record) {
    record.business_name = reader_name(record.business_name);
}

void read_as_reader(std::vector<models::ReportListRow>& rows) {
    for (auto& row : rows) row.business_name = reader_name(row.business_name);
}

void read_as_reader(json::Value& report_value) {
    if (!report_value.is_object()) return;
    decode_member(report_value, "business_name");
    // The name may also sit under "report"; each place is decoded on its own.
    if (auto report = report_value.find("report"); report != report_value.end())
        decode_member(*report, "business_name");
    if (auto sections = report_value.find("sections"); sections != report_value.end())
        sections_as_reader(*sections);
}

void read_as_reader(models::ScanResult& point) {
    // Without '&' reader_name would only copy the name and assign the same text back.
    for (auto& business : point.top_results)
        if (business.name.find('&') != std::string::npos) business.name = reader_name(business.name);
}

void read_as_reader(models::ScanCompetitors& board) {
    round_rating(board.benchmark.top3_avg_rating);
    round_rating(board.benchmark.target_avg_rating);
    for (auto& entry : board.competitors) {
        entry.name = reader_name(entry.name);
        round_rating(entry.avg_rating);
    }
}

void read_as_reader(std::vector<models::CompetitorTrend>& trends) {
    for (auto& trend : trends) trend.name = reader_name(trend.name);
}

}  // namespace korvessa::mcp
