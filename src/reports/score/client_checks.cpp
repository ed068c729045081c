/*
 * Turns away client audits and matches a project's business name to a listing in a completed scan.
 * require_completed_scan checks the scan row first, then takes the scan's business list through a
 * memo keyed by scan id, which is built from the stored point lists. The matched place id, the
 * short candidate list and the full id list all come from that one list. pick_audit_business words
 * the refusal for a name that was not observed.
 */
#include "reports/score/client_checks.hpp"

#include "db/reports.hpp"
#include "db/scan_memo.hpp"
#include "db/scans.hpp"
#include "json/codec.hpp"
#include "models/report_record.hpp"
#include "models/scan.hpp"
#include "models/top_results_reader.hpp"
#include "reports/score/business_list.hpp"
#include "scanner/parser/names.hpp"

namespace korvessa::reports {

namespace {
constexpr std::size_t kCandidateCount = 5;

using Listed = std::vector<ScanBusiness>;

// Approximates the memory a kept list holds, for the memo's size callback. Capacity is counted
// rather than length because that is what a string has room for.
std::size_t bytes_of(const Listed& listed) {
    std::size_t n = sizeof listed;
    for (const auto& b : listed)
        n += sizeof b + b.place_id.capacity() + b.name.capacity() + (b.category ? b.category->capacity() : 0);
    return n;
}

// The businesses of a completed scan with a place id, most visible first,
// kept per scan: its rows no longer change.
Result<std::shared_ptr<const Listed>> listed_businesses(const db::KeptReads& reads,
                                                        std::string_view scan_id) {
    return db::memoized<Listed>(
        reads, scan_id, "listed businesses",
        [&]() -> Result<Listed> {
            auto points = db::list_scan_point_lists(
                reads.db(), scan_id,
                models::kTopPlaceId | models::kTopRating | models::kTopReviewCount | models::kTopCategory);
            if (!points) return points.error();
            // grid_competitors drops entries with no place id but keeps an empty id as a business
            // of its own, so empty ids are filtered out here.
            Listed listed;
            for (auto& b : grid_competitors(*points))
                if (!b.place_id.empty()) listed.push_back(std::move(b));
            return listed;
        },
        [](const Listed& l) { return bytes_of(l); });
}
}  // namespace

std::optional<std::string> refuse_client_audit(db::Database& db, std::string_view report_id) {
    auto report = db::get_report(db, report_id);
    // A failed read, then a missing report, must be ruled out before kind can be read.
    if (report && *report && (*report)->kind == models::ReportKind::client)
        return std::string(kClientAuditRefusal);
    return std::nullopt;
}

Result<ClientBusinessMatch> require_completed_scan(const db::KeptReads& reads, std::string_view scan_id,
                                                   std::string_view business_name) {
    auto scan = db::get_scan_row(reads.db(), scan_id);
    if (!scan) return scan.error();
    if (!*scan) return Error("Scan " + std::string(scan_id) + " not found");
    // This must come before the list is fetched: the list is kept per scan id, and one taken from
    // a scan still running would go stale.
    if ((*scan)->status != models::ScanStatus::completed)
        return Error("Reports can only be generated from a completed scan (scan " + std::string(scan_id) +
                     " is '" + std::string(json::enum_text((*scan)->status)) + "').");
    auto kept = listed_businesses(reads, scan_id);
    if (!kept) return kept.error();
    // A reference into the shared list; kept owns a share of it and has to outlive the uses below.
    const Listed& listed = **kept;

    // A name without a match is not an error: place_id stays empty while the candidates and ids
    // are still filled in.
    ClientBusinessMatch match;
    // The name key the result parser uses, so the audit finds the listing the
    // project's own rank was read from.
    if (auto found = find_business_by_name(listed, business_name)) match.place_id = found->place_id;
    for (std::size_t i = 0; i < listed.size() && i < kCandidateCount; ++i)
        match.candidates.push_back(scanner::parser::decode_html_entities(listed[i].name) + " (" +
                                   listed[i].place_id + ")");
    for (const auto& b : listed) match.place_ids.push_back(b.place_id);
    return match;
}

std::string pick_audit_business(std::string_view business_name, std::string_view where,
                                const std::vector<std::string>& candidates) {
    std::string list;
    for (const auto& c : candidates) list += (list.empty() ? "" : ", ") + c;
    return "No business named '" + std::string(business_name) + "' was observed in " + std::string(where) +
           ". Pass place_id for the client's listing. Most visible businesses in the latest scan: " +
           (list.empty() ? std::string("none") : list);
}

}  // namespace korvessa::reports
