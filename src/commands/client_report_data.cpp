/*
 * Builds two JSON texts from a project's completed scans: the scan-by-scan history of its
 * keywords, and a before-and-after summary of a period with the leading competitors. Both first
 * try narrow reads through db::ScanHistory, which rely on stored times that sort correctly as
 * text; otherwise they load all scans, parse the times and group them in memory. The two paths
 * have to agree on the groups and their order: tracked keywords as listed, then the others by
 * first appearance. Database errors travel back to the caller as a Result.
 */
#include "commands/client_report_data.hpp"

#include <date/date.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "commands/competitors.hpp"
#include "db/projects.hpp"
#include "db/scan_memo.hpp"
#include "db/scans.hpp"
#include "json/codec.hpp"
#include "models/top_results_reader.hpp"
#include "reports/score/rating.hpp"
#include "scanner/parser/names.hpp"
#include "util/text.hpp"

namespace korvessa::commands {

namespace {

using namespace std::chrono_literals;

constexpr auto kDefaultPeriod = std::chrono::seconds(2'592'000);  // 30 days
constexpr std::size_t kTopRivals = 5;

// Guards the std::stoi calls below, which would accept a sign or a leading space and throw on a
// text without digits.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts exactly YYYY-MM-DD with leading zeros, so "2024-3-1" is refused by its length.
std::optional<date::sys_days> parse_plain_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
    if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
    const date::year_month_day ymd{date::year{std::stoi(std::string(y))},
                                   date::month{static_cast<unsigned>(std::stoi(std::string(m)))},
                                   date::day{static_cast<unsigned>(std::stoi(std::string(d)))}};
    // Digits alone do not make a date: "2024-02-30" gets this far and is refused here.
    if (!ymd.ok()) return std::nullopt;
    // Only the years a nanosecond time point holds (as for timestamps):
    // outside them the day would wrap around to another century.
    constexpr date::sys_days first{date::year{1678} / 1 / 1};
    // Exclusive, so 2261-12-31 is the last day accepted. Nanosecond time points reach into April
    // 2262, which leaves room for parse_period_bound to add a day.
    constexpr date::sys_days past_last{date::year{2262} / 1 / 1};
    const date::sys_days day{ymd};
    if (day < first || day >= past_last) return std::nullopt;
    return day;
}

// Subtracts first and rounds once. From 33.333 to 41.667 the result is 8.33; subtracting the
// rounded values would give 8.34. If either side is missing there is no change to state, which is
// not the same as a change of 0.
std::optional<double> diff2(const std::optional<double>& earlier, const std::optional<double>& later) {
    if (!earlier || !later) return std::nullopt;
    return db::round_to(*later - *earlier, 2);
}

// A missing average stays missing instead of turning into 0, which would read as a rank.
std::optional<double> round2(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    return db::round_to(*v, 2);
}

// Writes a key and its object into the object the caller has open, so it must be called between
// two members. Both documents carry the same definitions.
void write_metric_definitions(json::Writer& w) {
    w.key("metric_definitions");
    w.begin_object();
    w.key("found_pct");
    w.string("Share of grid points where the business appears in the top 20 Google Maps results.");
    w.key("top3_pct");
    w.string("Share of grid points where the business ranks 1 to 3 (the map pack people see first).");
    w.key("avg_rank_found");
    w.string("Average rank over only the points where the business was found.");
    w.key("avg_rank_all");
    w.string(
        "Average rank over every point, counting a not-found point as 20. This is the \"Average Rank\" "
        "printed on "
        "Korvessa's map images.");
    w.key("change");
    w.string(
        "Later value minus earlier value. For the two rank fields a NEGATIVE change is an improvement; for "
        "found_pct and top3_pct a positive change is.");
    w.end_object();
}

// The summary's members followed by "change_vs_previous", in one object.
std::string history_scan_json(const models::ScanSummary& summary,
                              const std::optional<models::ScanMetrics>& change) {
    // Works on the finished text: it needs the closing brace as last character and at least one
    // member before it, because a comma follows. {"a":1} becomes {"a":1,"change_vs_previous":...}.
    std::string text = json::to_json(summary);
    text.pop_back();  // the closing brace
    text += ",\"change_vs_previous\":";
    text += json::to_json(change);
    text += '}';
    return text;
}

// Null when the business is not on the board. The pointer leads into `rows` and is valid only as
// long as that vector is.
const models::LeaderboardEntry* find_target(const std::vector<models::LeaderboardEntry>& rows) {
    for (const auto& r : rows)
        if (r.is_target) return &r;
    return nullptr;
}

// The baseline row of a latest row: same key; else (own business) the own
// row; else a rival with the same normalised name.
// `baseline_names`: the name key of each baseline row, in its order.
const models::LeaderboardEntry* match_baseline(const models::LeaderboardEntry& latest,
                                               const std::vector<models::LeaderboardEntry>& baseline,
                                               const std::vector<std::string>& baseline_names) {
    // The whole list is searched by key before any name is compared, so an exact match wins over a
    // same-named row that stands earlier.
    for (const auto& r : baseline)
        if (r.key == latest.key) return &r;
    // The own business may carry another key in the older scan, so its flag is enough. If the
    // baseline has no own row, the search goes on by name.
    if (latest.is_target)
        if (const auto* own = find_target(baseline)) return own;
    const std::string name = scanner::parser::normalize_business_name(latest.name);
    // Own rows are left out, so a rival that shares the business's name is not compared with the
    // business itself.
    for (std::size_t i = 0; i < baseline.size(); ++i)
        if (!baseline[i].is_target && baseline_names[i] == name) return &baseline[i];
    return nullptr;
}

// Returns the own row first, if the latest board has one, then up to kTopRivals rivals in board
// order, each with its values from the baseline scan where a match is found.
Result<std::vector<models::PeriodCompetitor>> period_competitors(
    const db::KeptReads& reads, const std::string& business_name, const models::ScanSummary& latest,
    const std::optional<models::ScanSummary>& baseline) {
    // Both scans are completed: their leaderboards are kept per scan.
    auto after_board = completed_scan_leaderboard(reads, latest.scan_id, business_name);
    if (!after_board) return after_board.error();
    const auto& after = (*after_board)->competitors;
    std::shared_ptr<const models::ScanCompetitors> before_board;
    // When baseline and latest are the same scan there is no earlier state: the board is not read
    // again and the "before" fields stay empty.
    if (baseline && baseline->scan_id != latest.scan_id) {
        auto rows = completed_scan_leaderboard(reads, baseline->scan_id, business_name);
        if (!rows) return rows.error();
        before_board = std::move(*rows);
    }
    // Gives the reference below something lasting to bind to when there is no earlier board.
    static const std::vector<models::LeaderboardEntry> kNone;
    const auto& before = before_board ? before_board->competitors : kNone;
    std::vector<const models::LeaderboardEntry*> picked;
    if (const auto* own = find_target(after)) picked.push_back(own);
    std::size_t rivals = 0;
    // With the own business third on a board of eight, the picks are the own row and then rows 1,
    // 2, 4, 5 and 6.
    for (const auto& r : after) {
        if (rivals == kTopRivals) break;
        if (r.is_target) continue;
        picked.push_back(&r);
        ++rivals;
    }
    // Normalised once per baseline row, not again for each picked row. The positions must match
    // those of `before`, because match_baseline uses one index for both.
    std::vector<std::string> before_names;
    before_names.reserve(before.size());
    for (const auto& r : before) before_names.push_back(scanner::parser::normalize_business_name(r.name));
    std::vector<models::PeriodCompetitor> out;
    for (const auto* row : picked) {
        models::PeriodCompetitor c;
        // The agent writes the client report from these: names as a reader
        // reads them, ratings as the documents print them.
        c.name = scanner::parser::decode_html_entities(row->name);
        c.key = row->key;
        c.is_target = row->is_target;
        // A row without a match, such as a rival that has newly appeared, keeps its "before"
        // fields empty.
        if (const auto* was = match_baseline(*row, before, before_names)) {
            c.presence_pct_before = db::round_to(was->presence_pct, 2);
            c.avg_rank_before = round2(was->avg_rank);
        }
        c.presence_pct_after = db::round_to(row->presence_pct, 2);
        c.avg_rank_after = round2(row->avg_rank);
        if (row->avg_rating) c.avg_rating_after = reports::rating_value(*row->avg_rating);
        c.avg_review_count_after = row->avg_review_count;
        out.push_back(std::move(c));
    }
    return out;
}

// A keyword group before its scans are read.
struct GroupHead {
    std::string keyword;
    // False for a keyword that has scans but is not on the project's list.
    bool tracked = true;
    bool has_scans = false;  // false also for a tracked keyword's second group
};

// The groups of group_rows_by_key, from each keyword's first scan: with
// `only`, no other keyword is looked up (their groups have no scans).
Result<std::vector<GroupHead>> group_heads(db::ScanHistory& history, const std::vector<std::string>& tracked,
                                           const std::optional<std::string>& only) {
    std::vector<std::string> keywords;
    // The tracked keywords still get their heads below, with has_scans false for those other than
    // `only`; the callers filter them out.
    if (only) {
        keywords.push_back(*only);
    } else {
        auto all = history.keywords();
        if (!all) return all.error();
        keywords = std::move(*all);
    }
    std::vector<std::pair<std::pair<std::string, std::string>, std::string>> firsts;  // (time, id), keyword
    for (auto& keyword : keywords) {
        auto first = history.first_of(keyword);
        if (!first) return first.error();
        // A keyword without a first scan is dropped here. The keyword is moved only after first_of
        // has used it.
        if (*first) firsts.emplace_back(std::move(**first), std::move(keyword));
    }
    const auto has_scans = [&](const std::string& k) {
        return std::any_of(firsts.begin(), firsts.end(), [&](const auto& f) { return f.second == k; });
    };
    std::vector<GroupHead> heads;
    std::unordered_set<std::string> given;
    for (const auto& keyword : tracked) {
        // The insert fails for a keyword listed twice, so only its first group gets the scans, as
        // in group_rows_by_key.
        const bool first_group = given.insert(keyword).second;
        heads.push_back(GroupHead{keyword, true, first_group && has_scans(keyword)});
    }
    // Times are compared as text, which is right only because the callers have checked
    // in_text_order first.
    std::sort(firsts.begin(), firsts.end());  // order of first appearance: time, then id
    for (auto& [at, keyword] : firsts)
        if (!given.count(keyword)) heads.push_back(GroupHead{std::move(keyword), false, true});
    return heads;
}

// Each group with only its `per_group` newest scans; none when the project's
// times are not all in the stored form (the caller reads them all instead).
Result<std::optional<std::vector<KeywordGroup>>> newest_groups(db::Database& db, std::string_view project_id,
                                                               const std::vector<std::string>& tracked,
                                                               const std::optional<std::string>& only,
                                                               std::size_t per_group) {
    using Groups = std::optional<std::vector<KeywordGroup>>;
    auto history = db::ScanHistory::open(db, std::string(project_id));
    if (!history) return history.error();
    auto ordered = history->in_text_order();
    if (!ordered) return ordered.error();
    // Empty but not an error: it tells the caller to take the slow path.
    if (!*ordered) return Groups{};
    auto heads = group_heads(*history, tracked, only);
    if (!heads) return heads.error();
    std::vector<KeywordGroup> groups;
    for (auto& head : *heads) {
        KeywordGroup group{std::move(head.keyword), head.tracked, {}};
        // The head's keyword has been moved into the group, so the comparison has to use the
        // group's copy.
        if (head.has_scans && (!only || *only == group.keyword)) {
            // keyword_history_json takes these as oldest first, the order project_scans_by_time
            // gives on the other path.
            auto scans = history->newest(group.keyword, per_group);
            if (!scans) return scans.error();
            group.scans = std::move(*scans);
        }
        groups.push_back(std::move(group));
    }
    return Groups{std::move(groups)};
}

// What the period summary shows of one keyword group.
struct KeywordPeriod {
    std::string keyword;
    bool tracked = true;
    bool has_scans = false;
    std::uint64_t scans_in_period = 0;
    // May be set while `latest` is empty, when the keyword was scanned before the period but not
    // in it.
    std::optional<db::DashboardScan> baseline;  // the last before the period, else its first
    std::optional<db::DashboardScan> latest;    // the period's last
};

struct PeriodScans {
    std::uint64_t total = 0;  // of every keyword
    double cost = 0;          // summed in time order
    std::vector<KeywordPeriod> keywords;
};

// From the whole history, for times not all in the stored form.
Result<PeriodScans> period_scans_of_all(db::Database& db, std::string_view project_id,
                                        const std::vector<std::string>& tracked, util::SysNanos from,
                                        util::SysNanos to) {
    auto scans = project_scans_by_time(db, project_id);
    if (!scans) return scans.error();
    // Both ends belong to the period.
    const auto in_period = [&](const TimedScan& s) { return from <= s.completed && s.completed <= to; };
    PeriodScans out;
    // The totals are summed before the grouping below, which moves the scans away. A scan without
    // a cost counts in the total and adds nothing to the cost.
    for (const auto& s : *scans) {
        if (!in_period(s)) continue;
        ++out.total;
        if (s.row.cost_usd) out.cost += *s.row.cost_usd;
    }
    for (auto& group : group_rows_by_key(tracked, std::move(*scans))) {
        KeywordPeriod k{group.keyword, group.tracked, !group.scans.empty(), 0, std::nullopt, std::nullopt};
        const TimedScan* before = nullptr;
        const TimedScan* first_in = nullptr;
        const TimedScan* last_in = nullptr;
        // The scans are in time order, so the last assignment wins. With a period from 1 March and
        // scans on 10 February, 20 February, 5 March and 25 March, `before` ends at 20 February,
        // `last_in` at 25 March, and two scans are counted.
        for (const auto& s : group.scans) {
            if (s.completed < from) before = &s;
            if (!in_period(s)) continue;
            ++k.scans_in_period;
            if (!first_in) first_in = &s;
            last_in = &s;
        }
        // Without a scan before the period its first one serves, so a single scan in the period
        // becomes both baseline and latest.
        if (const TimedScan* baseline = before ? before : first_in) k.baseline = baseline->row;
        if (last_in) k.latest = last_in->row;
        out.keywords.push_back(std::move(k));
    }
    return out;
}

// The same from the period's scans and one or two more per keyword; none
// when the times are not all in the stored form.
Result<std::optional<PeriodScans>> period_scans_read(db::Database& db, std::string_view project_id,
                                                     const std::vector<std::string>& tracked, util::SysNanos from,
                                                     util::SysNanos to) {
    using Read = std::optional<PeriodScans>;
    auto history = db::ScanHistory::open(db, std::string(project_id));
    if (!history) return history.error();
    auto ordered = history->in_text_order();
    if (!ordered) return ordered.error();
    if (!*ordered) return Read{};
    // The stored times are compared as text, so the bounds are put into text form too.
    const std::string from_text = util::format_rfc3339(from);
    auto rows = history->in_period(from_text, util::format_rfc3339(to));
    if (!rows) return rows.error();
    struct Seen {
        std::uint64_t count = 0;
        // These pointers lead into `rows`, which must stay unchanged until the last use below.
        const std::string* first = nullptr;
        const std::string* last = nullptr;
    };
    std::unordered_map<std::string, Seen> by_keyword;
    PeriodScans out;
    // Taking the first and last id this way needs the rows in time order.
    for (const auto& row : *rows) {
        ++out.total;
        if (row.cost_usd) out.cost += *row.cost_usd;
        auto& seen = by_keyword[row.keyword];
        ++seen.count;
        if (!seen.first) seen.first = &row.id;
        seen.last = &row.id;
    }
    // No keyword filter here, because keywords with scans that are no longer tracked belong in the
    // summary too.
    auto heads = group_heads(*history, tracked, std::nullopt);
    if (!heads) return heads.error();
    for (auto& head : *heads) {
        KeywordPeriod k{std::move(head.keyword), head.tracked, head.has_scans, 0, std::nullopt, std::nullopt};
        // The second group of a keyword listed twice has has_scans false and stays at zero,
        // although by_keyword knows the keyword.
        if (head.has_scans) {
            const auto it = by_keyword.find(k.keyword);
            const Seen seen = it != by_keyword.end() ? it->second : Seen{};
            k.scans_in_period = seen.count;
            // Asks for the one newest scan before the period; as on the other path, a scan at
            // exactly `from` has to count as inside it.
            auto before = history->newest(k.keyword, 1, from_text);
            if (!before) return before.error();
            if (!before->empty()) {
                k.baseline = std::move(before->front().row);
            } else if (seen.first) {
                // The period rows serve here for id, keyword and cost; the full row behind the
                // metrics is read by its id.
                auto first = history->scan(*seen.first);
                if (!first) return first.error();
                k.baseline = std::move(*first);
            }
            if (seen.last) {
                auto last = history->scan(*seen.last);
                if (!last) return last.error();
                k.latest = std::move(*last);
            }
        }
        out.keywords.push_back(std::move(k));
    }
    return Read{std::move(out)};
}

}  // namespace

// Reads a bound as a full timestamp first and as a plain UTC day second. A timestamp is taken
// exactly as given, even for the end of a period.
Result<util::SysNanos> parse_period_bound(std::string_view text, bool is_end) {
    const std::string trimmed = util::trim_unicode(text);
    if (auto instant = util::parse_rfc3339(trimmed)) return *instant;
    if (auto day = parse_plain_date(trimmed)) {
        util::SysNanos start{*day};
        // A plain day as end means its last millisecond: "2024-03-31" becomes 23:59:59.999 of that
        // day, so scans made during the day count.
        return is_end ? start + 24h - 1ms : start;
    }
    return Error("'" + std::string(text) + "' is not a date: use YYYY-MM-DD or an RFC 3339 timestamp");
}

// The row read reports an unknown id as an empty optional; here that becomes an error, so callers
// can use the project without a second check.
Result<models::Project> load_project(db::Database& db, std::string_view project_id) {
    auto project = db::get_project_row(db, project_id);
    if (!project) return project.error();
    if (!*project) return Error("Project " + std::string(project_id) + " not found");
    return std::move(**project);
}

// Returns completed scans with a readable time, oldest first; the grouping and the baseline search
// depend on that order.
Result<std::vector<TimedScan>> project_scans_by_time(db::Database& db, std::string_view project_id) {
    auto dashboard = db::load_project_dashboard(db, project_id);
    if (!dashboard) return dashboard.error();
    std::vector<TimedScan> out;
    for (auto& row : dashboard->scans) {
        if (row.status != "completed" || !row.completed_at) continue;
        auto at = util::parse_rfc3339(util::trim_unicode(*row.completed_at));
        if (!at) continue;  // an unreadable time leaves the scan out of the history
        out.push_back(TimedScan{*at, std::move(row)});
    }
    // Equal times are ordered by id, so the result does not depend on the order in which the rows
    // were loaded.
    std::stable_sort(out.begin(), out.end(), [](const TimedScan& a, const TimedScan& b) {
        if (a.completed != b.completed) return a.completed < b.completed;
        return a.row.id < b.row.id;
    });
    return out;
}

// Expects the scans in time order and keeps that order within each group.
std::vector<KeywordGroup> group_rows_by_key(const std::vector<std::string>& tracked,
                                            std::vector<TimedScan> scans) {
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<TimedScan>> by_keyword;
    for (auto& scan : scans) {
        auto [it, fresh] = by_keyword.try_emplace(scan.row.keyword);
        // An unordered_map has no useful order, so first appearance is recorded separately.
        if (fresh) order.push_back(scan.row.keyword);
        it->second.push_back(std::move(scan));
    }
    std::vector<KeywordGroup> groups;
    for (const auto& keyword : tracked) {
        KeywordGroup g{keyword, true, {}};
        if (auto it = by_keyword.find(keyword); it != by_keyword.end()) {
            g.scans = std::move(it->second);
            by_keyword.erase(it);  // a keyword listed twice gets an empty second group
        }
        groups.push_back(std::move(g));
    }
    // `order` holds the tracked keywords as well, but their map entries are gone by now. Without
    // this test the lookup below would create an empty second group for each of them.
    const auto is_tracked = [&](const std::string& k) {
        return std::find(tracked.begin(), tracked.end(), k) != tracked.end();
    };
    for (const auto& keyword : order) {
        if (is_tracked(keyword)) continue;
        groups.push_back(KeywordGroup{keyword, false, std::move(by_keyword[keyword])});
    }
    return groups;
}

// Later minus earlier for each metric: an average rank going from 8 to 5 gives -3, which is an
// improvement.
models::ScanMetrics metric_change(const models::ScanSummary& earlier, const models::ScanSummary& later) {
    return {diff2(earlier.found_pct, later.found_pct), diff2(earlier.top3_pct, later.top3_pct),
            diff2(earlier.avg_rank_found, later.avg_rank_found),
            diff2(earlier.avg_rank_all, later.avg_rank_all)};
}

Result<std::string> keyword_history_json(db::Database& db, std::string_view project_id,
                                         const std::optional<std::string>& keyword,
                                         std::optional<std::uint64_t> limit) {
    auto project = load_project(db, project_id);
    if (!project) return project.error();
    // A limit of 0 is raised to 1 and a large one is cut to the maximum, so the window holds at
    // least one scan.
    const std::size_t window =
        !limit ? kDefaultHistoryLimit : std::clamp<std::uint64_t>(*limit, 1, kMaxHistoryLimit);
    // The window and the scan before its first, for the first change.
    auto newest = newest_groups(db, project_id, project->keywords, keyword, window + 1);
    if (!newest) return newest.error();
    std::vector<KeywordGroup> groups;
    if (*newest) {
        groups = std::move(**newest);
    } else {
        // This path returns the whole history; the window is cut out in the loop below.
        auto scans = project_scans_by_time(db, project_id);
        if (!scans) return scans.error();
        groups = group_rows_by_key(project->keywords, std::move(*scans));
    }

    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("project_id");
    w.string(project->id);
    w.key("business_name");
    w.string(project->business_name);
    write_metric_definitions(w);
    w.key("keywords");
    w.begin_array();
    for (const auto& group : groups) {
        // A given keyword that is neither tracked nor scanned matches no group, and the result is
        // an empty list, not an error.
        if (keyword && *keyword != group.keyword) continue;
        // Fits both paths. With a window of 3, four scans read give first = 1 and scan 0 as base;
        // a full history of ten gives first = 7 and scan 6 as base.
        const std::size_t first = group.scans.size() > window ? group.scans.size() - window : 0;
        std::optional<models::ScanSummary> base;
        if (first > 0) base = db::scan_summary_row(group.scans[first - 1].row);
        w.element();
        w.begin_object();
        w.key("keyword");
        w.string(group.keyword);
        w.key("tracked");
        w.boolean(group.tracked);
        w.key("scans");
        w.begin_array();
        for (std::size_t i = first; i < group.scans.size(); ++i) {
            auto summary = db::scan_summary_row(group.scans[i].row);
            std::optional<models::ScanMetrics> change;
            // The very first scan of a keyword has no base and so carries no change.
            if (base) change = metric_change(*base, summary);
            w.element();
            w.raw(history_scan_json(summary, change));
            // Each scan becomes the base of the next, so changes run from neighbour to neighbour,
            // not from the start of the window.
            base = std::move(summary);
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return Result<std::string>(boost::system::in_place_value, std::move(out));
}

Result<std::string> period_summary_json(db::Database& db, std::string_view project_id,
                                        const std::optional<std::string>& from_text,
                                        const std::optional<std::string>& to_text, const util::Clock& clock) {
    // Before every read: the totals and the kept rivals then describe the same file.
    const db::KeptReads reads(db);
    // Read once, so the end and the default start of the period rest on the same instant.
    const util::SysNanos now{clock.now()};
    auto project = load_project(db, project_id);
    if (!project) return project.error();
    util::SysNanos to = now;
    if (to_text) {
        auto bound = parse_period_bound(*to_text, true);
        if (!bound) return bound.error();
        to = *bound;
    }
    // Counted back from `to`, not from now: an end of "2024-03-31" alone starts the period at
    // 23:59:59.999 on 1 March.
    util::SysNanos from = to - kDefaultPeriod;
    if (from_text) {
        auto bound = parse_period_bound(*from_text, false);
        if (!bound) return bound.error();
        from = *bound;
    }
    // Equal bounds are allowed and cover a single instant.
    if (from > to) return Error("'from' must be on or before 'to'");

    auto read = period_scans_read(db, project_id, project->keywords, from, to);
    if (!read) return read.error();
    PeriodScans period;
    if (*read) {
        period = std::move(**read);
    } else {
        // Reached when the stored times do not sort as text; the result has the same shape, so the
        // code below does not care which path ran.
        auto all = period_scans_of_all(db, project_id, project->keywords, from, to);
        if (!all) return all.error();
        period = std::move(*all);
    }
    const std::uint64_t total_in_period = period.total;
    const double cost = period.cost;

    std::vector<models::KeywordPeriodSummary> keywords;
    for (const auto& group : period.keywords) {
        models::KeywordPeriodSummary k;
        k.keyword = group.keyword;
        k.tracked = group.tracked;
        k.scans_in_period = group.scans_in_period;
        if (group.baseline) k.baseline = db::scan_summary_row(*group.baseline);
        if (group.latest) k.latest = db::scan_summary_row(*group.latest);
        // For a keyword whose baseline and latest are one scan, no change is given, as zeros would
        // suggest that two scans were compared.
        if (k.baseline && k.latest && k.baseline->scan_id != k.latest->scan_id)
            k.change = metric_change(*k.baseline, *k.latest);
        // Competitors describe the state at the end of the period, so a keyword without a scan in
        // it gets none. One failed read ends the whole summary instead of leaving a gap in it.
        if (k.latest) {
            auto rivals = period_competitors(reads, project->business_name, *k.latest, k.baseline);
            if (!rivals) return rivals.error();
            k.competitors = std::move(*rivals);
        }
        k.note = models::keyword_period_note(group.has_scans, k.baseline, k.latest);
        keywords.push_back(std::move(k));
    }

    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("project");
    w.begin_object();
    w.key("id");
    w.string(project->id);
    w.key("name");
    w.string(project->name);
    w.key("business_name");
    w.string(project->business_name);
    w.key("address");
    if (project->address)
        w.string(*project->address);
    else
        w.null();
    w.key("keywords");
    w.raw(json::to_json(project->keywords));
    w.end_object();
    w.key("period");
    w.begin_object();
    w.key("from");
    // These are the resolved bounds, so a reader sees which period a plain date or a missing bound
    // stood for.
    w.string(util::format_rfc3339(from));
    w.key("to");
    w.string(util::format_rfc3339(to));
    w.end_object();
    w.key("scans_in_period");
    // Counts the scans of untracked keywords too, as does the cost below.
    w.uinteger(total_in_period);
    w.key("api_cost_usd");
    // Rounded once after summing: three scans at 0.00004 give 0.0001, while rounding each of them
    // first would give 0.
    w.number(db::round_to(cost, 4));
    write_metric_definitions(w);
    // Adds its members to the object that is still open, so it has to run before the closing call.
    models::serialize_period_summary(w, keywords);
    w.end_object();
    return Result<std::string>(boost::system::in_place_value, std::move(out));
}

}  // namespace korvessa::commands
