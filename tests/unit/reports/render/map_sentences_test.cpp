// Thousands of scan shapes drawn through the report view: every sentence the
// report prints about the map or the checks is checked against the ranks of
// the shape itself, not against the summary the prose reads.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "map_shapes.hpp"
#include "reports/render/view_model.hpp"
#include "reports/score/scoring.hpp"

namespace korvessa::reports {
namespace {

using testing::Ranks;

// What the shape shows, counted straight from its ranks.
struct Truth {
    Ranks ranks;
    bool by_point = true;  // the section carries the ranks
    bool avg_known = true;
    std::uint32_t points = 0, found = 0, top3 = 0;
    std::map<std::int32_t, std::uint32_t> at;
    double avg = 0;
    bool website = false, profile = false;
    std::uint32_t assessed = 0;  // score categories
    bool ai_plan = false;
    std::set<std::string> failed, warned;
    std::optional<CompetitorRow> leader;
    Ranks rival;              // the leader's rank at each point
    bool rival_kept = false;  // the section carries those ranks

    std::uint32_t absent() const { return points - found; }
    std::uint32_t count(std::int32_t lo, std::int32_t hi) const {
        std::uint32_t n = 0;
        for (const auto& [r, c] : at)
            if (r >= lo && r <= hi) n += c;
        return n;
    }
    bool most(std::uint64_t n) const { return n * 2 > points; }
    bool first_everywhere() const { return by_point && points > 0 && count(1, 1) == points; }
    bool any_gap() const { return !failed.empty() || !warned.empty(); }
    std::uint32_t leader_found() const {
        return leader ? static_cast<std::uint32_t>(std::llround(leader->presence_pct * points / 100.0)) : 0;
    }
    // Points where one business is listed above the other, absent below any rank.
    std::uint32_t above(bool rival_side) const {
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < ranks.size(); ++i) {
            const auto& a = rival_side ? rival[i] : ranks[i];
            const auto& b = rival_side ? ranks[i] : rival[i];
            if (a && (!b || *a < *b)) ++n;
        }
        return n;
    }
    bool leader_leads() const { return leader && by_point && rival_kept && above(true) > above(false); }
    // Found points with at least `names` other names listed above.
    std::uint32_t behind(std::int32_t names) const { return count(names + 1, 1 << 30); }
    // Points where someone is listed above the business (at least that many
    // without ranks by point).
    std::uint32_t outranked() const { return by_point ? points - count(1, 1) : points - top3; }
    std::string describe() const {
        std::string s = testing::describe(ranks) + (by_point ? "" : " (counts only)") +
                        (website ? " site" : " no-site") + (profile ? " profile" : " no-profile");
        for (const auto& f : failed) s += " fail:" + f;
        for (const auto& w : warned) s += " warn:" + w;
        if (leader)
            s += " leader(presence " + std::to_string(leader->presence_pct) + ", top3 " +
                 (leader->top3_count ? std::to_string(*leader->top3_count) : "-") + ", avg " +
                 (leader->avg_rank ? std::to_string(*leader->avg_rank) : "-") + ", ranks " +
                 (rival_kept ? testing::describe(rival) : std::string("not kept")) + ")";
        return s;
    }
};

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::uint32_t number_at(std::string_view text, std::size_t& i) {
    std::uint32_t n = 0;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == ',')) {
        if (text[i] != ',') n = n * 10 + static_cast<std::uint32_t>(text[i] - '0');
        ++i;
    }
    return n;
}

// The rank of an ordinal such as "12th" at the start of `text`.
std::optional<std::int32_t> ordinal(std::string_view text) {
    std::size_t i = 0;
    const auto n = number_at(text, i);
    if (i == 0 || i + 2 > text.size()) return std::nullopt;
    const auto suffix = text.substr(i, 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
    return static_cast<std::int32_t>(n);
}

// Checks a rank phrase ("6th in most spots", "2nd at 10 spots and 6th at the
// other 10", "in the top three at 3 spots, 5th to 9th at 3 and not at all at
// the other 3", ...) against the shape.
void check_where(std::string_view where, const Truth& t, std::string_view field) {
    SCOPED_TRACE(std::string(field) + ": " + std::string(where));
    if (where.ends_with(" or not at all in most spots")) {
        const auto r = ordinal(where);
        ASSERT_TRUE(r);
        EXPECT_GT(t.at.count(*r) ? t.at.at(*r) : 0, 0u);
        EXPECT_GT(t.absent(), 0u);
        EXPECT_TRUE(t.most(std::uint64_t{t.count(*r, *r)} + t.absent()));
        return;
    }
    if (where.ends_with(" in most spots")) {
        const auto r = ordinal(where);
        ASSERT_TRUE(r);
        EXPECT_TRUE(t.most(t.count(*r, *r))) << "rank " << *r << " at " << t.count(*r, *r);
        return;
    }
    if (where.starts_with("at ")) {  // "at 3 of 4 spots": found, rank unknown
        EXPECT_FALSE(t.by_point);
        std::size_t i = 3;
        EXPECT_EQ(number_at(where, i), t.found);
        return;
    }
    if (has(where, "on average")) {
        EXPECT_FALSE(t.by_point) << "an average where the rank at every point is known";
        if (has(where, "on average at all ")) EXPECT_EQ(t.absent(), 0u);
        if (has(where, "not at all at the other ") || has(where, "missing from the other "))
            EXPECT_GT(t.absent(), 0u);
        return;
    }
    // Groups: "<label> at [the other ]<n>[ spot[s]]" joined by ", " and " and ".
    std::uint32_t total = 0;
    std::size_t pos = 0;
    while (pos < where.size()) {
        // "not at all" holds " at " itself.
        const auto at = where.substr(pos).starts_with("not at all at ") ? pos + 10 : where.find(" at ", pos);
        ASSERT_NE(at, std::string_view::npos) << "no count after " << where.substr(pos);
        const std::string_view label = where.substr(pos, at - pos);
        std::size_t i = at + 4;
        const bool other = where.substr(i).starts_with("the other ");
        if (other) i += 10;
        const std::size_t digits = i;
        const auto n = number_at(where, i);
        ASSERT_GT(i, digits) << "no count in " << where;
        total += n;
        if (label == "in the top three") {
            EXPECT_EQ(n, t.top3);
        } else if (label == "not at all") {
            EXPECT_EQ(n, t.absent());
        } else {
            const auto lo = ordinal(label);
            ASSERT_TRUE(lo) << label;
            std::int32_t hi = *lo;
            if (const auto to = label.find(" to "); to != std::string_view::npos) {
                const auto h = ordinal(label.substr(to + 4));
                ASSERT_TRUE(h) << label;
                hi = *h;
                // The band holds every found point below the top three.
                EXPECT_EQ(t.count(4, 1 << 30), n);
                EXPECT_GT(t.count(*lo, *lo), 0u);
                EXPECT_GT(t.count(hi, hi), 0u);
            }
            EXPECT_EQ(t.count(*lo, hi), n) << label;
        }
        if (where.substr(i).starts_with(" spots"))
            i += 6;
        else if (where.substr(i).starts_with(" spot"))
            i += 5;
        if (where.substr(i).starts_with(", "))
            i += 2;
        else if (where.substr(i).starts_with(" and "))
            i += 5;
        else
            EXPECT_EQ(i, where.size()) << "unexpected text after a count";
        pos = i;
    }
    EXPECT_EQ(total, t.points) << "the groups cover every point";
}

// Independent of the prose's own claim table: what each kind of sentence
// states, read off the shape.
const std::map<std::string, std::function<bool(const Truth&)>>& oracles() {
    static const std::map<std::string, std::function<bool(const Truth&)>> table = {
        {"headline.no_points", [](const Truth& t) { return t.points == 0 && t.website; }},
        {"headline.no_points_no_site", [](const Truth& t) { return t.points == 0 && !t.website; }},
        {"headline.never", [](const Truth& t) { return t.points > 0 && t.found == 0; }},
        {"headline.names_before", [](const Truth& t) { return t.found > 0 && t.top3 == 0; }},
        {"headline.top3_few", [](const Truth& t) { return t.top3 > 0 && t.top3 * 100.0 / t.points < 33; }},
        {"headline.after_others",
         [](const Truth& t) { return t.by_point && t.most(t.found) && t.behind(2) * 2 > t.found; }},
        {"headline.one_before", [](const Truth& t) { return t.by_point && t.most(t.count(2, 2)); }},
        {"headline.top3_share", [](const Truth& t) { return t.top3 > 0; }},
        {"headline.first", [](const Truth& t) { return t.points > 0 && t.top3 * 100.0 / t.points >= 66; }},
        {"lede.no_points", [](const Truth& t) { return t.points == 0; }},
        {"lede.points", [](const Truth& t) { return t.points > 0; }},
        {"lede.website", [](const Truth& t) { return t.website; }},
        {"lede.no_website", [](const Truth& t) { return !t.website; }},
        {"score.partial", [](const Truth& t) { return !t.any_gap() && t.assessed > 0 && t.assessed < 7; }},
        {"score.partial_gaps",
         [](const Truth& t) { return t.any_gap() && t.points > 0 && t.outranked() * 5 >= t.points; }},
        {"score.partial_left",
         [](const Truth& t) { return t.any_gap() && (t.points == 0 || t.outranked() * 5 < t.points); }},
        {"score.full", [](const Truth& t) { return t.assessed == 7; }},
        {"verdict.no_points", [](const Truth& t) { return t.points == 0; }},
        {"verdict.not_found", [](const Truth& t) { return t.points > 0 && t.found == 0; }},
        {"verdict.first_everywhere", [](const Truth& t) { return t.first_everywhere(); }},
        {"verdict.first_most", [](const Truth& t) { return t.by_point && t.most(t.count(1, 1)); }},
        {"verdict.visible", [](const Truth& t) { return t.most(t.top3); }},
        {"verdict.in_places", [](const Truth& t) { return t.top3 > 0 && !t.most(t.top3); }},
        {"verdict.outside",
         [](const Truth& t) {
             return t.by_point ? t.most(t.count(4, 7)) : t.top3 == 0 && t.found > 0 && t.most(t.found);
         }},
        {"verdict.ground", [](const Truth& t) { return t.found > 0 && !t.most(t.top3); }},
        {"where.found_count", [](const Truth& t) { return !t.by_point && t.found > 0; }},
        {"where.average", [](const Truth& t) { return !t.by_point && t.avg_known && t.found > 0; }},
        {"where.most_at", [](const Truth& t) { return t.by_point; }},  // checked on the text
        {"where.or_absent", [](const Truth& t) { return t.by_point && t.absent() > 0; }},
        {"where.split", [](const Truth& t) { return t.by_point && t.at.size() + (t.absent() > 0) <= 3; }},
        {"where.spread", [](const Truth& t) { return t.by_point && t.found > 0; }},
        {"caption.no_points", [](const Truth& t) { return t.points == 0; }},
        {"caption.not_found", [](const Truth& t) { return t.points > 0 && t.found == 0; }},
        {"caption.first_everywhere", [](const Truth& t) { return t.first_everywhere(); }},
        {"caption.first_most", [](const Truth& t) { return t.by_point && t.most(t.count(1, 1)); }},
        {"caption.top3_count",
         [](const Truth& t) { return t.top3 > 0 && !(t.by_point && t.most(t.count(1, 1))); }},
        {"caption.most_at", [](const Truth& t) { return t.by_point; }},
        {"caption.split", [](const Truth& t) { return t.by_point && t.at.size() + (t.absent() > 0) <= 3; }},
        {"caption.spread", [](const Truth& t) { return t.by_point && t.top3 == 0; }},
        {"caption.average", [](const Truth& t) { return !t.by_point && t.avg_known && t.top3 == 0; }},
        {"caption.found_count", [](const Truth& t) { return t.found > 0 && t.top3 == 0; }},
        {"fix.ai_plan", [](const Truth& t) { return t.ai_plan; }},
        {"fix.check", [](const Truth&) { return false; }},  // checked with its check id below
        {"fix.top3_nowhere",
         [](const Truth& t) { return t.points > 0 && t.top3 == 0 && t.failed.contains("map_top3_share"); }},
        {"fix.top3_only",
         [](const Truth& t) {
             return t.top3 > 0 && t.top3 * 100.0 / t.points < 33 &&
                    (t.failed.contains("map_top3_share") || t.warned.contains("map_top3_share"));
         }},
        {"fix.unclaimed", [](const Truth& t) { return t.failed.contains("gbp_unclaimed"); }},
        {"fix.what_where", [](const Truth& t) { return t.failed.contains("seo_no_localbusiness_schema"); }},
        {"fix.no_h1",
         [](const Truth& t) {
             return t.failed.contains("seo_missing_h1") && !t.failed.contains("seo_no_localbusiness_schema");
         }},
        {"fix.none_needed", [](const Truth& t) { return !t.any_gap(); }},
        {"fix.listed_in_full", [](const Truth& t) { return t.any_gap(); }},
        {"fix.offered", [](const Truth& t) { return t.any_gap(); }},
        {"close.profile_website", [](const Truth& t) { return t.profile && t.website; }},
        {"close.profile", [](const Truth& t) { return t.profile && !t.website; }},
        {"close.website", [](const Truth& t) { return !t.profile && t.website; }},
        {"close.map_only", [](const Truth& t) { return !t.profile && !t.website; }},
        {"sheet2.not_assessed", [](const Truth& t) { return t.points == 0; }},
        {"sheet2.figures", [](const Truth& t) { return t.points > 0; }},
        {"h2h.leader", [](const Truth& t) { return t.leader_leads(); }},
        {"h2h.top_rival", [](const Truth& t) { return t.leader.has_value() && !t.leader_leads(); }},
        {"h2h.rank_win",
         [](const Truth& t) {
             return t.found > 0 && t.leader->avg_rank && t.avg < *t.leader->avg_rank &&
                    t.found >= t.leader_found();
         }},
        {"h2h.rank_lose",
         [](const Truth& t) {
             return t.found > 0 && t.leader->avg_rank && *t.leader->avg_rank < t.avg &&
                    t.leader_found() >= t.found && t.leader_leads();
         }},
        {"h2h.rank_tie", [](const Truth& t) { return t.found == t.leader_found(); }},
        {"h2h.rank_open", [](const Truth& t) { return t.leader.has_value(); }},
        {"h2h.top3_win",
         [](const Truth& t) { return t.leader->top3_count && t.top3 > *t.leader->top3_count; }},
        {"h2h.top3_lose",
         [](const Truth& t) {
             return t.leader->top3_count && *t.leader->top3_count > t.top3 && t.leader_leads();
         }},
        {"h2h.top3_tie",
         [](const Truth& t) {
             return t.leader->top3_count &&
                    std::abs(static_cast<double>(t.top3) - *t.leader->top3_count) * 100.0 / t.points < 1.0;
         }},
        {"h2h.top3_open", [](const Truth& t) { return t.leader.has_value(); }},
    };
    return table;
}

// Text-level checks of every printed sentence, over the shape.
void check_view(const ReportView& v, const Truth& t, bool ai_plan) {
    const std::string headline = v.headline_lead + v.headline_emphasis + v.headline_tail;
    const std::string verdict = v.verdict_lead + " " + v.verdict_text;
    const std::string top3 = format_thousands(t.top3);
    const std::string spots = " of " + format_thousands(t.points) + " spots";

    if (has(headline, "never yours")) EXPECT_EQ(t.found, 0u) << headline;
    if (has(headline, "names before yours")) {
        EXPECT_EQ(t.top3, 0u) << headline;
        EXPECT_GT(t.found, 0u) << headline;
    }
    if (has(headline, "one of the first")) EXPECT_GE(t.top3 * 100.0 / t.points, 66) << headline;
    if (has(headline, "in the top three at "))
        EXPECT_TRUE(has(v.headline_emphasis, top3 + spots)) << headline;
    if (has(headline, "usually see you")) EXPECT_TRUE(t.most(t.found)) << headline;
    if (has(headline, "after a few others")) EXPECT_GT(t.behind(2) * 2, t.found) << headline;
    if (has(headline, "one name comes up before yours")) {
        EXPECT_TRUE(t.most(t.count(2, 2))) << headline;
        EXPECT_TRUE(has(headline, " at most spots.")) << headline;
    }
    EXPECT_EQ(has(headline + v.lede, "website"), t.website) << headline << " / " << v.lede;

    if (has(verdict, "You're visible.")) EXPECT_TRUE(t.most(t.top3)) << verdict;
    if (has(verdict, "You're visible in places.")) EXPECT_GT(t.top3, 0u) << verdict;
    if (has(verdict, "Just outside the top three."))
        EXPECT_TRUE(t.by_point ? t.most(t.count(4, 7)) : t.top3 == 0) << verdict;
    if (has(verdict, "ground to make up")) EXPECT_FALSE(t.most(t.top3)) << verdict;
    if (has(verdict, "top three in most places")) EXPECT_TRUE(t.most(t.top3)) << verdict;
    if (has(verdict, "first at every spot")) EXPECT_TRUE(t.first_everywhere()) << verdict;
    if (const auto at = verdict.find("You come up first at ");
        at != std::string::npos && !has(verdict, "every")) {
        std::size_t i = at + 21;
        const auto n = number_at(verdict, i);
        EXPECT_EQ(n, t.count(1, 1)) << verdict;
        EXPECT_TRUE(t.most(n)) << verdict;
        EXPECT_EQ(verdict.substr(i, spots.size()), spots) << verdict;
    }
    if (has(verdict, "did not come up")) EXPECT_EQ(t.found, 0u) << verdict;
    if (t.points > 0 && t.found > 0 && !t.most(t.top3)) {
        const auto start = v.verdict_text.find("You come up ");
        ASSERT_NE(start, std::string::npos) << verdict;
        const auto end = v.verdict_text.find(". ", start);
        check_where(std::string_view(v.verdict_text).substr(start + 12, end - start - 12), t, "verdict");
    }

    const std::string& cap = v.your_grid_caption;
    // First place at most points is said before any top-three count.
    if (t.by_point && t.most(t.count(1, 1))) EXPECT_TRUE(cap.starts_with("1st at ")) << cap;
    std::size_t first_at = 7;
    if (cap == "1st at every spot") {
        EXPECT_TRUE(t.first_everywhere()) << cap;
    } else if (cap.starts_with("1st at ") && (number_at(cap, first_at), cap.substr(first_at) == spots)) {
        first_at = 7;
        EXPECT_EQ(number_at(cap, first_at), t.count(1, 1)) << cap;
        EXPECT_TRUE(t.most(t.count(1, 1))) << cap;
    } else if (cap.starts_with("in the top three from ")) {
        EXPECT_EQ(cap, "in the top three from " + top3 + spots);
    } else if (t.points > 0 && t.found > 0 && !cap.starts_with("found at ")) {
        check_where(cap, t, "caption");
    }
    if (cap == "not found in any spot") EXPECT_EQ(t.found, 0u);

    if (t.points > 0 && t.found > 0)
        EXPECT_TRUE(has(v.map_missing_note, "you came up at " + format_thousands(t.found) + " of them, " +
                                                top3 + " in the top three."))
            << v.map_missing_note;

    if (has(v.score_meaning, "where the calls are going")) {
        EXPECT_TRUE(t.any_gap());
        EXPECT_GT(t.points, 0u);
        EXPECT_GE(t.outranked() * 5, t.points) << "outranked at under a fifth of the grid";
    }
    if (has(v.score_meaning, "gaps below")) EXPECT_TRUE(t.any_gap()) << v.score_meaning;

    // The fixes.
    const bool nothing = !t.any_gap();
    for (const std::string* s : {&v.no_first_fix_text, &v.no_fix_cards_text, &v.derived_fix_cards_heading})
        EXPECT_EQ(has(*s, "Nothing needs urgent attention"), nothing) << *s;
    if (v.has_first_fix) {
        const std::string& title = v.first_fix_title;
        if (has(title, "not in the top three anywhere")) EXPECT_EQ(t.top3, 0u) << title;
        if (has(title, "in the top three at only ")) EXPECT_TRUE(has(title, top3 + spots)) << title;
        if (has(title, "no owner")) {
            EXPECT_EQ(has(title, "no description"), t.failed.contains("gbp_no_description")) << title;
            EXPECT_EQ(has(title, "no hours"), t.failed.contains("gbp_no_hours")) << title;
        }
        if (has(title, "what you do or where")) EXPECT_TRUE(t.failed.contains("seo_no_localbusiness_schema"));
        if (!ai_plan) {
            EXPECT_EQ(v.derived_first_fix_title, title);
            EXPECT_TRUE(v.first_fix_detail.ends_with(".")) << v.first_fix_detail;
        }
        // A title names a fault, never a check's passing label, and the fault is one a check found.
        for (const auto& row : kCheckTable) EXPECT_NE(title, std::string(row.label) + ".") << row.id;
        static const std::pair<std::string_view, std::string_view> kFaults[] = {
            {"no hours", "gbp_no_hours"},
            {"no description", "gbp_no_description"},
            {"one category", "gbp_single_category"},
            {"slow to show", "speed_lcp"},
            {"HTTPS", "trust_no_https"},
            {"text about what you do", "seo_thin_content"},
            {"main heading", "seo_missing_h1"},
            {"no owner", "gbp_unclaimed"},
        };
        if (!ai_plan)
            for (const auto& [phrase, id] : kFaults)
                if (has(title, phrase))
                    EXPECT_TRUE(t.failed.contains(std::string(id)) || t.warned.contains(std::string(id)))
                        << title;
    } else {
        EXPECT_FALSE(t.any_gap()) << "gaps but no first fix";
        EXPECT_EQ(v.no_first_fix_label == "The first thing we would fix", t.any_gap())
            << v.no_first_fix_label;
    }
    // Nothing failed or warned: nothing offers a fix.
    EXPECT_EQ(v.fix_offer_line == "Want this fixed?", t.any_gap()) << v.fix_offer_line;
    EXPECT_EQ(has(v.follow_up_plan_step, "first fix"), t.any_gap()) << v.follow_up_plan_step;
    if (v.close) EXPECT_EQ(v.close->follow_up_steps.at(1).text, v.follow_up_plan_step);
    EXPECT_EQ(v.derived_fix_cards.empty(), nothing);

    // The closing names only what was assessed.
    EXPECT_EQ(has(v.close_intro, "website"), t.website) << v.close_intro;
    EXPECT_EQ(has(v.close_intro, "Google profile"), t.profile) << v.close_intro;
    if (v.close) EXPECT_EQ(v.close->intro, v.close_intro);

    // Head to head.
    if (v.has_head_to_head) {
        EXPECT_EQ(v.head_to_head_caption == "You vs the current leader", t.leader_leads());
        const HeadToHeadRow& row = v.head_to_head[0];
        if (row.you_class.ends_with(" win")) EXPECT_GE(t.found, t.leader_found()) << row.you;
        if (row.them_class.ends_with(" win")) {
            EXPECT_GE(t.leader_found(), t.found) << row.them;
            EXPECT_TRUE(t.leader_leads()) << "rank row shows a rival ahead that does not lead";
        }
        if (row.you_class.ends_with(" tie")) EXPECT_EQ(t.found, t.leader_found());
        const HeadToHeadRow& top = v.head_to_head[1];
        if (top.them_class.ends_with(" win")) {
            EXPECT_GT(t.leader->top3_count.value_or(0), t.top3) << top.them;
            EXPECT_TRUE(t.leader_leads()) << "top-three row shows a rival ahead that does not lead";
        }
        if (top.you_class.ends_with(" win")) EXPECT_LT(t.leader->top3_count.value_or(0), t.top3) << top.you;
    }
}

// The checks a drawn shape may fail, by area; the rest of the table is met
// through the first-fix title table.
constexpr std::string_view kProfileChecks[] = {"gbp_unclaimed", "gbp_no_description", "gbp_no_hours",
                                               "gbp_single_category"};
constexpr std::string_view kSiteChecks[] = {"seo_missing_h1", "seo_no_localbusiness_schema", "speed_lcp",
                                            "trust_no_https", "seo_thin_content"};

ReportRenderInput input_of(const Truth& t, std::mt19937& rng) {
    ReportRenderInput in;
    in.business_name = "Harbour Dental";
    in.keyword = "dentist";
    in.report_date = "2025-03-07";
    auto& m = in.sections.map_visibility;
    testing::set_ranks(m, t.ranks);
    if (!t.by_point) m.point_ranks.clear();
    if (!t.avg_known) m.avg_rank.reset();
    if (t.leader) m.competitor_table = {*t.leader};
    if (t.leader && t.rival_kept) m.competitor_point_ranks = t.rival;
    in.score.total_categories = 7;
    in.score.assessed_categories = t.assessed;
    in.score.overall = static_cast<std::uint32_t>(rng() % 101);
    const auto add = [&](std::string_view id, CheckStatus status) {
        thread_local std::map<std::string_view, Finding> made;
        auto it = made.find(id);
        if (it == made.end())
            it = made.emplace(id, new_finding(check_row(id), status, "", "Do the thing. Then more.")).first;
        in.findings.push_back(it->second);
        in.findings.back().status = status;
    };
    const CheckStatus profile = t.profile ? CheckStatus::pass : CheckStatus::not_assessed;
    const CheckStatus site = t.website ? CheckStatus::pass : CheckStatus::not_assessed;
    const auto status = [&](std::string_view id, CheckStatus otherwise) {
        if (t.failed.contains(std::string(id))) return CheckStatus::fail;
        if (t.warned.contains(std::string(id))) return CheckStatus::partial;
        return otherwise;
    };
    add("map_top3_share",
        t.points == 0 ? CheckStatus::not_assessed : status("map_top3_share", CheckStatus::pass));
    for (std::string_view id : kProfileChecks) add(id, status(id, profile));
    for (std::string_view id : kSiteChecks) add(id, status(id, site));
    if (rng() % 10 == 0) in.contact_phone = "555-0100";
    if (t.ai_plan) {
        AiOverrides ai;
        ai.fix_plan = std::vector<FixItem>{{"gap", "Fix it first.", "Calls come in."}};
        in.extras.ai = ai;
    }
    return in;
}

// A rival's rank at each point: often just behind or just ahead of the
// business, at times anywhere, absent at a random share.
Ranks draw_rival(const Ranks& you, std::mt19937& rng) {
    const auto style = rng() % 4;
    const auto absent_in = 1 + rng() % 6;
    Ranks rival;
    for (const auto& r : you) {
        if (rng() % absent_in == 0 && absent_in > 1) {
            rival.push_back(std::nullopt);
            continue;
        }
        std::int32_t rank = static_cast<std::int32_t>(1 + rng() % 20);
        if (style == 0 && r) rank = *r + 1;
        if (style == 1 && r && *r > 1) rank = *r - 1;
        if (style == 2) rank = static_cast<std::int32_t>(1 + rng() % 3);
        if (r && rank == *r) ++rank;  // two businesses never share a place
        rival.push_back(rank);
    }
    return rival;
}

// The shape's truth from its ranks, with random checks and rival.
Truth truth_of(Ranks ranks, std::mt19937& rng) {
    Truth t;
    t.ranks = std::move(ranks);
    t.points = static_cast<std::uint32_t>(t.ranks.size());
    double sum = 0;
    std::vector<std::uint32_t> at(64);
    for (const auto& r : t.ranks)
        if (r) {
            ++t.found;
            ++at.at(static_cast<std::size_t>(*r));
            sum += *r;
            if (*r <= 3) ++t.top3;
        }
    for (std::size_t r = 1; r < at.size(); ++r)
        if (at[r]) t.at[static_cast<std::int32_t>(r)] = at[r];
    t.avg = t.found ? sum / t.found : 0;
    t.by_point = rng() % 20 != 0;
    t.avg_known = t.by_point || rng() % 3 != 0;
    t.website = rng() % 3 != 0;
    t.profile = rng() % 4 != 0;
    t.assessed = static_cast<std::uint32_t>(rng() % 8);
    t.ai_plan = rng() % 20 == 0;
    if (t.points > 0) {
        // The map check as scoring grades it: under 10% fails, under 33% warns.
        const double pct = t.top3 * 100.0 / t.points;
        if (pct < 10)
            t.failed.insert("map_top3_share");
        else if (pct < 33)
            t.warned.insert("map_top3_share");
    }
    const auto maybe = [&](bool assessed, std::string_view id, unsigned fail_in, bool can_warn) {
        if (!assessed) return;
        const auto roll = rng() % fail_in;
        if (roll == 0)
            t.failed.insert(std::string(id));
        else if (can_warn && roll == 1)
            t.warned.insert(std::string(id));
    };
    maybe(t.profile, "gbp_unclaimed", 4, false);
    maybe(t.profile, "gbp_no_description", 3, false);
    maybe(t.profile, "gbp_no_hours", 3, false);
    maybe(t.website, "seo_missing_h1", 3, false);
    maybe(t.website, "seo_no_localbusiness_schema", 3, false);
    maybe(t.website, "speed_lcp", 3, true);
    maybe(t.profile, "gbp_single_category", 6, false);
    maybe(t.website, "trust_no_https", 8, false);
    maybe(t.website, "seo_thin_content", 6, true);
    if (t.points > 0 && rng() % 3 != 0) {
        t.rival = draw_rival(t.ranks, rng);
        CompetitorRow rival = testing::rival_of(t.rival);
        // Older reports: the figures without the ranks, or without a top-three count.
        t.rival_kept = rng() % 10 != 0;
        if (rng() % 8 == 0) rival.top3_count.reset();
        if (rng() % 10 == 0) rival.avg_rank.reset();
        t.leader = rival;
    }
    return t;
}

// Grid sides from 1 to the largest grid (99), small ones most often: the
// cost of a shape grows with its points.
std::uint32_t grid_points(std::mt19937& rng) {
    const auto roll = rng() % 100;
    const std::uint32_t side = roll < 80 ? 1 + rng() % 9 : roll < 98 ? 10 + rng() % 11 : 21 + rng() % 79;
    return rng() % 4 == 0 ? side * side - rng() % side : side * side;  // also odd point counts
}

std::optional<std::int32_t> some_rank(std::mt19937& rng) {
    return static_cast<std::int32_t>(rng() % 3 == 0 ? 1 + rng() % 3 : 1 + rng() % 20);
}

Ranks draw_shape(std::mt19937& rng, std::uint32_t kind) {
    const std::uint32_t n = grid_points(rng);
    Ranks ranks;
    switch (kind % 7) {
        case 0:  // even
            testing::add(ranks, n, rng() % 8 == 0 ? std::nullopt : some_rank(rng));
            break;
        case 1: {  // two levels, the second one absent at times
            const auto a = static_cast<std::uint32_t>(rng() % (n + 1));
            testing::add(ranks, a, some_rank(rng));
            testing::add(ranks, n - a, rng() % 3 == 0 ? std::nullopt : some_rank(rng));
            break;
        }
        case 2:  // one point
            testing::add(ranks, 1, rng() % 4 == 0 ? std::nullopt : some_rank(rng));
            break;
        case 3:  // first everywhere
            testing::add(ranks, n, 1);
            break;
        case 4:  // absent everywhere but one point
            testing::add(ranks, n - 1, std::nullopt);
            ranks.insert(ranks.begin() + static_cast<std::ptrdiff_t>(rng() % n), some_rank(rng));
            break;
        default: {  // random, with a random share absent
            const auto absent_in = 1 + rng() % 10;
            for (std::uint32_t i = 0; i < n; ++i)
                ranks.push_back(rng() % absent_in == 0 ? std::nullopt : some_rank(rng));
            break;
        }
    }
    return ranks;
}

// One shape through the view: its sentence kinds counted into `emitted`.
// Failures are caught per shape and reported once with the shape itself.
bool check_shape(std::size_t index, const Ranks& ranks, std::uint32_t seed,
                 std::map<std::string, std::uint32_t>& emitted) {
    std::mt19937 rng(seed + static_cast<std::uint32_t>(index));
    const Truth t = truth_of(ranks, rng);
    const ReportRenderInput in = input_of(t, rng);
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        const ReportView v = build_report_view(in);
        const ClaimContext context = claim_context(in);
        const auto& table = oracles();
        for (const std::string& kind : v.sentence_kinds) {
            EXPECT_TRUE(sentence_claim_holds(kind, context)) << kind;
            if (kind.starts_with("fix.check.")) {
                // A title read from its check: that check failed or warned.
                ++emitted["fix.check"];
                const std::string id = kind.substr(10);
                EXPECT_TRUE(t.failed.contains(id) || t.warned.contains(id)) << kind;
                continue;
            }
            ++emitted[kind];
            const auto oracle = table.find(kind);
            if (oracle == table.end())
                ADD_FAILURE() << "a sentence kind without a check: " << kind;
            else
                EXPECT_TRUE(oracle->second(t)) << kind;
        }
        check_view(v, t, t.ai_plan);
    }
    if (results.size() == 0) return true;
    std::string messages;
    for (int k = 0; k < results.size(); ++k)
        messages += "\n" + std::string(results.GetTestPartResult(k).message());
    ADD_FAILURE() << "shape " << index << " " << t.describe() << messages;
    return false;
}

TEST(MapSentences, EveryClaimHoldsOverDrawnShapes) {
    constexpr std::uint32_t kSeed = 56001;
    std::uint32_t seed = kSeed;
    if (const char* env = std::getenv("KORVESSA_SHAPE_SEED"))
        seed = static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10));
    std::cout << "shape seed " << seed << " (set KORVESSA_SHAPE_SEED to replay)\n";

    // The shapes the reports were found wrong on, then drawn ones.
    std::vector<Ranks> shapes = {
        testing::ranks_of({{10, 2}, {10, 6}}),
        testing::ranks_of({{20, 1}, {19, 8}}),
        testing::ranks_of({{13, 1}, {26, 20}}),
        testing::ranks_of({{1, 2}, {19, 6}}),
        testing::ranks_of({{1, 3}, {38, std::nullopt}}),
        testing::ranks_of({{39, 1}}),
        testing::ranks_of({{1, 1}, {38, std::nullopt}}),
        {},
        {},
        {},
        {},
        testing::ranks_of({{4900, 2}, {4901, 6}}),
        testing::ranks_of({{9800, std::nullopt}, {1, 3}}),
    };
    constexpr std::uint32_t kDrawn = 10000;
    std::mt19937 draw(seed);
    for (std::uint32_t i = 0; i < kDrawn; ++i) shapes.push_back(draw_shape(draw, i));

    // Shapes are independent (each draws its checks from its own seed), so
    // they are checked on a few threads; a handful of failing shapes is enough.
    constexpr std::size_t kThreads = 4;
    std::atomic<std::uint32_t> failures{0};
    std::vector<std::map<std::string, std::uint32_t>> counts(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t n = 0; n < kThreads; ++n)
        threads.emplace_back([&, n] {
            for (std::size_t i = n; i < shapes.size() && failures < 5; i += kThreads)
                if (!check_shape(i, shapes[i], seed, counts[n])) ++failures;
        });
    for (auto& thread : threads) thread.join();

    std::map<std::string, std::uint32_t> emitted;
    for (const auto& c : counts)
        for (const auto& [kind, k] : c) emitted[kind] += k;
    std::cout << "sentence kinds over " << shapes.size() << " shapes:\n";
    for (const auto& [kind, n] : emitted) std::cout << "  " << kind << " " << n << "\n";
    // Every kind is met under the fixed seed; another seed may miss a rare one.
    for (const auto& [kind, oracle] : oracles())
        if (seed == kSeed)
            EXPECT_GT(emitted[kind], 0u) << "never emitted: " << kind;
        else if (emitted[kind] == 0)
            std::cout << "  never emitted under this seed: " << kind << "\n";
}

}  // namespace
}  // namespace korvessa::reports
