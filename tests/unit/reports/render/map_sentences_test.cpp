// Thousands of scan shapes drawn through the report view: every sentence the
// report prints about the map or the checks is checked against the ranks of
// the shape itself, not against the summary the prose reads.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
#include <utility>
#include <vector>

#include "map_shapes.hpp"
#include "reports/render/view_model.hpp"
#include "reports/score/scoring.hpp"

namespace korvessa::reports {
namespace {

using testing::Ranks;

// A text as stored, with its characters counted as drawn and whether it is
// only white space.
struct DrawnText {
    // Kept byte for byte as input_of hands it to the section. It may be empty or hold nothing but
    // white space, which still counts as a measured value: the field is there, yet the check on it
    // fails.
    std::string text;
    // Characters, not bytes. some_text mixes characters of one to four bytes, so 160 characters
    // can take up to 640 bytes and still be within the length limit, which grade and check_fault
    // judge on this count.
    std::size_t chars = 0;
    // Set by whoever draws the text, not worked out from it. A text of no characters drawn as
    // blank has chars 0 and blank true.
    bool blank = false;
};

// What the shape shows, counted straight from its ranks.
struct Truth {
    // One entry for each grid point, empty where the business was not listed, ranks counted from
    // 1. The position matters: above() pairs ranks[i] with rival[i] as the same point.
    Ranks ranks;
    // When false, input_of clears the section's ranks but the ones here stay, so the counts below
    // still come from real ranks. Oracles that need a rank at each point test this flag first.
    bool by_point = true;  // the section carries the ranks
    // truth_of lets this be false only when by_point is false too, since an average can be worked
    // out again from ranks by point.
    bool avg_known = true;
    // top3 is at most found and found at most points, as each is counted from the same ranks.
    // absent() subtracts these unsigned values and relies on that order.
    std::uint32_t points = 0, found = 0, top3 = 0;
    // Rank to number of points, without entries for ranks that do not occur. Its size is therefore
    // the number of different ranks, which the split oracles add to one for "absent" to count the
    // groups a phrase would need.
    std::map<std::int32_t, std::uint32_t> at;
    // Mean over the found points only, so a business 2nd at one point and absent at 38 has an
    // average of 2. It is 0 when nothing was found, which is no rank, so readers test found first.
    double avg = 0;
    bool website = false, profile = false;
    // From 0 to 7, drawn on its own rather than counted from the sections. The score sentences can
    // thus meet a combination such as seven assessed categories with few checks measured.
    std::uint32_t assessed = 0;  // score categories
    bool ai_plan = false;
    // Check ids, filled by grade. An id is in one of the two sets at most, because a failure takes
    // the place of a warning. The transparent std::less<> lets check_view look ids up by
    // string_view without building a string.
    std::set<std::string, std::less<>> failed, warned;
    // Absent when the grid has no points, and in about a third of the other shapes. The
    // head-to-head oracles read it without a test, so they may be asked only about sentences that
    // come with a rival.
    std::optional<CompetitorRow> leader;
    // As long as ranks whenever leader is set and empty otherwise. It is filled even when the
    // section will not carry it, so the leader's counts can still be checked against it.
    Ranks rival;              // the leader's rank at each point
    bool rival_kept = false;  // the section carries those ranks
    // From 0 to 100, drawn without regard to the failed checks. That gives shapes such as a score
    // of 95 over a critical failure, where the score line has to name the gap.
    std::uint32_t overall = 0;

    // What the checks read, as drawn; absent where not measured.
    std::optional<bool> claimed;
    // Plain flags, not optionals: with a profile both are measured, and without one nothing may be
    // read from them. The oracles for them therefore test profile too, or claimed, which is only
    // set with a profile.
    bool description_blank = false, hours_empty = false;
    // Two is the neutral value: the single category check fails below 2, with one sentence for 1
    // and another for 0.
    std::size_t categories = 2;
    std::optional<double> rating;
    std::optional<std::int64_t> reviews;
    std::optional<double> other_rating;  // a second competitor row, rating only
    // Three states. An absent optional does not compare equal to false, so a test such as https ==
    // false holds for a measured "no" and not for something left unmeasured. The oracles and grade
    // lean on this throughout.
    std::optional<bool> https, schema;
    std::optional<std::uint32_t> h1, words;
    std::optional<double> lcp;
    std::optional<DrawnText> phone, meta;
    // An empty sample means the check is not measured, which differs from a sample in which no
    // review was answered.
    std::vector<bool> replied;             // the review sample: an owner reply to each or not
    // At most one of the two is set, as draw_more_checks sets them in different cases. With
    // neither, the figures go in as a local measurement, any of which may be missing.
    bool psi = false, http_level = false;  // the speed figures' form
    std::optional<double> cls, ttfb;
    std::optional<std::uint64_t> bytes;
    std::optional<bool> canonical, og_title, og_image, viewport, nap;
    std::optional<bool> click_to_call, analytics, pixel, contact;
    std::optional<bool> www, spf, dmarc, ai_crawlers, structured_data, llms_txt;
    // Filled by grade with each check that gets a result, passes included. check_view uses it both
    // ways: a listed check must be in here, and an assessed area must list as many checks as are
    // in here for it.
    std::set<std::string, std::less<>> measured;  // the checks with a status
    bool cards = false;                           // the score lists its areas, so the cards list their checks

    bool phone_blank() const { return profile && phone && phone->blank; }
    // The test for an empty sample is needed because none_of is true over an empty range, which
    // would report missing replies where no review was read.
    bool no_replies() const {
        return !replied.empty() && std::none_of(replied.begin(), replied.end(), [](bool r) { return r; });
    }

    std::optional<std::int64_t> leader_reviews() const {
        return leader ? leader->review_count : std::nullopt;
    }
    // Averages the ratings that are known, so one missing rating does not pull the mean down: 4.5
    // and an absent one give 4.5, while 4.5 and 4.0 give 4.25. With none known there is no
    // average, rather than 0.
    std::optional<double> competitor_average() const {
        double sum = 0;
        int n = 0;
        for (const auto& r : {leader ? leader->rating : std::nullopt, other_rating})
            if (r) sum += *r, ++n;
        if (n == 0) return std::nullopt;
        return sum / n;
    }
    // A check of critical or high severity failed; the most severe first.
    std::optional<CheckSeverity> worst_failed() const {
        // Relies on the enumerators of CheckSeverity running from the most severe to the least, so
        // the smaller value wins. When nothing failed the result stays empty; warnings are not
        // looked at.
        std::optional<CheckSeverity> worst;
        for (const auto& id : failed) {
            const auto severity = check_row(id).severity;
            if (!worst || severity < *worst) worst = severity;
        }
        return worst;
    }
    bool serious_failure() const {
        const auto w = worst_failed();
        return w && (*w == CheckSeverity::critical || *w == CheckSeverity::high);
    }

    std::uint32_t absent() const { return points - found; }
    // Both ends are included: count(1, 1) is the points at first place and count(4, 7) those just
    // below the top three. Absent points are never counted, having no entry in the map.
    std::uint32_t count(std::int32_t lo, std::int32_t hi) const {
        std::uint32_t n = 0;
        for (const auto& [r, c] : at)
            if (r >= lo && r <= hi) n += c;
        return n;
    }
    // A strict majority: of 20 points 10 is not most and 11 is. The 64-bit parameter leaves room
    // for the doubling and for callers that add two counts before asking.
    bool most(std::uint64_t n) const { return n * 2 > points; }
    // The test for points keeps the empty grid out, where zero first places would equal zero
    // points and the claim would hold of nothing.
    bool first_everywhere() const { return by_point && points > 0 && count(1, 1) == points; }
    bool any_gap() const { return !failed.empty() || !warned.empty(); }
    // Turns the row's percentage back into a count of points: 75 percent of 64 is 48. Rounding to
    // the nearest rather than cutting matters, since 33.33 percent of 3 comes to 0.9999 and has to
    // give 1.
    std::uint32_t leader_found() const {
        return leader ? static_cast<std::uint32_t>(std::llround(leader->presence_pct * points / 100.0)) : 0;
    }
    // Points where one business is listed above the other, absent below any rank.
    std::uint32_t above(bool rival_side) const {
        // A point counts for a side when that side is listed and the other is either absent or
        // ranked lower. With 2nd against 5th the first side gets the point; where both are absent
        // neither does. The indexing needs rival to be as long as ranks, so call this only when a
        // leader was drawn.
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < ranks.size(); ++i) {
            const auto& a = rival_side ? rival[i] : ranks[i];
            const auto& b = rival_side ? ranks[i] : rival[i];
            if (a && (!b || *a < *b)) ++n;
        }
        return n;
    }
    // The order of the tests matters: above() indexes the rival's ranks, so the leader must be
    // known to exist first. A level count of points is not a lead, and without kept ranks no lead
    // may be claimed at all.
    bool leader_leads() const { return leader && by_point && rival_kept && above(true) > above(false); }
    // Found points with at least `names` other names listed above.
    std::uint32_t behind(std::int32_t names) const { return count(names + 1, 1 << 30); }
    // Points where someone is listed above the business (at least that many
    // without ranks by point).
    std::uint32_t outranked() const { return by_point ? points - count(1, 1) : points - top3; }
    // One line that lets a failing shape be understood without replaying it. Values that were not
    // measured are left out rather than shown as zero, so "words 0" means a page read and found
    // empty.
    std::string describe() const {
        std::string s = testing::describe(ranks) + (by_point ? "" : " (counts only)") +
                        (website ? " site" : " no-site") + (profile ? " profile" : " no-profile");
        for (const auto& f : failed) s += " fail:" + f;
        s += " overall " + std::to_string(overall) + " assessed " + std::to_string(assessed);
        if (reviews) s += " reviews " + std::to_string(*reviews);
        if (leader_reviews()) s += " vs " + std::to_string(*leader_reviews());
        if (rating) s += " rating " + std::to_string(*rating);
        if (competitor_average()) s += " vs average " + std::to_string(*competitor_average());
        if (words) s += " words " + std::to_string(*words);
        if (phone)
            s += phone->blank ? " phone blank of " + std::to_string(phone->chars) : " phone " + phone->text;
        if (!replied.empty()) {
            s += " replies ";
            for (bool r : replied) s += r ? 'y' : 'n';
        }
        if (psi) s += " psi";
        if (http_level) s += " http-level";
        if (lcp) s += " lcp " + std::to_string(*lcp);
        if (cls) s += " cls " + std::to_string(*cls);
        if (ttfb) s += " ttfb " + std::to_string(*ttfb);
        if (bytes) s += " bytes " + std::to_string(*bytes);
        if (meta) s += " meta " + std::to_string(meta->chars) + (meta->blank ? " blank" : " chars");
        // Pointers to the fields, so one loop can print the yes/no inputs: "spf+" for yes, "spf-"
        // for no and nothing for an input not measured.
        const std::pair<const char*, const std::optional<bool>*> flags[] = {{"canonical", &canonical},
                                                                            {"og-title", &og_title},
                                                                            {"og-image", &og_image},
                                                                            {"viewport", &viewport},
                                                                            {"nap", &nap},
                                                                            {"call", &click_to_call},
                                                                            {"analytics", &analytics},
                                                                            {"pixel", &pixel},
                                                                            {"contact", &contact},
                                                                            {"www", &www},
                                                                            {"spf", &spf},
                                                                            {"dmarc", &dmarc},
                                                                            {"ai", &ai_crawlers},
                                                                            {"data", &structured_data},
                                                                            {"llms", &llms_txt}};
        for (const auto& [name, flag] : flags)
            if (*flag) s += std::string(" ") + name + (**flag ? "+" : "-");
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

// Reads from `i` and leaves `i` just past the figure, so callers can go on with the text behind
// it. Commas within the run are skipped: "1,312" gives 1312. Where no digit stands at `i` the
// result is 0 and `i` does not move, which is how a caller tells a missing figure from a printed
// 0.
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
    // There must be a figure and two more characters for the suffix. What follows is ignored, so
    // "6th in most spots" gives 6, while a label such as "in the top three" gives nothing.
    if (i == 0 || i + 2 > text.size()) return std::nullopt;
    const auto suffix = text.substr(i, 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
    return static_cast<std::int32_t>(n);
}

// Checks a rank phrase ("6th in most spots", "2nd at 10 spots and 6th at the
// other 10", "in the top three at 3 spots, 5th to 9th at 3 and not at all at
// the other 3", ...) against the shape.
void check_where(std::string_view where, const Truth& t, std::string_view field) {
    // Puts the whole phrase on any failure raised below, as most of the expectations compare bare
    // numbers.
    SCOPED_TRACE(std::string(field) + ": " + std::string(where));
    // Has to be tried before the plain "in most spots" ending, which this text has as well.
    // Neither part needs a majority alone, only the two together: on 20 points, 6th at 6 and
    // absent at 6 make 12, which is most.
    if (where.ends_with(" or not at all in most spots")) {
        const auto r = ordinal(where);
        ASSERT_TRUE(r);
        // The count() test comes first because at() throws for a rank the shape does not hold, and
        // a wrong phrase should end in a failed expectation with its trace instead.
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
        // Skips "at ", three characters, to stand on the figure.
        std::size_t i = 3;
        EXPECT_EQ(number_at(where, i), t.found);
        return;
    }
    if (has(where, "on average")) {
        // An average is a fallback for sections with counts only. The figure itself is not
        // compared here; what is checked is whether the words around it agree with the absent
        // points.
        EXPECT_FALSE(t.by_point) << "an average where the rank at every point is known";
        if (has(where, "on average at all ")) EXPECT_EQ(t.absent(), 0u);
        if (has(where, "not at all at the other ") || has(where, "missing from the other "))
            EXPECT_GT(t.absent(), 0u);
        return;
    }
    // Groups: "<label> at [the other ]<n>[ spot[s]]" joined by ", " and " and ".
    std::uint32_t total = 0;
    // Worked through on nine points with "in the top three at 3 spots, 5th to 9th at 3 and not at
    // all at the other 3": each turn takes a label, its count and the joint behind it, and `pos`
    // moves to the next label. The counts 3, 3 and 3 are each matched against the shape and must
    // add up to 9.
    std::size_t pos = 0;
    while (pos < where.size()) {
        // "not at all" holds " at " itself.
        const auto at = where.substr(pos).starts_with("not at all at ") ? pos + 10 : where.find(" at ", pos);
        ASSERT_NE(at, std::string_view::npos) << "no count after " << where.substr(pos);
        const std::string_view label = where.substr(pos, at - pos);
        // Past " at ", four characters, and then past "the other " where it is printed, so that
        // `i` stands on the count.
        std::size_t i = at + 4;
        const bool other = where.substr(i).starts_with("the other ");
        if (other) i += 10;
        // Remembered because number_at returns 0 both for a printed 0 and for no figure. If `i`
        // has not moved there was no count, and stopping here also keeps the loop from standing
        // still.
        const std::size_t digits = i;
        const auto n = number_at(where, i);
        ASSERT_GT(i, digits) << "no count in " << where;
        total += n;
        if (label == "in the top three") {
            EXPECT_EQ(n, t.top3);
        } else if (label == "not at all") {
            EXPECT_EQ(n, t.absent());
        } else {
            // Anything that is not one of the two fixed labels must be a rank or a band of ranks.
            // A single rank is treated as a band whose ends are the same, so the count at the end
            // of this branch serves both.
            const auto lo = ordinal(label);
            ASSERT_TRUE(lo) << label;
            std::int32_t hi = *lo;
            if (const auto to = label.find(" to "); to != std::string_view::npos) {
                const auto h = ordinal(label.substr(to + 4));
                ASSERT_TRUE(h) << label;
                hi = *h;
                // The band holds every found point below the top three.
                EXPECT_EQ(t.count(4, 1 << 30), n);
                // Both ends must occur in the shape. Without this, "4th to 20th" would pass for
                // points that lie between 5th and 9th, as the total in the band would be the same.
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
    // Each group can be right while one is left out, for example when the absent points go
    // unmentioned. The sum catches that.
    EXPECT_EQ(total, t.points) << "the groups cover every point";
}

// Independent of the prose's own claim table: what each kind of sentence
// states, read off the shape.
const std::map<std::string, std::function<bool(const Truth&)>>& oracles() {
    // Built once and then only read; initialising a local static is safe when several threads
    // arrive together, and check_shape calls this from its worker threads. An oracle states what
    // must hold if a sentence of its kind is printed, not that the sentence has to be printed, so
    // several may hold for one shape. Where the words carry figures, check_view reads those from
    // the text.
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
        // A serious failure is named, never called small.
        {"score.full_serious",
         [](const Truth& t) { return t.assessed == 7 && t.overall >= 70 && t.serious_failure(); }},
        {"score.full_good",
         [](const Truth& t) {
             // From 90 up the score may be called good beside small gaps, from 70 to 89 only when
             // nothing failed or warned. So 92 with one warning passes here, and 80 with one
             // warning has to take another sentence.
             return t.assessed == 7 && !t.serious_failure() &&
                    (t.overall >= 90 || (t.overall >= 70 && !t.any_gap()));
         }},
        {"score.full_strong",
         [](const Truth& t) {
             return t.assessed == 7 && !t.serious_failure() && t.overall >= 70 && t.any_gap();
         }},
        {"score.full_works",
         [](const Truth& t) { return t.assessed == 7 && t.overall >= 40 && t.overall < 70; }},
        {"score.full_against", [](const Truth& t) { return t.assessed == 7 && t.overall < 40; }},
        // Each phrase of a check, over that check's drawn inputs.
        {"check.map_top3_share.nowhere", [](const Truth& t) { return t.points > 0 && t.top3 == 0; }},
        {"check.map_top3_share.only", [](const Truth& t) { return t.top3 > 0 && t.top3 * 2 < t.points; }},
        {"check.map_avg_rank", [](const Truth& t) { return t.found > 0 && t.avg_known; }},
        {"check.map_found_rate.none", [](const Truth& t) { return t.points > 0 && t.found == 0; }},
        {"check.map_found_rate.only", [](const Truth& t) { return t.found > 0 && t.found < t.points; }},
        {"check.gbp_unclaimed.alone",
         [](const Truth& t) { return t.claimed == false && !t.description_blank && !t.hours_empty; }},
        {"check.gbp_unclaimed.no_description",
         [](const Truth& t) { return t.claimed == false && t.description_blank && !t.hours_empty; }},
        {"check.gbp_unclaimed.no_hours",
         [](const Truth& t) { return t.claimed == false && !t.description_blank && t.hours_empty; }},
        {"check.gbp_unclaimed.no_description_hours",
         [](const Truth& t) { return t.claimed == false && t.description_blank && t.hours_empty; }},
        {"check.gbp_no_description", [](const Truth& t) { return t.profile && t.description_blank; }},
        {"check.gbp_no_hours", [](const Truth& t) { return t.profile && t.hours_empty; }},
        {"check.gbp_single_category.one", [](const Truth& t) { return t.profile && t.categories == 1; }},
        {"check.gbp_single_category.none", [](const Truth& t) { return t.profile && t.categories == 0; }},
        {"check.gbp_rating_below_competitors",
         [](const Truth& t) {
             // Only the direction is tested here. grade asks for a wider gap, more than 0.3,
             // before the check fails, so this holds whenever the sentence has a reason to be
             // printed.
             return t.rating && t.competitor_average() && *t.rating < *t.competitor_average();
         }},
        {"check.gbp_low_review_count.none", [](const Truth& t) { return t.reviews == 0; }},
        {"check.gbp_low_review_count.fewer",
         [](const Truth& t) { return t.reviews && t.leader_reviews() && *t.reviews < *t.leader_reviews(); }},
        {"check.gbp_low_review_count.only",
         [](const Truth& t) { return t.reviews && *t.reviews > 0 && *t.reviews < 10; }},
        {"check.trust_no_https", [](const Truth& t) { return t.https == false; }},
        {"check.seo_missing_h1", [](const Truth& t) { return t.h1 == 0u; }},
        {"check.seo_no_localbusiness_schema", [](const Truth& t) { return t.schema == false; }},
        {"check.speed_lcp", [](const Truth& t) { return t.lcp && *t.lcp > 2500; }},
        {"check.seo_thin_content.only",
         [](const Truth& t) { return t.words && *t.words > 0 && *t.words < 600; }},
        {"check.seo_thin_content.none", [](const Truth& t) { return t.words == 0u; }},
        {"check.gbp_no_recent_owner_replies.one",
         [](const Truth& t) { return t.replied == std::vector<bool>{false}; }},
        {"check.gbp_no_recent_owner_replies.none",
         [](const Truth& t) { return t.replied.size() > 1 && t.no_replies(); }},
        {"check.gbp_missing_phone", [](const Truth& t) { return t.phone_blank(); }},
        {"check.speed_cls", [](const Truth& t) { return t.cls && *t.cls > 0.1; }},
        {"check.speed_ttfb.server",
         [](const Truth& t) { return t.ttfb && *t.ttfb > 400 && !t.http_level; }},
        {"check.speed_ttfb.redirects",
         [](const Truth& t) { return t.ttfb && *t.ttfb > 400 && t.http_level; }},
        {"check.speed_page_weight.page",
         [](const Truth& t) { return t.bytes && *t.bytes > 2'000'000 && !t.http_level; }},
        {"check.speed_page_weight.html",
         [](const Truth& t) { return t.bytes && *t.bytes > 2'000'000 && t.http_level; }},
        {"check.seo_no_canonical", [](const Truth& t) { return t.canonical == false; }},
        {"check.seo_meta_description_missing_or_long.missing",
         [](const Truth& t) { return t.meta && t.meta->blank; }},
        {"check.seo_meta_description_missing_or_long.long",
         [](const Truth& t) { return t.meta && !t.meta->blank && t.meta->chars > 160; }},
        {"check.seo_missing_og.both",
         [](const Truth& t) { return t.og_title == false && t.og_image == false; }},
        {"check.seo_missing_og.title",
         [](const Truth& t) { return t.og_title == false && t.og_image != false; }},
        {"check.seo_missing_og.image",
         [](const Truth& t) { return t.og_image == false && t.og_title != false; }},
        {"check.seo_viewport_zoom_blocked", [](const Truth& t) { return t.viewport == false; }},
        {"check.seo_nap_inconsistent", [](const Truth& t) { return t.profile && t.nap == false; }},
        {"check.conv_no_click_to_call", [](const Truth& t) { return t.click_to_call == false; }},
        {"check.conv_no_analytics", [](const Truth& t) { return t.analytics == false; }},
        {"check.conv_no_pixel", [](const Truth& t) { return t.pixel == false; }},
        {"check.conv_no_contact_path", [](const Truth& t) { return t.contact == false; }},
        {"check.trust_no_www_redirect", [](const Truth& t) { return t.www == false; }},
        {"check.trust_no_spf", [](const Truth& t) { return t.spf == false; }},
        {"check.trust_no_dmarc", [](const Truth& t) { return t.dmarc == false; }},
        {"check.ai_robots_blocks_crawlers", [](const Truth& t) { return t.ai_crawlers == false; }},
        {"check.ai_no_structured_data", [](const Truth& t) { return t.structured_data == false; }},
        {"check.ai_no_llms_txt", [](const Truth& t) { return t.llms_txt == false; }},
        // The rival's caption: the business's rules over the rival's ranks, or its share alone.
        {"leader_caption.listed_share",
         [](const Truth& t) { return t.leader && !t.rival_kept && !t.leader->top3_count; }},
        {"verdict.no_points", [](const Truth& t) { return t.points == 0; }},
        {"verdict.not_found", [](const Truth& t) { return t.points > 0 && t.found == 0; }},
        {"verdict.first_everywhere", [](const Truth& t) { return t.first_everywhere(); }},
        {"verdict.first_most", [](const Truth& t) { return t.by_point && t.most(t.count(1, 1)); }},
        {"verdict.visible", [](const Truth& t) { return t.most(t.top3); }},
        {"verdict.in_places", [](const Truth& t) { return t.top3 > 0 && !t.most(t.top3); }},
        {"verdict.outside",
         [](const Truth& t) {
             // With ranks by point "just outside" means 4th to 7th at most points. With counts
             // only that cannot be known, so the weaker facts have to do: found at most points,
             // and never in the top three.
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
             // A lower average is the better one. It must also cover at least as many points,
             // because the mean leaves absent points out: 1st at one point and absent elsewhere
             // averages 1 and is no win over a rival that is 2nd everywhere.
             return t.found > 0 && t.leader->avg_rank && t.avg < *t.leader->avg_rank &&
                    t.found >= t.leader_found();
         }},
        {"h2h.rank_lose",
         [](const Truth& t) {
             // The mirror image of the win, with one more condition: the rival may be shown ahead
             // only if it is listed above the business at more points than the other way round.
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
             // Level means less than one percent of the grid apart. One point of 64 is 1.6 percent
             // and no tie, one of 200 is 0.5 and is. The cast to double comes before the
             // subtraction since both counts are unsigned and would wrap when the rival has more.
             return t.leader->top3_count &&
                    std::abs(static_cast<double>(t.top3) - *t.leader->top3_count) * 100.0 / t.points < 1.0;
         }},
        {"h2h.top3_open", [](const Truth& t) { return t.leader.has_value(); }},
    };
    return table;
}

// What the shape shows of the rival: its ranks when kept, else its counts.
Truth rival_truth(const Truth& t) {
    // Call only with a leader set. This swaps the roles, so the caption rules written for the
    // business can judge the rival's caption. Just the map figures are filled in; the check inputs
    // keep their defaults and mean nothing here.
    Truth r;
    r.points = t.points;
    r.by_point = t.rival_kept;
    r.avg_known = t.leader->avg_rank.has_value();
    // Taken from the row rather than worked out from the ranks, because the row is what the report
    // has to print from, and it may have no average.
    if (r.avg_known) r.avg = *t.leader->avg_rank;
    for (const auto& rank : t.rival)
        if (rank) {
            ++r.found;
            ++r.at[*rank];
            if (*rank <= 3) ++r.top3;
        }
    // The counts above come from the drawn ranks even when the section does not carry them, so a
    // printed top-three count can still be checked. The ranks themselves are passed on only when
    // the report could know them.
    if (r.by_point) r.ranks = t.rival;
    return r;
}

// A grid caption ("1st at 52 of 64 spots", "4th in most spots", ...) against the ranks it speaks of.
void check_caption(const std::string& cap, const Truth& t, std::string_view field) {
    SCOPED_TRACE(std::string(field) + ": " + cap);
    const std::string spots = " of " + format_thousands(t.points) + (t.points == 1 ? " spot" : " spots");
    // First place at most points is said before any top-three count.
    if (t.by_point && t.most(t.count(1, 1))) EXPECT_TRUE(cap.starts_with("1st at ")) << cap;
    // Length of "1st at ". Two captions start this way: "1st at 52 of 64 spots", and a split such
    // as "1st at 20 spots and 8th at the other 19". The condition below reads the figure, which
    // moves this index, and compares the rest with " of 64 spots"; the split does not match and
    // goes on to check_where.
    std::size_t first_at = 7;
    if (cap == "1st at every spot") {
        EXPECT_TRUE(t.first_everywhere()) << cap;
    } else if (cap.starts_with("1st at ") && (number_at(cap, first_at), cap.substr(first_at) == spots)) {
        // Set back because the condition above has already moved it past the figure.
        first_at = 7;
        EXPECT_EQ(number_at(cap, first_at), t.count(1, 1)) << cap;
        EXPECT_TRUE(t.most(t.count(1, 1))) << cap;
    } else if (cap.starts_with("in the top three from ")) {
        EXPECT_EQ(cap, "in the top three from " + format_thousands(t.top3) + spots);
    } else if (cap.starts_with("found at ")) {
        EXPECT_EQ(cap, "found at " + format_thousands(t.found) + spots);
    } else if (t.points > 0 && t.found > 0) {
        // Phrases made of ranks need found points to be checked against. For an empty grid or a
        // business never found there is nothing to take apart.
        check_where(cap, t, field);
    }
    if (cap == "not found in any spot") EXPECT_EQ(t.found, 0u);
}

// For figures printed with one decimal: the printed value may be off by half a step, so 4.25 may
// read as 4.2 or 4.3. The tiny extra absorbs floating-point error right at the half.
bool near(double printed, double raw) { return std::abs(printed - raw) <= 0.05 + 1e-9; }

// Takes digits and dots, so a full stop that ends the sentence is taken along: "4.6." is read as
// 4.6, since strtod stops at the second dot, and `i` ends behind it. The copy into a string is
// needed because strtod wants a terminated text.
double decimal_at(std::string_view text, std::size_t& i) {
    const std::size_t from = i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    return std::strtod(std::string(text.substr(from, i - from)).c_str(), nullptr);
}

// The count and noun of "12 reviews" at `i`: the noun must agree with the count.
std::int64_t counted(std::string_view text, std::size_t& i, std::string_view one, std::string_view many) {
    // The noun is chosen from the count read, so "1 reviews" and "2 review" both fail. `i` ends
    // behind the noun.
    const std::int64_t n = number_at(text, i);
    const std::string noun = " " + std::string(n == 1 ? one : many);
    EXPECT_EQ(text.substr(i, noun.size()), noun) << text;
    i += noun.size();
    return n;
}

// Whether a figure at `i` is said to be "just over" (its limit), skipped.
bool just_over(std::string_view text, std::size_t& i) {
    // Skips the ten characters of "just over " when they are there and leaves `i` alone when not,
    // so the figure can be read next either way.
    if (!text.substr(i).starts_with("just over ")) return false;
    i += 10;
    return true;
}

// A sentence about a check ("You have 1 review to the top competitor's 1,312.")
// parsed back against the drawn inputs of that check. Every such sentence
// must be one this reads.
void check_fault(std::string_view s, const Truth& t, std::string_view where) {
    // The sentences are told apart by whole text or by their opening words. Those with figures are
    // read piece by piece and compared with the drawn inputs, never with the findings the report
    // was built from.
    SCOPED_TRACE(std::string(where) + ": " + std::string(s));
    // Moves `i` behind the prefix only on a match, so a failed try does not disturb the next
    // branch of the chain.
    const auto rest = [&](std::string_view prefix, std::size_t& i) {
        if (!s.starts_with(prefix)) return false;
        i = prefix.size();
        return true;
    };
    std::size_t i = 0;
    if (rest("You have ", i)) {
        const auto n = counted(s, i, "review", "reviews");
        const std::string_view mid = " to the top competitor's ";
        // An assertion rather than an expectation: if the middle is not there, the index would
        // point into other words and the second count would be read from the wrong place.
        ASSERT_EQ(s.substr(i, mid.size()), mid);
        i += mid.size();
        const auto m = number_at(s, i);
        // Leaves the function before the optionals are read below; a comparison printed without
        // both counts would otherwise dereference an empty one.
        ASSERT_TRUE(t.reviews && t.leader_reviews());
        EXPECT_EQ(n, *t.reviews);
        EXPECT_EQ(m, *t.leader_reviews());
        EXPECT_LT(n, static_cast<std::int64_t>(m)) << "a comparison the counts deny";
    } else if (rest("Your listing has only ", i)) {
        const auto n = counted(s, i, "review", "reviews");
        EXPECT_EQ(std::optional<std::int64_t>(n), t.reviews);
        EXPECT_LT(n, 10) << "only a count under the floor reads as 'only'";
    } else if (s == "Your listing has no reviews yet.") {
        EXPECT_EQ(t.reviews, std::optional<std::int64_t>(0));
    } else if (rest("Your rating of ", i)) {
        const double mine = decimal_at(s, i);
        const std::string_view mid = " trails your competitors' average of ";
        ASSERT_EQ(s.substr(i, mid.size()), mid);
        i += mid.size();
        const double theirs = decimal_at(s, i);
        ASSERT_TRUE(t.rating && t.competitor_average());
        EXPECT_TRUE(near(mine, *t.rating)) << *t.rating;
        EXPECT_TRUE(near(theirs, *t.competitor_average())) << *t.competitor_average();
        // Compared as printed too, as a reader sees just the rounded figures. The check fails only
        // for a gap above 0.3, and rounding moves each side by 0.05 at most, so the printed pair
        // must still differ in the right direction.
        EXPECT_LT(mine, theirs) << "trails, as printed";
        EXPECT_LT(*t.rating, *t.competitor_average());
    } else if (s.starts_with("Your Google listing has no owner")) {
        EXPECT_EQ(t.claimed, std::optional<bool>(false));
        // Equality of two truths, so it works both ways: the words must be there when the
        // description is blank and must be missing when it is not. The line for the hours does the
        // same.
        EXPECT_EQ(has(s, "no description"), t.description_blank);
        EXPECT_EQ(has(s, "no hours"), t.hours_empty);
        EXPECT_TRUE(s.ends_with(". It is unclaimed."));
    } else if (s == "Your Google listing has no description.") {
        EXPECT_TRUE(t.profile && t.description_blank);
    } else if (s == "Your Google listing has no hours.") {
        EXPECT_TRUE(t.profile && t.hours_empty);
    } else if (s == "Your Google listing shows only one category.") {
        EXPECT_TRUE(t.profile && t.categories == 1);
    } else if (s == "Your Google listing shows no category.") {
        EXPECT_TRUE(t.profile && t.categories == 0);
    } else if (s == "You are not in the top three anywhere in town.") {
        EXPECT_TRUE(t.points > 0 && t.top3 == 0);
    } else if (rest("You are in the top three at only ", i)) {
        EXPECT_EQ(number_at(s, i), t.top3);
        // The rest of the sentence is compared whole, which checks the total, the noun's number
        // and the full stop in one go.
        EXPECT_EQ(s.substr(i), " of " + format_thousands(t.points) + (t.points == 1 ? " spot." : " spots."));
        // The word "only" needs less than half of the grid: 4 of 10 may be put that way, 5 of 10
        // may not.
        EXPECT_LT(t.top3 * 2, t.points);
    } else if (rest("Your listing ranks #", i)) {
        EXPECT_TRUE(t.found > 0 && t.avg_known);
        EXPECT_TRUE(near(decimal_at(s, i), t.avg)) << t.avg;
    } else if (rest("Your listing shows up at only ", i)) {
        EXPECT_EQ(number_at(s, i), t.found);
        EXPECT_EQ(s.substr(i), " of " + format_thousands(t.points) + (t.points == 1 ? " spot." : " spots."));
        EXPECT_LT(t.found, t.points);
    } else if (s == "Your listing does not show up in any of our searches.") {
        EXPECT_TRUE(t.points > 0 && t.found == 0);
    } else if (s == "Your website does not load over HTTPS.") {
        EXPECT_EQ(t.https, std::optional<bool>(false));
    } else if (s == "Your website has no main heading on the page.") {
        EXPECT_EQ(t.h1, std::optional<std::uint32_t>(0));
    } else if (s == "Your website does not tell Google what you do or where.") {
        EXPECT_EQ(t.schema, std::optional<bool>(false));
    } else if (rest("Your page takes ", i)) {
        ASSERT_TRUE(t.lcp);
        // Printed to a tenth of a second, a load of 2500.5 ms reads as 2.5, which looks like the
        // limit itself. Such a figure has to be introduced by "just over", while 2600 ms reads as
        // 2.6 and must not be. The same rule is applied to the answer time and the page size.
        const bool just = just_over(s, i);
        const double seconds = decimal_at(s, i);
        EXPECT_TRUE(near(seconds, *t.lcp / 1000)) << *t.lcp;
        EXPECT_GT(*t.lcp, 2500);
        EXPECT_EQ(just, seconds <= 2.5) << "a figure over the limit as printed, or just over it";
    } else if (rest("Your page has only ", i)) {
        const auto n = counted(s, i, "word", "words");
        EXPECT_EQ(std::optional<std::uint32_t>(static_cast<std::uint32_t>(n)), t.words);
        EXPECT_LT(n, 600);
    } else if (s == "Your page has no text to read.") {
        EXPECT_EQ(t.words, std::optional<std::uint32_t>(0));
    } else if (s == "Your latest review has no reply from you.") {
        // The whole sample is compared, so this sentence needs exactly one review read and no
        // reply to it. From two on the next branch applies, which names the sample's size.
        EXPECT_EQ(t.replied, std::vector<bool>{false});
    } else if (rest("None of your ", i)) {
        const auto n = number_at(s, i);
        EXPECT_EQ(s.substr(i), " latest reviews has a reply from you.");
        EXPECT_EQ(n, t.replied.size()) << "the sample's size";
        EXPECT_GE(n, 2u);
        EXPECT_TRUE(t.no_replies());
    } else if (s == "Your Google listing has no phone number.") {
        EXPECT_TRUE(t.phone_blank());
    } else if (s == "Your page jumps around while it loads.") {
        EXPECT_TRUE(t.cls && *t.cls > 0.1);
    } else if (rest("Your website's server takes ", i) || rest("Your website takes ", i)) {
        // Two openings for one figure, told apart again a few lines down, because they promise
        // different things: the first times the server alone, the second includes the redirects.
        const bool just = just_over(s, i);
        const double ms = decimal_at(s, i);
        EXPECT_EQ(just, ms <= 400) << "a figure over the limit as printed, or just over it";
        const bool redirects = s.starts_with("Your website takes ");
        EXPECT_EQ(s.substr(i), redirects ? " ms to answer, counting its redirects." : " ms to answer.");
        ASSERT_TRUE(t.ttfb);
        // Printed in whole milliseconds, so up to half a millisecond may be lost. The drawn 400.4
        // prints as 400 and is the case that calls for "just over".
        EXPECT_LE(std::abs(ms - *t.ttfb), 0.5) << *t.ttfb;
        EXPECT_GT(*t.ttfb, 400);
        EXPECT_EQ(redirects, t.http_level) << "redirects are counted only by the plain HTTP check";
    } else if (rest("Your page weighs ", i) || rest("The HTML of your page alone is ", i)) {
        const bool just = just_over(s, i);
        const double mb = decimal_at(s, i);
        EXPECT_EQ(just, mb <= 2.0) << "a figure over the limit as printed, or just over it";
        const bool html = s.starts_with("The HTML");
        EXPECT_EQ(s.substr(i), " MB.");
        ASSERT_TRUE(t.bytes);
        // Megabytes of a million bytes. At 2,000,001 bytes the figure prints as 2.0 and needs
        // "just over", and 8,049,999 has to come out as 8.0.
        EXPECT_TRUE(near(mb, static_cast<double>(*t.bytes) / 1e6)) << *t.bytes;
        EXPECT_GT(*t.bytes, 2'000'000u);
        EXPECT_EQ(html, t.http_level) << "the plain HTTP check weighs the HTML alone";
    } else if (s == "Your page does not tell search engines which address is its main one.") {
        EXPECT_EQ(t.canonical, std::optional<bool>(false));
    } else if (s == "Your page has no description for search results.") {
        EXPECT_TRUE(t.meta && t.meta->blank);
    } else if (rest("Your page's description for search results is too long, at ", i)) {
        const auto n = counted(s, i, "character", "characters");
        EXPECT_EQ(s.substr(i), ".");
        ASSERT_TRUE(t.meta);
        EXPECT_FALSE(t.meta->blank);
        // Guards against a length in bytes: a text of 161 two-byte characters has 322 bytes and
        // must be said to be 161 long.
        EXPECT_EQ(static_cast<std::size_t>(n), t.meta->chars) << "counted in characters";
        EXPECT_GT(n, 160);
    } else if (rest("Your page has no ", i) && s.ends_with(" for previews in social media and chat apps.")) {
        // 44 is the length of the closing words matched just above. What is left between prefix
        // and ending is "title", "image" or "title or image".
        const std::string_view what = s.substr(i, s.size() - i - 44);
        // Each line ties one tag to the wordings that name it, in both directions. With the title
        // missing and the image not measured, the sentence must say "title" alone.
        EXPECT_EQ(what == "title or image" || what == "title", t.og_title == false) << what;
        EXPECT_EQ(what == "title or image" || what == "image", t.og_image == false) << what;
    } else if (s == "Your page's viewport tag is missing or stops phone visitors from zooming in.") {
        EXPECT_EQ(t.viewport, std::optional<bool>(false));
    } else if (s == "Your website's name, address or phone does not match your Google listing.") {
        EXPECT_TRUE(t.profile && t.nap == false);
    } else if (s == "Visitors cannot tap to call you from your website.") {
        EXPECT_EQ(t.click_to_call, std::optional<bool>(false));
    } else if (s == "Your website has no analytics, so you cannot see where visitors come from.") {
        EXPECT_EQ(t.analytics, std::optional<bool>(false));
    } else if (s == "Your website has no ad or retargeting pixel.") {
        EXPECT_EQ(t.pixel, std::optional<bool>(false));
    } else if (s == "Your website has no contact form or booking link.") {
        EXPECT_EQ(t.contact, std::optional<bool>(false));
    } else if (s == "The www address of your website does not lead to the main one.") {
        EXPECT_EQ(t.www, std::optional<bool>(false));
    } else if (s == "Your domain has no SPF email record.") {
        EXPECT_EQ(t.spf, std::optional<bool>(false));
    } else if (s == "Your domain has no DMARC email record.") {
        EXPECT_EQ(t.dmarc, std::optional<bool>(false));
    } else if (s == "Your robots.txt blocks AI assistants from reading your site.") {
        EXPECT_EQ(t.ai_crawlers, std::optional<bool>(false));
    } else if (s == "Your website has no structured data for AI assistants to read.") {
        EXPECT_EQ(t.structured_data, std::optional<bool>(false));
    } else if (s == "Your website has no llms.txt for AI assistants.") {
        EXPECT_EQ(t.llms_txt, std::optional<bool>(false));
    } else {
        // Keeps the list above complete: a new or reworded sentence fails here until a branch
        // reads it, instead of passing unchecked.
        ADD_FAILURE() << "a sentence about a check that nothing reads back: " << s;
    }
}

// No count of one before a plural noun, anywhere printed.
void check_agreement(std::string_view text) {
    // A noun is matched only directly after "1 ", which is why phrases of two words have entries
    // of their own beside the single words.
    static constexpr std::string_view kPlurals[] = {"reviews",
                                                    "spots",
                                                    "points",
                                                    "words",
                                                    "days",
                                                    "chars",
                                                    "characters",
                                                    "searches",
                                                    "headings",
                                                    "grid points",
                                                    "sampled reviews",
                                                    "latest reviews",
                                                    "stars from 1 reviews"};
    // One pass, looking only where a figure starts.
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Everything below runs only at the first digit of a figure, which keeps one pass over
        // long texts cheap.
        if (text[at] < '0' || text[at] > '9') continue;
        const char before = at == 0 ? ' ' : text[at - 1];
        if (before >= '0' && before <= '9') continue;
        // The run stops at a comma, so "8,000" is seen as 8 and "11,000" as 11, which is how they
        // begin when read aloud. For the same reason "1,200" gives a 1 with a comma behind it, not
        // a space, and is not taken for a count of one.
        std::size_t j = at;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        const std::string_view lead = text.substr(at, j - at);
        // "H1 headings" is no count, nor "1" in "2.1" or "1,200".
        const bool whole = !(before >= 'A' && before <= 'Z') && before != ',' && before != '.';
        if (whole && lead == "1" && j < text.size() && text[j] == ' ')
            for (std::string_view noun : kPlurals) {
                // The noun must end where the text ends or where no lower-case letter follows, so
                // that a longer word beginning with it is not reported.
                const std::size_t after = j + 1 + noun.size();
                if (text.substr(j + 1).starts_with(noun) &&
                    (after == text.size() || !(text[after] >= 'a' && text[after] <= 'z')))
                    ADD_FAILURE() << "'1 " << noun << "' in: " << text;
            }
        // "a" before a figure read with a vowel sound: 8, 11, 18, 80 to 89, 800 to 899, 8,000, 11,000...
        const bool after_a = at >= 2 && text.substr(at - 2, 2) == "a " &&
                             (at == 2 || text[at - 3] == ' ' || text[at - 3] == '(');
        // Any figure starting with 8 is read with a vowel sound, whatever its length. For 11 and
        // 18 the run must match exactly, since 110 and 180 begin with "one hundred".
        if (after_a && (lead[0] == '8' || lead == "11" || lead == "18"))
            ADD_FAILURE() << "'a " << lead << "' in: " << text;
        // Goes to the last digit of the run, and the loop's own step then moves past it.
        at = j - 1;
    }
}

// Text-level checks of every printed sentence, over the shape.
void check_view(const ReportView& v, const Truth& t, bool ai_plan) {
    // Joined as they are printed, since a phrase looked for below may cross from one part into the
    // next.
    const std::string headline = v.headline_lead + v.headline_emphasis + v.headline_tail;
    const std::string verdict = v.verdict_lead + " " + v.verdict_text;
    const std::string top3 = format_thousands(t.top3);
    const std::string spots = " of " + format_thousands(t.points) + (t.points == 1 ? " spot" : " spots");

    // The form of most tests here: if the words are printed, the fact must hold. The other way
    // round is not demanded, because another sentence may have been chosen. Where a test uses
    // EXPECT_EQ on has(), it demands both.
    if (has(headline, "never yours")) EXPECT_EQ(t.found, 0u) << headline;
    // The keyword reads as the searcher typed it, never run into the sentence.
    if (has(headline, "search")) EXPECT_TRUE(has(headline, "for \"dentist\"")) << headline;
    if (!v.map_howto.empty()) EXPECT_TRUE(has(v.map_howto, "searched \"dentist\" on")) << v.map_howto;
    if (has(headline, "names before yours")) {
        EXPECT_EQ(t.top3, 0u) << headline;
        EXPECT_GT(t.found, 0u) << headline;
    }
    if (has(headline, "one of the first")) EXPECT_GE(t.top3 * 100.0 / t.points, 66) << headline;
    if (has(headline, "in the top three at "))
        EXPECT_TRUE(has(v.headline_emphasis, top3 + spots)) << headline;
    if (has(headline, "usually see you")) EXPECT_TRUE(t.most(t.found)) << headline;
    // More than half of the found points must be 3rd or lower, that is with at least two names
    // above. With 10 found, that takes 6.
    if (has(headline, "after a few others")) EXPECT_GT(t.behind(2) * 2, t.found) << headline;
    if (has(headline, "one name comes up before yours")) {
        EXPECT_TRUE(t.most(t.count(2, 2))) << headline;
        EXPECT_TRUE(has(headline, " at most spots.")) << headline;
    }
    // The headline and the lede together must mention the website exactly when one was read, so
    // both a missing mention and an unfounded one fail.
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
        // 21 is the length of "You come up first at ". The wording with "every" has no figure and
        // is kept out by the condition.
        std::size_t i = at + 21;
        const auto n = number_at(verdict, i);
        EXPECT_EQ(n, t.count(1, 1)) << verdict;
        EXPECT_TRUE(t.most(n)) << verdict;
        EXPECT_EQ(verdict.substr(i, spots.size()), spots) << verdict;
    }
    if (has(verdict, "did not come up")) EXPECT_EQ(t.found, 0u) << verdict;
    // With most points in the top three the verdict needs no rank phrase. In the remaining found
    // shapes it must hold one, and the words between "You come up ", twelve characters, and the
    // next full stop with a space are taken out for check_where.
    if (t.points > 0 && t.found > 0 && !t.most(t.top3)) {
        const auto start = v.verdict_text.find("You come up ");
        ASSERT_NE(start, std::string::npos) << verdict;
        const auto end = v.verdict_text.find(". ", start);
        check_where(std::string_view(v.verdict_text).substr(start + 12, end - start - 12), t, "verdict");
    }

    check_caption(v.your_grid_caption, t, "your caption");
    if (v.has_head_to_head) {
        // Two forms of caption. With the ranks or a top-three count the rival is described by the
        // same rules as the business. With neither, all that is left is the share of points it is
        // listed at.
        if (t.rival_kept || t.leader->top3_count)
            check_caption(v.leader_grid_caption, rival_truth(t), "leader caption");
        else {
            // Its share as printed, to the nearest whole percent.
            std::size_t i = 10;
            ASSERT_TRUE(v.leader_grid_caption.starts_with("listed in ")) << v.leader_grid_caption;
            EXPECT_LE(std::abs(number_at(v.leader_grid_caption, i) - t.leader->presence_pct), 0.5);
            EXPECT_EQ(v.leader_grid_caption.substr(i), "% of spots");
        }
    }

    // A grid of one point, or one where the business was never found, is not held to this wording.
    if (t.points > 1 && t.found > 0)
        EXPECT_TRUE(has(v.map_missing_note, "you came up at " + format_thousands(t.found) + " of them, " +
                                                top3 + " in the top three."))
            << v.map_missing_note;

    if (has(v.score_meaning, "where the calls are going")) {
        EXPECT_TRUE(t.any_gap());
        EXPECT_GT(t.points, 0u);
        // One point in five, not more than one in five: of 20 points, 4 outranked ones are enough
        // and 3 are not. The two oracles for partial scores with gaps split at the same place.
        EXPECT_GE(t.outranked() * 5, t.points) << "outranked at under a fifth of the grid";
    }
    if (has(v.score_meaning, "gaps below")) EXPECT_TRUE(t.any_gap()) << v.score_meaning;

    // The fixes.
    const bool nothing = !t.any_gap();
    // Three places that can say nothing is wrong. They are compared in both directions, so they
    // cannot contradict each other or the graded checks.
    for (const std::string* s : {&v.no_first_fix_text, &v.no_fix_cards_text, &v.derived_fix_cards_heading})
        EXPECT_EQ(has(*s, "Nothing needs urgent attention"), nothing) << *s;
    if (v.has_first_fix) {
        // A plan from the AI extras brings its own title, which follows no fixed wording and so
        // cannot be read back.
        if (!ai_plan) {
            check_fault(v.first_fix_title, t, "first fix");
            EXPECT_EQ(v.derived_first_fix_title, v.first_fix_title);
            // A closed sentence or, where no clause of it fits, one cut at a word.
            EXPECT_TRUE(v.first_fix_detail.ends_with(".") || v.first_fix_detail.ends_with("\xE2\x80\xA6"))
                << v.first_fix_detail;
        }
    } else {
        // The card may be left out only when nothing failed or warned. The heading in its place
        // must then not announce a fix.
        EXPECT_FALSE(t.any_gap()) << "gaps but no first fix";
        EXPECT_EQ(v.no_first_fix_label == "The first thing we would fix", t.any_gap())
            << v.no_first_fix_label;
    }
    // Nothing failed or warned: nothing offers a fix.
    EXPECT_EQ(v.fix_offer_line == "Want this fixed?", t.any_gap()) << v.fix_offer_line;
    EXPECT_EQ(has(v.follow_up_plan_step, "first fix"), t.any_gap()) << v.follow_up_plan_step;
    // The second step of the closing repeats a sentence that the view also holds by itself, and
    // both copies have to agree.
    if (v.close) EXPECT_EQ(v.close->follow_up_steps.at(1).text, v.follow_up_plan_step);
    EXPECT_EQ(v.derived_fix_cards.empty(), nothing);
    // Every card is headed by a fault read back from its check's inputs, never by a label.
    for (const FixCardView& card : v.derived_fix_cards) {
        check_fault(card.title, t, "fix card");
        // A label names a topic, while the card has to say what is wrong, so a title equal to any
        // label in the check table is a failure.
        for (const auto& row : kCheckTable) EXPECT_NE(card.title, row.label);
        EXPECT_FALSE(has(card.body, "far fewer reviews")) << card.body;
    }

    // The band sentence follows the checks: over a serious failure it names the worst.
    const std::string_view judged = "out of 100 across your Google presence and website. ";
    if (const auto at = v.score_meaning.find(judged); at != std::string::npos) {
        const std::string_view judgement = std::string_view(v.score_meaning).substr(at + judged.size());
        if (has(judgement, "good shape") || has(judgement, "is small") ||
            has(judgement, "foundations are strong"))
            EXPECT_FALSE(t.serious_failure()) << v.score_meaning;
        if (has(judgement, "a few clear gaps")) EXPECT_TRUE(t.any_gap()) << v.score_meaning;
        const std::string_view worst = "The most serious gap: ";
        if (judgement.starts_with(worst)) {
            std::string named(judgement.substr(worst.size()));
            // After the colon the fault starts with a small letter, but check_fault knows the
            // sentences as they begin on their own, so "your page ..." is turned into "Your page
            // ..." first. The arithmetic expects a small ASCII letter there.
            named[0] = static_cast<char>(named[0] - 'a' + 'A');
            check_fault(named, t, "score line");
            EXPECT_TRUE(t.serious_failure()) << v.score_meaning;
            EXPECT_GE(t.overall, 70u);
        }
    }

    // Counts of one read as one, in every text printed, the checks' evidence included.
    for (const std::string* text :
         {&headline, &v.lede, &v.score_meaning, &verdict, &v.first_fix_title, &v.first_fix_detail,
          &v.competitor_quote, &v.your_grid_caption, &v.leader_grid_caption, &v.map_howto,
          &v.sheet_fine_print, &v.map_missing_note})
        check_agreement(*text);
    for (const FixCardView& card : v.derived_fix_cards) check_agreement(card.title + " " + card.body);
    // The checks measured in each area, to be listed on its card.
    std::array<std::size_t, 7> measured_in{};
    // Counts by category value, not by position in the view. at() throws if a check's category
    // falls outside the seven.
    for (const std::string& id : t.measured)
        ++measured_in.at(static_cast<std::size_t>(check_row(id).category));
    for (std::size_t c = 0; c < v.categories.size(); ++c) {
        const CategoryView& category = v.categories[c];
        for (const FindingView& f : category.findings) {
            check_agreement(f.evidence + " " + f.fix);
            EXPECT_FALSE(has(f.fix, "far fewer reviews")) << f.fix;  // the fault is said from the counts
            // A finding in the view carries its label but no id, so the row is looked up by label,
            // and the id then leads to the graded sets.
            const auto row = std::find_if(kCheckTable.begin(), kCheckTable.end(),
                                          [&](const CheckDefinition& r) { return r.label == f.title; });
            ASSERT_NE(row, kCheckTable.end()) << f.title;
            const std::string_view id = row->id;
            // The view's areas must stand in the order of kCategoryInfo, and each finding must sit
            // in the area its check belongs to.
            EXPECT_EQ(row->category, kCategoryInfo.at(c).category) << id;
            // Its status, by the check's rule over the drawn inputs.
            EXPECT_TRUE(t.measured.contains(id)) << id << ": a status for a check with nothing measured";
            const bool failed = t.failed.contains(id), warned = t.warned.contains(id);
            // A failure is asked for before a warning. A check in neither set must read as a pass,
            // and the assertion on `measured` above makes sure such a pass was really measured.
            EXPECT_EQ(f.chip_text, failed ? "Fail" : warned ? "Warning" : "Pass") << id << ": " << f.evidence;
            // The Fix line: only beside a fault, and says what to do rather than restating the fault.
            EXPECT_EQ(f.has_fix, failed || warned) << id << ": " << f.fix;
            if (f.has_fix) {
                // Rules out "Your ..." as well as "You ...", the way the fault sentences open. A
                // fix starts with what to do.
                EXPECT_FALSE(f.fix.starts_with("You")) << id << ": " << f.fix;
                EXPECT_TRUE(f.fix.ends_with(".")) << id << ": " << f.fix;
            }
        }
        // Labels are distinct, so as many listed as measured is every measured check.
        if (category.assessed)
            EXPECT_EQ(category.findings.size(),
                      measured_in.at(static_cast<std::size_t>(kCategoryInfo.at(c).category)))
                << category.label << ": every measured check is listed";
        for (const DetailRowView& row : category.detail_rows) check_agreement(row.value);
    }

    // The closing names only what was assessed.
    EXPECT_EQ(has(v.close_intro, "website"), t.website) << v.close_intro;
    // Compared in both directions, as with the website above: the profile must be named when there
    // is one and must not be when there is none.
    EXPECT_EQ(has(v.close_intro, "Google profile"), t.profile) << v.close_intro;
    if (v.close) EXPECT_EQ(v.close->intro, v.close_intro);

    // Head to head.
    if (v.has_head_to_head) {
        // The rival may be called the current leader only if it is listed above the business at
        // more points than the reverse. Without ranks by point this cannot be shown, so the other
        // caption is due.
        EXPECT_EQ(v.head_to_head_caption == "You vs the current leader", t.leader_leads());
        // Row 0 compares the average rank and row 1 the top-three counts. The winning side is read
        // from the ending of the cell's class.
        const HeadToHeadRow& row = v.head_to_head[0];
        if (row.you_class.ends_with(" win")) EXPECT_GE(t.found, t.leader_found()) << row.you;
        if (row.them_class.ends_with(" win")) {
            EXPECT_GE(t.leader_found(), t.found) << row.them;
            EXPECT_TRUE(t.leader_leads()) << "rank row shows a rival ahead that does not lead";
        }
        if (row.you_class.ends_with(" tie")) EXPECT_EQ(t.found, t.leader_found());
        const HeadToHeadRow& top = v.head_to_head[1];
        if (top.them_class.ends_with(" win")) {
            // A missing count is taken as 0, which no count is below, so a rival without a
            // top-three count can never be shown as ahead in this row.
            EXPECT_GT(t.leader->top3_count.value_or(0), t.top3) << top.them;
            EXPECT_TRUE(t.leader_leads()) << "top-three row shows a rival ahead that does not lead";
        }
        if (top.you_class.ends_with(" win")) EXPECT_LT(t.leader->top3_count.value_or(0), t.top3) << top.you;
    }
}

// Turns the drawn truth into the input the view is built from. Sections without a profile or a
// website stay at their defaults. The findings are collected from the sections, so the sections
// have to be complete before that step.
ReportRenderInput input_of(const Truth& t) {
    ReportRenderInput in;
    in.business_name = "Harbour Dental";
    in.keyword = "dentist";
    in.report_date = "2025-03-07";
    auto& m = in.sections.map_visibility;
    // The section is filled in full first. The two lines below then take away what a section with
    // counts only lacks, while the counts that go with the ranks remain.
    testing::set_ranks(m, t.ranks);
    if (!t.by_point) m.point_ranks.clear();
    if (!t.avg_known) m.avg_rank.reset();
    // The leader goes in as the first row. The other competitor has just a name and a rating, so
    // it can affect the average of the ratings and nothing else.
    if (t.leader) m.competitor_table = {*t.leader};
    if (t.leader && t.other_rating) {
        CompetitorRow other;
        other.name = "Other";
        other.rating = t.other_rating;
        m.competitor_table.push_back(other);
    }
    if (t.leader && t.rival_kept) m.competitor_point_ranks = t.rival;
    auto& g = in.sections.google_profile;
    if (t.profile) {
        g.claimed = t.claimed;
        // A single space, not an absent text: the description was read and has nothing in it,
        // which fails its check. The empty list of hours below works the same way.
        g.description = t.description_blank ? " " : "Family dentist since 1990.";
        g.hours = std::vector<HoursEntry>(t.hours_empty ? 0 : 6, HoursEntry{"Monday", "9-5"});
        g.categories = std::vector<std::string>(t.categories, "Dentist");
        g.rating = t.rating;
        g.review_count = t.reviews;
        if (t.phone) g.phone = t.phone->text;
        for (bool replied : t.replied) g.review_sample.push_back({"Sam", 5.0, "Quick and kind.", replied});
    }
    if (t.website) {
        auto& seo = in.sections.content_seo;
        auto& conv = in.sections.conversion_tracking;
        auto& trust = in.sections.trust_security;
        auto& ai = in.sections.ai_readiness;
        trust.https = t.https;
        seo.h1_count = t.h1;
        seo.has_localbusiness_schema = t.schema;
        seo.word_count = t.words;
        if (t.meta) seo.meta_description = t.meta->text;
        seo.has_canonical = t.canonical;
        seo.has_og_title = t.og_title;
        seo.has_og_image = t.og_image;
        seo.viewport_ok = t.viewport;
        seo.nap_consistent = t.nap;
        // Filled by position, so these values must follow the order in which the struct declares
        // its members. The AI section further down is filled the same way.
        conv = {t.click_to_call, t.analytics, t.pixel, t.contact, std::nullopt, "", ""};
        trust.www_redirects = t.www;
        trust.spf = t.spf;
        trust.dmarc = t.dmarc;
        ai = {t.ai_crawlers, t.structured_data, t.llms_txt, std::nullopt, "", ""};
        auto& speed = in.sections.website_speed;
        // This form needs all three figures and reads them without a test. draw_more_checks sets
        // all three whenever it sets psi.
        if (t.psi) {
            SpeedMeasurement::Psi psi;
            psi.lcp_ms = *t.lcp;
            psi.cls = *t.cls;
            psi.ttfb_ms = *t.ttfb;
            speed.measurement = SpeedMeasurement{psi};
        } else {
            SpeedMeasurement::Local local;
            local.lcp_ms = t.lcp;
            local.cls = t.cls;
            local.ttfb_ms = t.ttfb;
            local.transfer_bytes = t.bytes;
            speed.measurement = SpeedMeasurement{local};
        }
        // Marks the figures as coming from the plain HTTP check, which changes how the answer time
        // and the page size are worded.
        if (t.http_level) speed.source = std::string(kSourceSpeedHttpFallback);
    }
    in.findings = collect_findings(in.sections);
    // The cards list the checks of the areas with a score (any figure does
    // here); the score line reads the drawn score.
    for (const CategoryInfo& info : kCategoryInfo) {
        // Without cards the loop ends at once and the list of categories stays empty, which spares
        // the cost of building and checking them.
        if (!t.cards) break;
        CategoryScore& category = in.score.categories.emplace_back();
        category.category = info.category;
        // An area gets a score as soon as one of its checks has a result. Where nothing was
        // measured it stays without one, and check_view then does not count its findings.
        for (const Finding& f : in.findings)
            if (f.category == info.category && f.status != CheckStatus::not_assessed) category.score = 50;
    }
    in.score.total_categories = 7;
    in.score.assessed_categories = t.assessed;
    in.score.overall = t.overall;
    // Depends on the number of points, 3, 13 and so on, rather than on the generator, so some
    // reports carry a phone without shifting any draw.
    if (t.points % 10 == 3) in.contact_phone = "555-0100";
    if (t.ai_plan) {
        AiOverrides ai;
        ai.fix_plan = std::vector<FixItem>{{"gap", "Fix it first.", "Calls come in."}};
        in.extras.ai = ai;
    }
    return in;
}

// A review count from 0 to 20 mostly, at times into the thousands.
std::int64_t some_reviews(std::mt19937& rng) {
    // One draw in four gives 20 to 3019, the others 0 to 20. Small counts matter most: 0, 1 and
    // the floor of 10 each change the wording.
    return rng() % 4 == 0 ? static_cast<std::int64_t>(20 + rng() % 3000)
                          : static_cast<std::int64_t>(rng() % 21);
}

// A rating of two decimals, often with a 5 in the second.
double some_rating(std::mt19937& rng) {
    // From 1.00 to 4.99. A 5 in the second decimal lies halfway between two printed figures, where
    // rounding can go either way and the comparison of printed ratings is hardest.
    const auto tenths = 10 + rng() % 40;
    return rng() % 2 == 0 ? (tenths * 10 + 5) / 100.0 : (tenths * 10 + rng() % 10) / 100.0;
}

// The checks each area fails, by the rules read off the drawn inputs.
void grade(Truth& t) {
    // Records a check as measured whatever its result. Failure is tested first, so callers may
    // pass overlapping limits: a top-three share of 5 percent is below both 10 and 33 and ends up
    // as failed only.
    const auto mark = [&](std::string_view id, bool fail, bool warn = false) {
        t.measured.insert(std::string(id));
        if (fail)
            t.failed.insert(std::string(id));
        else if (warn)
            t.warned.insert(std::string(id));
    };
    if (t.points > 0) {
        // Limits are strict: a share of exactly 33 percent passes and 32.9 warns. The division is
        // safe only inside the test for points.
        const double top3 = t.top3 * 100.0 / t.points, found = t.found * 100.0 / t.points;
        mark("map_top3_share", top3 < 10, top3 < 33);
        mark("map_found_rate", found < 60, found < 85);
        // Without a found point there is no average to judge. The 0 kept in its place would
        // otherwise count as a very good rank.
        if (t.found > 0 && t.avg_known) mark("map_avg_rank", t.avg > 10, t.avg > 5);
    }
    if (t.profile) {
        mark("gbp_unclaimed", t.claimed == false);
        mark("gbp_no_description", t.description_blank);
        mark("gbp_no_hours", t.hours_empty);
        mark("gbp_single_category", t.categories < 2);
        const auto average = t.competitor_average();
        // A small gap is tolerated: against an average of 4.5 a rating of 4.1 fails and one of 4.3
        // passes. Without an average to compare with, the check is not measured.
        if (t.rating && average) mark("gbp_rating_below_competitors", *t.rating < *average - 0.3);
        const auto theirs = t.leader_reviews();
        // Fails below a quarter of the leader's count, or below 10 if that is more. Against 1,312
        // reviews the limit is 328; against 20 a quarter is 5, so the limit is 10. The leader's
        // count must be known even where the floor decides.
        if (t.reviews && theirs)
            mark("gbp_low_review_count", *t.reviews < std::max<std::int64_t>(10, *theirs / 4));
        if (!t.replied.empty()) mark("gbp_no_recent_owner_replies", t.no_replies());
        if (t.phone) mark("gbp_missing_phone", t.phone->blank);
    }
    if (t.website) {
        // These three are marked without a test for a value because truth_of draws them for each
        // website. The figures after them may be missing and are tested one by one.
        mark("trust_no_https", t.https == false);
        mark("seo_missing_h1", t.h1 == 0u);
        mark("seo_no_localbusiness_schema", t.schema == false);
        if (t.lcp) mark("speed_lcp", *t.lcp > 4000, *t.lcp > 2500);
        if (t.cls) mark("speed_cls", *t.cls > 0.25, *t.cls > 0.1);
        if (t.ttfb) mark("speed_ttfb", *t.ttfb > 800, *t.ttfb > 400);
        if (t.bytes) mark("speed_page_weight", *t.bytes > 4'000'000, *t.bytes > 2'000'000);
        if (t.words) mark("seo_thin_content", *t.words < 300, *t.words < 600);
        // A blank text over 160 characters meets both conditions and counts as missing, since
        // failure is tested first.
        if (t.meta) mark("seo_meta_description_missing_or_long", t.meta->blank, t.meta->chars > 160);
        // One missing tag is enough to fail, but a pass needs both to be known. With one present
        // and the other not read, no branch is taken and the check stays unmeasured.
        if (t.og_title == false || t.og_image == false)
            mark("seo_missing_og", true);
        else if (t.og_title && t.og_image)
            mark("seo_missing_og", false);
        // The yes/no checks: no fails, absent is not measured.
        const std::pair<std::string_view, const std::optional<bool>*> flags[] = {
            {"seo_no_canonical", &t.canonical},
            {"seo_viewport_zoom_blocked", &t.viewport},
            {"seo_nap_inconsistent", &t.nap},
            {"conv_no_click_to_call", &t.click_to_call},
            {"conv_no_analytics", &t.analytics},
            {"conv_no_pixel", &t.pixel},
            {"conv_no_contact_path", &t.contact},
            {"trust_no_www_redirect", &t.www},
            {"trust_no_spf", &t.spf},
            {"trust_no_dmarc", &t.dmarc},
            {"ai_robots_blocks_crawlers", &t.ai_crawlers},
            {"ai_no_structured_data", &t.structured_data},
            {"ai_no_llms_txt", &t.llms_txt},
        };
        for (const auto& [id, flag] : flags)
            if (*flag) mark(id, !**flag);
    }
}

// One of `edges` (a check's thresholds and either side of them) half the
// time, else anywhere from `lo` to `hi`.
double edge_or_any(std::mt19937& rng, std::initializer_list<double> edges, double lo, double hi) {
    // The list must not be empty, as its size is the divisor. Half of all draws land on a limit or
    // right beside it, where a test written with the wrong comparison would show.
    if (rng() % 2 == 0) return *(edges.begin() + rng() % edges.size());
    // 10,001 equal steps, so both ends can be drawn.
    return lo + (hi - lo) * static_cast<double>(rng() % 10001) / 10000.0;
}

// A text of `chars` characters, each of one to four bytes, words parted by
// spaces, at times with a space at either end; or, when `blank`, of white
// space only, Unicode's included.
DrawnText some_text(std::mt19937& rng, std::size_t chars, bool blank) {
    static constexpr std::string_view kLetters[] = {"a", "\xC3\xA9", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80"};
    static constexpr std::string_view kSpaces[] = {" ",        "\t",           "\n",
                                                   "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x83"};
    // The count is fixed here, and each turn of the loop adds exactly one character, whatever its
    // bytes. That keeps chars right without decoding the text afterwards.
    DrawnText d{"", chars, blank};
    // Padding needs three characters so that a letter is left between the two spaces. A text not
    // drawn as blank therefore holds at least one letter.
    const bool padded = !blank && chars >= 3 && rng() % 4 == 0;
    // From 0 to 3 one kind of letter fills the text, which gives both the shortest and the longest
    // byte length for a count; 4 picks a kind anew for each letter.
    const auto letter = rng() % 5;  // one kind of letter throughout, or mixed
    for (std::size_t i = 0; i < chars; ++i) {
        if (blank)
            d.text += kSpaces[rng() % std::size(kSpaces)];
        else if ((padded && (i == 0 || i + 1 == chars)) || i % 9 == 8)
            d.text += ' ';
        else
            d.text += kLetters[letter < 4 ? letter : rng() % 4];
    }
    return d;
}

// A yes/no input: absent at times, no about once in `fault_in`.
std::optional<bool> some_flag(std::mt19937& rng, std::uint32_t fault_in) {
    // One in ten is not measured. Of the rest one in `fault_in` is a no, so with 30 about 3
    // percent of these inputs are faults and with 3 about 30 percent.
    if (rng() % 10 == 0) return std::nullopt;
    return rng() % fault_in != 0;
}

// The phone, review sample, speed figures, meta description, Open Graph,
// conversion, trust and AI inputs, drawn after the others so those keep
// their draws.
void draw_more_checks(Truth& t, std::mt19937& rng) {
    // Cards cost the most to build and check; a third of the shapes is plenty for them.
    t.cards = rng() % 3 == 0;
    if (t.profile) {
        // One in six has no phone, one in six a blank one of up to two characters, and the others
        // a fixed number of 14 characters. grade tells the first from the second: not measured
        // against failed.
        if (const auto roll = rng() % 6; roll == 1)
            t.phone = some_text(rng, rng() % 3, true);
        else if (roll > 1)
            t.phone = DrawnText{"(555) 010-0199", 14, false};
        // No more reviews sampled than the listing has.
        constexpr std::size_t kSizes[] = {0, 1, 1, 2, 2, 3, 5};
        std::size_t n = kSizes[rng() % std::size(kSizes)];
        // A listing with no reviews therefore gets an empty sample. When the count is unknown the
        // drawn size stands.
        if (t.reviews) n = std::min<std::size_t>(n, static_cast<std::size_t>(*t.reviews));
        const auto style = rng() % 3;  // no replies, one, or any
        // The test for `n` avoids a division by zero for an empty sample, where no position is
        // needed.
        const std::size_t one = n ? rng() % n : 0;
        for (std::size_t i = 0; i < n; ++i)
            t.replied.push_back(style == 1 ? i == one : style == 2 && rng() % 2);
    }
    // The inputs below belong to a website. Stopping here also means that such a shape takes no
    // further draws.
    if (!t.website) return;
    // Sites with few faults as well as many, so the minor checks reach the fix cards too.
    const std::uint32_t fault_in = rng() % 3 == 0 ? 30 : rng() % 2 == 0 ? 6 : 3;
    // Replaces the load time in a quarter of the shapes, whether or not truth_of drew one, with
    // values at and just above the two limits.
    if (rng() % 4 == 0) t.lcp = edge_or_any(rng, {2500, 2500.5, 4000, 4000.5}, 800, 6000);
    // Lambdas, so a value is drawn only where it is used. Which figures exist then decides how
    // many draws follow, and a replay needs these calls in the same order.
    const auto some_cls = [&] { return edge_or_any(rng, {0.1, 0.1001, 0.25, 0.2501}, 0, 0.5); };
    // The cluster around 400 covers the rounding to whole milliseconds: 400.4 is over the limit
    // but prints as 400, while 401 prints as itself.
    const auto some_ttfb = [&] { return edge_or_any(rng, {400, 400.4, 400.5, 401, 800, 800.5}, 50, 2000); };
    const auto some_bytes = [&] {
        return static_cast<std::uint64_t>(edge_or_any(
            rng, {2'000'000, 2'000'001, 4'000'000, 4'000'001, 8'049'999, 11'200'000, 18'000'000}, 1e5, 3e7));
    };
    // Out of eight: one without figures, two from the page-speed service, one from the plain HTTP
    // check and four measured locally. Each case leaves the fields in a combination that such a
    // source can give.
    switch (rng() % 8) {
        case 0:  // no figures
            t.lcp.reset();
            break;
        case 1:
        case 2:  // a page-speed service's figures: all three, no size
            t.psi = true;
            // Must be filled when still empty, as input_of reads all three figures for this source
            // without testing them.
            if (!t.lcp) t.lcp = edge_or_any(rng, {2500, 4000}, 800, 6000);
            t.cls = some_cls();
            t.ttfb = some_ttfb();
            break;
        case 3:  // the plain HTTP check: the answer and the HTML only
            t.http_level = true;
            // The plain HTTP check loads no page, so a load time drawn earlier has to go; the
            // layout shift is never set here either.
            t.lcp.reset();
            if (rng() % 6 != 0) t.ttfb = some_ttfb();
            if (rng() % 6 != 0) t.bytes = some_bytes();
            break;
        default:
            if (rng() % 6 != 0) t.cls = some_cls();
            if (rng() % 6 != 0) t.ttfb = some_ttfb();
            if (rng() % 6 != 0) t.bytes = some_bytes();
            break;
    }
    if (rng() % 8 != 0) {
        const bool blank = rng() % fault_in == 0;
        // The 170 is over the length limit and still blank, so it has to be reported as a missing
        // description and not as a long one. The 0 is an empty text, which is different from none
        // at all.
        constexpr std::size_t kBlank[] = {0, 1, 3, 170};
        constexpr std::size_t kChars[] = {1, 10, 50, 159, 160, 161, 162, 320};
        const std::size_t n = blank            ? kBlank[rng() % std::size(kBlank)]
                              : rng() % 2 == 0 ? kChars[rng() % std::size(kChars)]
                                               : 1 + rng() % 300;
        t.meta = some_text(rng, n, blank);
    }
    // The two inputs that depend on others, the match with the listing and the structured data,
    // are left out and settled below.
    for (auto* flag : {&t.canonical, &t.og_title, &t.og_image, &t.viewport, &t.click_to_call, &t.analytics,
                       &t.pixel, &t.contact, &t.www, &t.spf, &t.dmarc, &t.ai_crawlers, &t.llms_txt})
        *flag = some_flag(rng, fault_in);
    // As the site audit finds them: agreement with the listing only where it has a phone, and
    // structured data as the LocalBusiness schema (an agent may fill one that was left out).
    if (t.phone && !t.phone->blank) t.nap = some_flag(rng, fault_in);
    // Follows the schema where that is known, so the two checks about the same markup cannot
    // disagree within one report.
    t.structured_data = t.schema ? t.schema : some_flag(rng, fault_in);
}

// A rival's rank at each point: often just behind or just ahead of the
// business, at times anywhere, absent at a random share.
Ranks draw_rival(const Ranks& you, std::mt19937& rng) {
    // Style 0 puts the rival one place behind, 1 one place ahead, 2 in the top three and 3
    // anywhere. Close races matter because small differences decide who may be called the leader.
    const auto style = rng() % 4;
    const auto absent_in = 1 + rng() % 6;
    Ranks rival;
    for (const auto& r : you) {
        // A remainder by 1 is always 0, so the second test turns the value 1 into "never absent"
        // rather than "absent everywhere".
        if (rng() % absent_in == 0 && absent_in > 1) {
            rival.push_back(std::nullopt);
            continue;
        }
        // Drawn first and kept where the style does not apply: the business may be absent at this
        // point, or already 1st, where no place ahead is left.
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
    // The order is part of the result: facts from the ranks, then the draws, then
    // draw_more_checks, and grade last because it reads everything before it. A draw added in the
    // middle changes all later values under the same seed.
    Truth t;
    t.ranks = std::move(ranks);
    t.points = static_cast<std::uint32_t>(t.ranks.size());
    double sum = 0;
    // Indexed by rank, with room up to 63. The ranks drawn in this test go to 20, and at() throws
    // on anything beyond the room instead of writing past it.
    std::vector<std::uint32_t> at(64);
    for (const auto& r : t.ranks)
        if (r) {
            ++t.found;
            ++at.at(static_cast<std::size_t>(*r));
            sum += *r;
            if (*r <= 3) ++t.top3;
        }
    // Starts at 1 because there is no rank 0, and copies only ranks that occur, so the map's size
    // stays the number of different ranks.
    for (std::size_t r = 1; r < at.size(); ++r)
        if (at[r]) t.at[static_cast<std::int32_t>(r)] = at[r];
    t.avg = t.found ? sum / t.found : 0;
    t.by_point = rng() % 20 != 0;
    // No draw is taken when the ranks are kept. In the one shape in twenty with counts only, the
    // average is missing a third of the time.
    t.avg_known = t.by_point || rng() % 3 != 0;
    t.website = rng() % 3 != 0;
    t.profile = rng() % 4 != 0;
    t.assessed = static_cast<std::uint32_t>(rng() % 8);
    t.ai_plan = rng() % 20 == 0;
    // Scores near the top as often as not: where "good shape" could be said over a fault.
    t.overall = static_cast<std::uint32_t>(rng() % 2 == 0 ? 65 + rng() % 36 : rng() % 101);
    if (t.profile) {
        t.claimed = rng() % 4 != 0;
        t.description_blank = rng() % 3 == 0;
        t.hours_empty = rng() % 3 == 0;
        // Usually two categories; one shape in six gets none or one, which are the two wordings of
        // that fault.
        t.categories = rng() % 6 == 0 ? rng() % 2 : 2;
        if (rng() % 5 != 0) t.rating = some_rating(rng);
        if (rng() % 6 != 0) t.reviews = some_reviews(rng);
    }
    if (t.website) {
        t.https = rng() % 8 != 0;
        t.h1 = static_cast<std::uint32_t>(rng() % 3 == 0 ? 0 : 1 + rng() % 3);
        t.schema = rng() % 3 != 0;
        if (rng() % 4 != 0) t.lcp = 1000.0 + rng() % 5000;
        if (rng() % 5 != 0)
            t.words = static_cast<std::uint32_t>(rng() % 4 == 0 ? rng() % 21 : 100 + rng() % 1100);
    }
    // A rival needs points to be ranked at, so an empty grid has none. That also keeps divisions
    // by the number of points safe in the head-to-head oracles.
    if (t.points > 0 && rng() % 3 != 0) {
        t.rival = draw_rival(t.ranks, rng);
        // The row is worked out from the drawn ranks first and then loses some figures. What
        // remains in it agrees with the ranks, which the checks of the leader's side depend on.
        CompetitorRow rival = testing::rival_of(t.rival);
        // Older reports: the figures without the ranks, or without a top-three count.
        t.rival_kept = rng() % 10 != 0;
        if (rng() % 8 == 0) rival.top3_count.reset();
        if (rng() % 10 == 0) rival.avg_rank.reset();
        if (rng() % 5 != 0) rival.rating = some_rating(rng);
        if (rng() % 5 != 0) rival.review_count = some_reviews(rng);
        if (rng() % 3 == 0) t.other_rating = some_rating(rng);
        t.leader = rival;
    }
    draw_more_checks(t, rng);
    grade(t);
    return t;
}

// Grid sides from 1 to the largest grid (99), small ones most often: the
// cost of a shape grows with its points.
std::uint32_t grid_points(std::mt19937& rng) {
    // Of a hundred grids 80 have a side of 1 to 9, 18 one of 10 to 20, and 2 one of 21 to 99. The
    // largest has 9,801 points, which is why it has to be rare.
    const auto roll = rng() % 100;
    const std::uint32_t side = roll < 80 ? 1 + rng() % 9 : roll < 98 ? 10 + rng() % 11 : 21 + rng() % 79;
    // A quarter of the grids lose up to side - 1 points: a side of 5 gives 21 to 25. The result is
    // never below 1, since a side of 1 can lose nothing.
    return rng() % 4 == 0 ? side * side - rng() % side : side * side;  // also odd point counts
}

// Always holds a rank, 1 to 20 and often in the top three. The optional type lets callers write it
// beside std::nullopt in one conditional expression.
std::optional<std::int32_t> some_rank(std::mt19937& rng) {
    return static_cast<std::int32_t>(rng() % 3 == 0 ? 1 + rng() % 3 : 1 + rng() % 20);
}

Ranks draw_shape(std::mt19937& rng, std::uint32_t kind) {
    // Drawn before the kind is looked at, so it is taken for the single point shape too, which
    // does not use it.
    const std::uint32_t n = grid_points(rng);
    Ranks ranks;
    switch (kind % 7) {
        case 0:  // even
            testing::add(ranks, n, rng() % 8 == 0 ? std::nullopt : some_rank(rng));
            break;
        case 1: {  // two levels, the second one absent at times
            // Anything from 0 to n, so either level may turn out empty, and both may draw the same
            // rank. Such shapes collapse to an even one, which the split phrases have to cope
            // with.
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
            // Inserted among n - 1 absent points at a position from 0 to n - 1, the last of which
            // is the end of the list. A grid of one point therefore works as well.
            ranks.insert(ranks.begin() + static_cast<std::ptrdiff_t>(rng() % n), some_rank(rng));
            break;
        default: {  // random, with a random share absent
            // Here a value of 1 means absent everywhere, as the test below has no exception for
            // it. The default case takes two of the seven kinds, so random shapes come up twice as
            // often as any other.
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
    // Each shape has its own generator, seeded by its index, so its checks come out the same
    // whichever thread runs it and however many shapes ran before. It also gives the equal empty
    // grids in the list different checks.
    std::mt19937 rng(seed + static_cast<std::uint32_t>(index));
    const Truth t = truth_of(ranks, rng);
    const ReportRenderInput in = input_of(t);
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // Built inside the scope in which failures are caught. The scope must close before the
        // failure for the shape is raised further down, or that one would be caught as well and
        // lost. Catching is limited to this thread because others check their shapes at the same
        // time.
        const ReportView v = build_report_view(in);
        const ClaimContext context = claim_context(in);
        const auto& table = oracles();
        for (const std::string& kind : v.sentence_kinds) {
            // Each kind is judged twice: by the prose's own claim table over the context taken
            // from the input, and by the oracle over the drawn truth. A rule that is wrong in the
            // prose itself shows up in the second.
            EXPECT_TRUE(sentence_claim_holds(kind, context)) << kind;
            ++emitted[kind];
            // The prefix has 15 characters. What follows names the matching rule for the business,
            // so "leader_caption.split" is judged by "caption.split" with the rival's figures. The
            // share alone has no counterpart there and keeps an oracle of its own.
            if (kind.starts_with("leader_caption.") && kind != "leader_caption.listed_share") {
                // The rival's caption, by the business's rules over the rival's ranks.
                const auto oracle = table.find("caption." + kind.substr(15));
                if (oracle == table.end())
                    ADD_FAILURE() << "a sentence kind without a check: " << kind;
                else
                    EXPECT_TRUE(oracle->second(rival_truth(t))) << kind;
                continue;
            }
            const auto oracle = table.find(kind);
            // A kind without an oracle is a failure, so a new sentence cannot be added to the
            // prose without stating here when it is true.
            if (oracle == table.end())
                ADD_FAILURE() << "a sentence kind without a check: " << kind;
            else
                EXPECT_TRUE(oracle->second(t)) << kind;
        }
        check_view(v, t, t.ai_plan);
    }
    // A shape without failures leaves no output. For the others the caught messages are joined to
    // the description, which gives one failure for each shape, however many sentences were wrong.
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
    // Replaces the fixed seed, read as a decimal number. Both the shapes and the checks drawn for
    // them depend on it, so a failure seen under another seed can be repeated.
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
    // One generator draws the shapes in sequence before any thread starts. The index picks the
    // kind, so the seven kinds take turns and each is met over a thousand times.
    std::mt19937 draw(seed);
    for (std::uint32_t i = 0; i < kDrawn; ++i) shapes.push_back(draw_shape(draw, i));

    // Shapes are independent (each draws its checks from its own seed), so
    // they are checked on a few threads; a handful of failing shapes is enough.
    constexpr std::size_t kThreads = 4;
    // Shared by the threads and read before each shape. Threads already busy when the limit is
    // reached still finish, so up to eight shapes can be reported.
    std::atomic<std::uint32_t> failures{0};
    // One map for each thread, so the counting needs no lock. The vector has its full size before
    // the threads start and does not move afterwards.
    std::vector<std::map<std::string, std::uint32_t>> counts(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t n = 0; n < kThreads; ++n)
        threads.emplace_back([&, n] {
            // Each thread takes every fourth shape from its own number on, thread 1 the shapes 1,
            // 5, 9 and so on, which spreads the large grids among them. A run that stops early has
            // counted fewer shapes, so kinds reported below as never emitted may then be a result
            // of that.
            for (std::size_t i = n; i < shapes.size() && failures < 5; i += kThreads)
                if (!check_shape(i, shapes[i], seed, counts[n])) ++failures;
        });
    // The counts may be read only after this, when no thread writes to them any more.
    for (auto& thread : threads) thread.join();

    // Kinds are added up over the threads. Looking up a kind that was never met creates it with 0,
    // which the last loop relies on.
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
