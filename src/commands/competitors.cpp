/*
 * Ranks the businesses listed in a scan and follows the leading ones through a project's recent
 * completed scans. For trends, the newest scans with points are gathered first, the leaderboard of
 * the newest one chooses whom to follow, and each chosen business is then looked up in the
 * prepared entries of every gathered scan. Prepared scans and leaderboards of completed scans are
 * memoized per scan through db::KeptReads, with a size estimate for each. The two commands run
 * these reads on the blocking pool.
 */
#include "commands/competitors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "db/projects.hpp"
#include "db/scan_history.hpp"
#include "db/scan_memo.hpp"
#include "db/scans.hpp"
#include "models/top_results_reader.hpp"
#include "scanner/parser/names.hpp"

namespace korvessa::commands {

namespace asio = boost::asio;
using models::ScanResult;
using models::TopResult;
using scanner::parser::normalize_business_name;
using reports::counted_entries;
using reports::mean;
using reports::percent_of;

namespace {

// The same text orders the scans and fills completed_at of a trend point, so a scan without a
// completion time shows its start there. With neither time the text is empty and sorts as the
// oldest.
std::string scan_time_text(const models::Scan& s) {
    if (s.completed_at) return *s.completed_at;
    if (s.started_at) return *s.started_at;
    return {};
}

// Keys and names of a scan's counted entries, worked out once per scan and
// reused for every business followed through it.
struct PreparedEntry {
    // Compared with the key of the followed leaderboard row; made with the aliases of this scan,
    // not those of the newest one.
    std::string key;
    std::string normalized_name;
    // An entry with a place id is matched by key alone; its name is not considered.
    bool has_place_id = false;
};

// Entries keep their list order, so index 0 is rank 1. A point without entries keeps its empty
// vector, because it still counts in the divisor of the presence figure.
struct PreparedScan {
    NameAliases aliases;
    std::vector<std::vector<PreparedEntry>> points;
};

PreparedScan prepare_scan(const std::vector<ScanResult>& points) {
    reports::NameKeys keys;  // views of `points`: not kept past them
    PreparedScan out;
    // Built before any entry is read, because competitor_key needs the aliases of the whole scan,
    // not just of the point at hand.
    out.aliases = build_name_aliases(points, keys);
    out.points.reserve(points.size());
    for (const auto& point : points) {
        std::vector<PreparedEntry> entries;
        // Entries past the counted ones are dropped here, so a business listed only further down
        // counts as absent from the point.
        const std::size_t n = counted_entries(point);
        entries.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& e = point.top_results[i];
            // Key and name are stored as strings of their own, since `keys` ends with this call
            // while the prepared scan is kept.
            entries.push_back({competitor_key(e, out.aliases, keys), keys(e.name), e.place_id.has_value()});
        }
        out.points.push_back(std::move(entries));
    }
    return out;
}

// An estimate for the memo. Strings are counted by capacity rather than length, because their
// unused room is held too.
std::size_t bytes_of(const PreparedScan& scan) {
    std::size_t n = sizeof scan;
    for (const auto& [name, ids] : scan.aliases) {
        n += 64 + name.capacity();
        for (const auto& id : ids) n += sizeof id + id.capacity();
    }
    for (const auto& entries : scan.points) {
        n += sizeof entries;
        for (const auto& e : entries) n += sizeof e + e.key.capacity() + e.normalized_name.capacity();
    }
    return n;
}

// A completed scan's points as trends follow businesses through them, kept
// per scan; a scan without points has none.
Result<std::shared_ptr<const PreparedScan>> followed_scan(const db::KeptReads& reads,
                                                          const std::string& scan_id) {
    // The label "followed" keeps this value apart from the leaderboards memoized under the same
    // scan id.
    return db::memoized<PreparedScan>(
        reads, scan_id, "followed",
        [&]() -> Result<PreparedScan> {
            // Trends follow businesses by key and place only: names and place ids.
            auto points = db::list_scan_point_lists(reads.db(), scan_id, models::kTopPlaceId);
            if (!points) return points.error();
            return prepare_scan(*points);
        },
        [](const PreparedScan& s) { return bytes_of(s); });
}

// The optional texts add to the sum only where they are set.
std::size_t bytes_of(const ScanCompetitors& board) {
    std::size_t n = sizeof board + board.scan_id.capacity();
    for (const auto& r : board.competitors)
        n += sizeof r + r.key.capacity() + r.name.capacity() +
             r.point_ranks.capacity() * sizeof(models::PointRank) +
             (r.category ? r.category->capacity() : 0) + (r.place_url ? r.place_url->capacity() : 0) +
             (r.domain ? r.domain->capacity() : 0);
    return n;
}

// One step of a business's history. Points that do not list it add nothing to the average rank but
// stay in the presence divisor: ranks 2 and 4 at two of four points give an average of 3 and a
// presence of 50 percent.
CompetitorTrendPoint trend_point(const models::Scan& row, const PreparedScan& scan, const std::string& key,
                                 const std::string& name_key) {
    // A name among this scan's aliases is tied to ids there, so matching by name alone is switched
    // off and the key decides.
    const bool name_is_alias = scan.aliases.contains(name_key);
    std::vector<double> ranks;
    for (const auto& entries : scan.points) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            // Keeps hold of a business in a scan where its entry came without a place id and its
            // key may therefore differ from the leaderboard's.
            const bool by_name = !e.has_place_id && !name_is_alias && e.normalized_name == name_key;
            if (e.key == key || by_name) {
                ranks.push_back(static_cast<double>(i + 1));
                // The first match is the best position. Stopping here gives a point at most one
                // rank, so presence cannot pass 100 percent when a business is listed twice.
                break;
            }
        }
    }
    CompetitorTrendPoint p;
    p.scan_id = row.id;
    p.completed_at = scan_time_text(row);
    p.keyword = row.keyword;
    p.avg_rank = mean(ranks);
    p.presence_pct = percent_of(ranks.size(), scan.points.size());
    return p;
}

}  // namespace

Result<std::shared_ptr<const ScanCompetitors>> completed_scan_leaderboard(const db::KeptReads& reads,
                                                                          const std::string& scan_id,
                                                                          const std::string& business_name) {
    // The business name is part of the label because the board depends on it: after a rename the
    // same scan gets a new board instead of the one made for the old name.
    return db::memoized<ScanCompetitors>(
        reads, scan_id, "leaderboard\n" + business_name,
        [&]() -> Result<ScanCompetitors> {
            auto points = db::list_scan_point_lists(
                reads.db(), scan_id, models::kTopPlaceId | models::kTopRating | models::kTopReviewCount);
            if (!points) return points.error();
            return scan_competitor_leaderboard(scan_id, *points, business_name);
        },
        [](const ScanCompetitors& b) { return bytes_of(b); });
}

// The scan's status is not looked at, so this also serves a scan whose rows may still change; the
// board is made anew on each call instead of being memoized.
Result<ScanCompetitors> get_scan_competitors_inner(db::Database& db, std::string_view project_id,
                                                   std::string_view scan_id) {
    auto scan = db::get_scan_row(db, scan_id);
    if (!scan) return scan.error();
    // The outer result tells of a failed read, the inner optional of a row that does not exist;
    // the two need separate checks.
    if (!*scan) return Error("Scan not found");
    if ((*scan)->project_id != project_id) return Error("Scan does not belong to this project");
    auto project = db::get_project_row(db, project_id);
    if (!project) return project.error();
    if (!*project) return Error("Project not found");
    auto points = db::list_scan_result_rows(db, scan_id);
    if (!points) return points.error();
    return scan_competitor_leaderboard(scan_id, *points, (*project)->business_name);
}

Result<std::vector<CompetitorTrend>> get_competitor_trends_inner(db::Database& db,
                                                                 std::string_view project_id,
                                                                 std::int32_t limit,
                                                                 const std::optional<std::string>& keyword) {
    constexpr std::size_t kMaxScans = 20;
    const db::KeptReads reads(db);
    // Newest first by time text (completion, else start), then id, both
    // descending: the timed scans a page at a time from the dashboard's index
    // (ties on the text put in id order as they are read), the few without a
    // completion time merged in by their start time.
    auto untimed = db::completed_scans_page(db, project_id, keyword, false, 0, 0);
    if (!untimed) return untimed.error();
    // Compares the times as text, not as instants. Equal times fall back to the id, so that the
    // order does not depend on how the rows were read.
    const auto newer = [](const models::Scan& a, const models::Scan& b) {
        const auto ta = scan_time_text(a), tb = scan_time_text(b);
        if (ta != tb) return ta > tb;
        return a.id > b.id;
    };
    std::sort(untimed->begin(), untimed->end(), newer);
    // Cursor into the sorted untimed scans; those before it have been used or passed over for
    // having no points.
    std::size_t next_untimed = 0;

    std::vector<models::Scan> scans;  // the ones used, newest first
    // Runs parallel to `scans`: prepared[i] belongs to scans[i], which holds because `use` pushes
    // to both or to neither.
    std::vector<std::shared_ptr<const PreparedScan>> prepared;
    const auto use = [&](models::Scan s) -> Result<void> {
        auto points = followed_scan(reads, s.id);
        if (!points) return points.error();
        // A scan without points is passed over without an error and takes none of the 20 places.
        if ((*points)->points.empty()) return {};
        scans.push_back(std::move(s));
        prepared.push_back(std::move(*points));
        return {};
    };
    // Called before each timed scan to keep `scans` newest first; null takes whatever is left.
    // With timed scans at 10:00 and 08:00 and an untimed one started at 09:00, the result runs
    // 10:00, 09:00, 08:00.
    const auto take_untimed_before = [&](const models::Scan* timed) -> Result<void> {
        while (scans.size() < kMaxScans && next_untimed < untimed->size() &&
               (!timed || newer((*untimed)[next_untimed], *timed)))
            if (auto r = use(std::move((*untimed)[next_untimed++])); !r) return r;
        return {};
    };
    constexpr std::size_t kPage = 32;
    std::size_t offset = 0;
    std::vector<models::Scan> pending;  // read, not yet placed: the last run of equal times
    // Stops paging as soon as 20 scans are in use, so a long history is not read to its end.
    for (bool more = true; scans.size() < kMaxScans && (more || !pending.empty());) {
        if (more) {
            auto page = db::completed_scans_page(db, project_id, keyword, true, kPage, offset);
            if (!page) return page.error();
            offset += page->size();
            // A short page is the last one. If the history ends exactly on a full page, one more
            // read returns nothing and ends it.
            more = page->size() == kPage;
            for (auto& s : *page) pending.push_back(std::move(s));
        }
        // Place every run of equal times that is whole (all of them at the end).
        std::size_t settled = pending.size();
        // The last time of a full page may go on in the next page, so its run waits. Times 9, 8,
        // 7, 7 place 9 and 8 and hold both 7s; if all are equal, nothing is placed this round.
        if (more)
            while (settled > 0 && pending[settled - 1].completed_at == pending.back().completed_at) --settled;
        std::vector<models::Scan> ready(std::make_move_iterator(pending.begin()),
                                        std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(settled)));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(settled));
        std::stable_sort(ready.begin(), ready.end(), newer);
        for (auto& s : ready) {
            if (scans.size() >= kMaxScans) break;
            if (auto r = take_untimed_before(&s); !r) return r.error();
            // Checked again because the untimed scans just merged in may have taken the last
            // place.
            if (scans.size() >= kMaxScans) break;
            if (auto r = use(std::move(s)); !r) return r.error();
        }
    }
    // The rest of the untimed scans are older than every timed one used, or there were no timed
    // ones; the helper itself stops at 20.
    if (auto r = take_untimed_before(nullptr); !r) return r.error();
    // Returns before the project is read, so a project without usable scans gets an empty list
    // whether or not its row exists.
    if (scans.empty()) return std::vector<CompetitorTrend>{};

    auto project = db::get_project_row(db, project_id);
    if (!project) return project.error();
    if (!*project) return Error("Project not found");

    // Rows come from the newest scan alone: a business that led earlier but is missing from it is
    // not followed.
    auto kept_board = completed_scan_leaderboard(reads, scans.front().id, (*project)->business_name);
    if (!kept_board) return kept_board.error();
    // A reference into the shared board; `kept_board` has to stay alive as long as it is used.
    const auto& board = **kept_board;
    // For example 0 or -3 gives 6, 4 stays 4 and 25 gives 10; a shorter board lowers the count
    // further below.
    const std::size_t wanted = limit < 1 ? 6 : limit > 10 ? 10 : static_cast<std::size_t>(limit);

    std::vector<CompetitorTrend> trends;
    const std::size_t n = std::min(wanted, board.competitors.size());
    trends.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& row = board.competitors[i];
        const std::string name_key = normalize_business_name(row.name);
        CompetitorTrend t;
        t.key = row.key;
        t.name = row.name;
        t.is_target = row.is_target;
        // The test comes before the decrement takes effect in the body, so the unsigned index ends
        // cleanly: three scans are visited as 2, 1, 0.
        for (std::size_t s = scans.size(); s-- > 0;)  // oldest first
            t.history.push_back(trend_point(scans[s], *prepared[s], row.key, name_key));
        trends.push_back(std::move(t));
    }
    return trends;
}

Result<void> register_competitor_commands(app::Dispatcher& dispatcher) {
    using app::AppState;
    using app::keys;
    app::CommandArea area("competitors");

    area.async("get_scan_competitors", keys("projectId", "scanId"),
               [](AppState& s, std::string project_id,
                  std::string scan_id) -> asio::awaitable<Result<ScanCompetitors>> {
                   // The job takes its own copy of the database handle and of the arguments, so it
                   // does not lean on the handler's parameters.
                   auto db = s.db;
                   auto read = [db, project_id, scan_id] {
                       return get_scan_competitors_inner(*db, project_id, scan_id);
                   };
                   co_return co_await app::run_blocking_task(s.blocking, read, "DB task join error: ");
               });
    area.async("get_competitor_trends", keys("projectId", "limit"),
               [](AppState& s, std::string project_id,
                  std::int32_t limit) -> asio::awaitable<Result<std::vector<CompetitorTrend>>> {
                   auto db = s.db;
                   auto read = [db, project_id, limit] {
                       // No keyword filter here: one history may mix scans of several keywords,
                       // and each trend point carries its own keyword to tell them apart.
                       return get_competitor_trends_inner(*db, project_id, limit, std::nullopt);
                   };
                   co_return co_await app::run_blocking_task(s.blocking, read, "DB task join error: ");
               });
    return dispatcher.add_area(area);
}

}  // namespace korvessa::commands
