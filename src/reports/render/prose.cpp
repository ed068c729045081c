/*
 * Chooses the report's sentences, captions and comparison rows from map ranks, findings, score and
 * AI copy. claim_context gathers the facts once; build_report_prose then passes that ClaimContext
 * to the helpers, which fill one ReportProse. Wording picked from the facts is recorded as a kind
 * in sentence_kinds, and sentence_claim_holds can test such a kind against a ClaimContext again. A
 * change to a branch condition, its wording or its kind therefore has to be matched in the claim
 * tables. The context holds pointers into the ReportRenderInput, which must outlive it.
 */
#include "reports/render/prose.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "reports/render/check_phrases.hpp"
#include "reports/render/format.hpp"
#include "reports/render/words.hpp"
#include "reports/score/rating.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace {

std::optional<std::string> distance_phrase(std::optional<double> metres) {
    // A spacing that is absent, not finite, zero or negative gives no phrase, and the sentences
    // that use it leave the distance out.
    if (!metres || !std::isfinite(*metres) || *metres <= 0) return std::nullopt;
    const double miles = *metres / 1609.344;
    // 0.875 lies halfway between three quarters and one mile. Below it the quarters round to 3 at
    // most; from there on whole miles are used. 800 m is about 0.497 miles, or 1.99 quarters, so
    // "half mile". 50 m rounds to 0 quarters and is raised to "quarter mile".
    if (miles < 0.875) {
        const auto q = std::max<std::int64_t>(round_to_int64(miles * 4), 1);
        return q == 1 ? "quarter mile" : q == 2 ? "half mile" : "three-quarter mile";
    }
    // The lower bound of 1 keeps "0 miles" out. One mile comes back as a bare "mile" so that
    // with_article can make it "a mile".
    const auto n = std::max<std::int64_t>(round_to_int64(miles), 1);
    return n == 1 ? std::string("mile") : std::to_string(n) + " miles";
}

// A final 's' is taken as a plural, which is enough for the output of distance_phrase: "2 miles"
// stays as it is and "half mile" becomes "a half mile". Other phrases ending in 's' would lose
// their article.
std::string with_article(const std::string& phrase) {
    return !phrase.empty() && phrase.back() == 's' ? phrase : "a " + phrase;
}

// Each piece carries its own leading space, or is empty when the locality is absent or blank, so
// sentences can append it without testing for it or leaving a double space.
struct Place {
    std::string near, in, around;
};

Place place_phrases(const std::optional<std::string>& locality) {
    if (!locality || util::is_blank_unicode(*locality)) return {};
    const std::string p = util::trim_unicode(*locality);
    return {" near " + p, " in " + p, " around " + p};
}

std::string one_decimal(double v) { return fixed_decimals(v, 1); }

// Every count in the document carries thousands separators, as the grid
// images and the other figures do.
std::string count_text(std::int64_t n) { return format_thousands(n); }

// Relies on util::count_noun to pick the singular or plural form, so callers pass the bare count.
std::string spots(std::int64_t n) { return util::count_noun(n, "spot", "spots"); }

// "all 49 spots", or "the one spot" of a one-point grid.
std::string all_spots(std::int64_t n) { return n == 1 ? std::string("the one spot") : "all " + spots(n); }

// The keyword as the searcher typed it, set off from the sentence around it.
std::string keyword_quoted(std::string_view keyword) { return "\"" + std::string(keyword) + "\""; }

std::string no_decimals(double v) { return fixed_decimals(v, 0); }

// Where the business's ranks fall: rank groups in rank order, the points
// where it was not found last.
struct Group {
    std::optional<std::int32_t> rank;  // absent: not found there
    std::string name;
    std::uint32_t count = 0;
};

std::vector<Group> rank_groups(const MapFacts& f) {
    std::vector<Group> groups;
    for (const auto& [rank, count] : f.at_rank) groups.push_back({rank, rank_ordinal(rank), count});
    if (f.absent() > 0) groups.push_back({std::nullopt, "not at all", f.absent()});
    return groups;
}

// Distinct ranks, and the absent points as one more group.
std::size_t group_count(const MapFacts& f) { return f.at_rank.size() + (f.absent() > 0 ? 1 : 0); }

// "2nd at 10 spots and 6th at the other 10"; "1st at 3 spots, 2nd at 4 and
// not at all at the other 9".
std::string groups_phrase(const std::vector<Group>& groups) {
    // The groups must together cover all points, since the last one is called "the other". Only
    // the first count carries the word "spots". A single group reads "2nd at 10 spots", with no
    // "the other".
    std::string text;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const bool last = i + 1 == groups.size();
        if (i > 0) text += last ? " and " : ", ";
        text += groups[i].name + " at ";
        if (i == 0)
            text += spots(groups[i].count);
        else
            text += (last ? "the other " : "") + count_text(groups[i].count);
    }
    return text;
}

// The ranks in three bands: the top three, below it, and absent.
std::vector<Group> band_groups(const MapFacts& f) {
    std::vector<Group> bands;
    if (f.top3 > 0) bands.push_back({1, "in the top three", f.top3});
    if (f.found > f.top3) {
        // Finds the best rank below the top three; 4 is used if no such rank is listed. With found
        // ranks 5, 6 and 9 the band reads "5th to 9th", and with 6 alone just "6th".
        const auto lo = f.at_rank.lower_bound(4);
        const std::int32_t low = lo == f.at_rank.end() ? 4 : lo->first;
        const std::int32_t high = f.worst.value_or(low);
        bands.push_back({low,
                         low == high ? rank_ordinal(low) : rank_ordinal(low) + " to " + rank_ordinal(high),
                         f.found - f.top3});
    }
    if (f.absent() > 0) bands.push_back({std::nullopt, "not at all", f.absent()});
    return bands;
}

// `kind` is a view that owns nothing, so it has to point at static text such as the literals used
// here. `text` is owned.
struct Phrase {
    std::string_view kind;
    std::string text;
};

// What follows "You come up " when the business is found somewhere.
Phrase where_phrase(const MapFacts& f) {
    // Without ranks by point there is no most common rank or split to describe, so this branch
    // uses counts and the average and returns on every path.
    if (!f.by_point) {
        // Counts only: the average over found points is all that is known.
        const std::string avg = rank_ordinal(f.avg_rank.value_or(0));
        // Returns before `avg` is used when no average exists; the default of 0 above is there
        // only so that the call has a value.
        if (!f.avg_rank) return {"where.found_count", "at " + count_text(f.found) + " of " + spots(f.points)};
        if (f.absent() == 0) return {"where.average", avg + " on average at " + all_spots(f.points)};
        return {"where.average", avg + " on average at the " + count_text(f.found) + " of " +
                                     spots(f.points) + " where you show up, and not at all at the other " +
                                     count_text(f.absent())};
    }
    // The tests run from the simplest statement to the most detailed, so the first that fits gives
    // the shortest sentence.
    if (f.mode_rank && f.most(f.mode_count))
        return {"where.most_at", rank_ordinal(*f.mode_rank) + " in most spots"};
    // Applies only to a common rank below the top three. The sum is made in 64 bits so that two
    // 32-bit counts cannot wrap.
    if (f.mode_rank && *f.mode_rank > 3 && f.absent() > 0 && f.most(std::uint64_t{f.mode_count} + f.absent()))
        return {"where.or_absent", rank_ordinal(*f.mode_rank) + " or not at all in most spots"};
    // Up to three groups are listed rank by rank. With more, the ranks are merged into bands, of
    // which there are at most three, so the sentence stays short.
    if (group_count(f) <= 3) return {"where.split", groups_phrase(rank_groups(f))};
    return {"where.spread", groups_phrase(band_groups(f))};
}

// Rivals outrank the business at one point in five or more: enough that the
// calls going elsewhere is a fair thing to say.
bool outranked_at_real_share(const MapFacts& f) {
    // Multiplies rather than divides so that no fraction is lost. Of 49 points, 10 outranked gives
    // 50 >= 49 and counts; 9 gives 45 and does not.
    return f.points > 0 && std::uint64_t{f.outranked()} * 5 >= f.points;
}

// Points ranked 4th to 7th; without ranks by point, all found points when
// none is in the top three and the worst is 7th or better.
std::uint32_t just_outside_count(const MapFacts& f) {
    // In the counts-only case no rank is 3 or better and none is worse than 7, so the found points
    // are all within 4 to 7 and `found` is the exact count.
    if (f.by_point) return f.between(4, 7);
    return f.top3 == 0 && f.worst && *f.worst <= 7 ? f.found : 0;
}

// A strict test in whole numbers. At 33 percent of 49 points the bound is 1617: 16 points give
// 1600 and are below it, 17 give 1700 and are not. With no points it is false.
bool top3_share_below(const MapFacts& f, std::uint64_t pct) {
    return std::uint64_t{f.top3} * 100 < pct * f.points;
}

void set_headline(ReportProse& out, const ReportRenderInput& in, const Place& place, const ClaimContext& c) {
    const MapFacts& f = c.map;
    const auto& primary = in.sections.google_profile.primary_category;
    // A missing or blank primary category falls back to "business", so the headline still has a
    // noun to use.
    const std::string category =
        category_in_sentence(primary && !util::is_blank_unicode(*primary) ? util::trim_unicode(*primary)
                                                                          : std::string("business"));
    // Sets the three parts, the colour and the kind together, so a headline cannot be left with
    // pieces of two branches.
    auto set = [&](std::string_view kind, std::string lead, std::string emphasis, std::string_view tail,
                   std::string_view color) {
        out.headline_lead = std::move(lead);
        out.headline_emphasis = std::move(emphasis);
        out.headline_tail = std::string(tail);
        out.headline_emphasis_color = std::string(color);
        out.sentence_kinds.emplace_back(kind);
    };
    const std::string looking = "People looking for " + with_indefinite_article(category) + place.in;
    const std::string share = count_text(f.top3) + " of " + spots(f.points);
    // The order matters: no points, then never found, then never in the top three, and only then
    // the shares, which may assume a top-three count above zero. On 49 points, 1 to 16 in the top
    // three is "top3_few", 17 to 32 the middle band, and 33 or more "headline.first".
    if (f.points == 0) {
        if (c.website_assessed)
            set("headline.no_points", "We looked at your Google presence and your website ",
                "the way a customer would", ".", "#FBBF24");
        else
            set("headline.no_points_no_site", "We looked at your Google presence ",
                "the way a customer would", ".", "#FBBF24");
    } else if (f.found == 0) {
        set("headline.never",
            "People searching for " + keyword_quoted(in.keyword) + place.near +
                " see a list of other names, ",
            "never yours", ".", "#F87171");
    } else if (f.top3 == 0) {
        set("headline.names_before", looking + " see ", "at least three names", " before yours.", "#F87171");
    } else if (top3_share_below(f, 33)) {
        set("headline.top3_few", looking + " see you in the top three at ", "only " + share, ".", "#F87171");
    } else if (top3_share_below(f, 66)) {
        // "A few others" counts names: two or more above the business at most
        // of the points where it shows.
        if (f.by_point && f.most(f.found) && std::uint64_t{f.two_names_before} * 2 > f.found)
            set("headline.after_others", looking + " usually see you, ", "after a few others", ".",
                "#FBBF24");
        else if (f.by_point && f.most(f.at(2)))
            set("headline.one_before",
                "When people look for " + with_indefinite_article(category) + place.in + ", ",
                "one name comes up before yours", " at most spots.", "#FBBF24");
        else
            set("headline.top3_share", looking + " see you in the top three at ", share, ".", "#FBBF24");
    } else {
        set("headline.first",
            "When people search for " + keyword_quoted(in.keyword) + place.in + ", your name is ",
            "one of the first", " they see.", "#00D67E");
    }
}

std::string lede(std::uint32_t total, const Place& place, const std::optional<std::string>& distance,
                 bool website) {
    std::string text = "We checked ";
    // With no points the place and spacing are left out, because no spot was checked that they
    // could describe.
    if (total == 0) {
        text += website ? "your Google presence and your website, the way a customer searching from their "
                          "phone would."
                        : "your Google presence, the way a customer searching from their phone would.";
    } else {
        text += spots(total) + place.around;
        if (distance) text += ", each about " + with_article(*distance) + " apart";
        text += website
                    ? ", the way a customer searching from their phone would, and we looked at your website "
                      "the same way."
                    : ", the way a customer searching from their phone would.";
    }
    // Shared by all branches, so each of them must end as a complete sentence.
    return text + " Here is what we found, and what we would do about it.";
}

// The same test as ClaimContext::serious_failure, which backs the "score.full_serious" claim.
// Change both together, or a sentence chosen here may fail its own claim.
bool serious(const Finding& f) {
    return f.status == CheckStatus::fail &&
           (f.severity == CheckSeverity::critical || f.severity == CheckSeverity::high);
}

// "Your website ..." as it reads after a colon.
std::string lower_first(std::string text) {
    // Changes a leading ASCII capital only; a first letter made of several UTF-8 bytes is left as
    // it is.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

void set_score_meaning(ReportProse& out, const ReportScore& s, const std::vector<Finding>& fixes,
                       const ClaimContext& c) {
    // With no category assessed, score_meaning stays empty and no score kind is recorded.
    if (s.assessed_categories == 0) return;
    // A partial score is not judged good or bad; the text gives the number of areas measured and
    // one of three endings.
    if (s.assessed_categories < s.total_categories) {
        std::string_view kind = "score.partial";
        std::string_view tail = ".";
        // Saying where the calls go needs both a failed or warned check and rivals ahead at a
        // fifth of the points or more. With gaps alone the ending is milder.
        if (c.failed_or_warned > 0 && outranked_at_real_share(c.map)) {
            kind = "score.partial_gaps";
            tail = ", and the gaps below are where the calls are going.";
        } else if (c.failed_or_warned > 0) {
            kind = "score.partial_left";
            tail = ", and the gaps below are what is left to fix.";
        }
        out.score_meaning = "You scored " + std::to_string(s.overall) + " out of 100 on the " +
                            std::to_string(s.assessed_categories) + " of " +
                            std::to_string(s.total_categories) +
                            " areas we could measure. The rest were not reviewed in this scan, so this is a "
                            "partial picture" +
                            std::string(tail);
        out.sentence_kinds.emplace_back(kind);
        return;
    }
    const std::uint32_t o = s.overall;
    out.score_meaning =
        "You scored " + std::to_string(o) + " out of 100 across your Google presence and website. ";
    // A high score never calls a serious failure small: the worst one is named instead.
    std::optional<CheckPhrase> worst;
    // The order of `fixes` decides which gap is named: the search stops at the first serious one
    // for which check_phrase finds a fault. Without sections no phrase can be made, so the search
    // is skipped.
    if (o >= 70 && c.sections)
        for (const Finding& f : fixes)
            if (serious(f))
                if ((worst = check_phrase(f, *c.sections))) break;
    if (worst) {
        out.score_meaning += "The most serious gap: " + lower_first(worst->fault);
        out.sentence_kinds.emplace_back("score.full_serious");
        // The phrase's own kind is recorded beside the score kind, because the sentence makes both
        // claims. The fault is moved from only after its text has been used.
        out.sentence_kinds.push_back(std::move(worst->kind));
        return;
    }
    // The starting values cover 90 and above, and also 70 to 89 with nothing failed or warned. The
    // branches below replace them for 70 to 89 with gaps, 40 to 69, and under 40.
    std::string_view kind = "score.full_good";
    std::string_view judgement = "It is in good shape. What is left is small.";
    if (o >= 70 && o < 90 && c.failed_or_warned > 0) {
        kind = "score.full_strong";
        judgement = "The foundations are strong, with a few clear gaps holding it back.";
    } else if (o < 70 && o >= 40) {
        kind = "score.full_works";
        judgement = "It works, but it is quietly losing you customers.";
    } else if (o < 40) {
        kind = "score.full_against";
        judgement = "It is working against you, and that costs you calls.";
    }
    out.score_meaning += std::string(judgement);
    out.sentence_kinds.emplace_back(kind);
}

void set_verdict(ReportProse& out, const MapFacts& f) {
    // Sets lead, text and kind as one step, so the bold opening and the text after it come from
    // the same branch.
    auto set = [&](std::string_view kind, std::string lead, std::string text) {
        out.verdict_lead = std::move(lead);
        out.verdict_text = std::move(text);
        out.sentence_kinds.emplace_back(kind);
    };
    // Runs from no data through the strongest placing to the weakest. A later branch relies on the
    // earlier ones having failed: the last one, for example, is reached only when the business was
    // found somewhere but not in the top three at most points.
    if (f.points == 0) {
        set("verdict.no_points", "Here is the picture.",
            "Not enough map data was collected in this scan to measure where you show up. The things below "
            "are "
            "the levers, and they are all fixable.");
    } else if (f.found == 0) {
        set("verdict.not_found", "Here is the picture.",
            "You did not come up in the spots we checked, so there is no average position to report. The "
            "things below are the levers, and they are all fixable.");
    } else if (f.first_everywhere()) {
        set("verdict.first_everywhere", "You're visible.",
            "You come up first at every spot we checked. Staying there is the job now, and the things below "
            "keep you there.");
    } else if (f.by_point && f.most(f.at(1))) {
        set("verdict.first_most", "You're visible.",
            "You come up first at " + count_text(f.at(1)) + " of " + spots(f.points) +
                ". Staying there is the job now, and the things below keep you there.");
    } else if (f.most(f.top3)) {
        set("verdict.visible", "You're visible.",
            "You come up in the top three in most places. Staying there is the job now, and the things below "
            "keep you there.");
    } else {
        // Used only once the business is known to be found, since where_phrase completes "You come
        // up ...".
        const Phrase where = where_phrase(f);
        if (f.most(just_outside_count(f)))
            set("verdict.outside", "Just outside the top three.",
                "You come up " + where.text +
                    ". Google shows three names at the top of the map, and those are the ones people call. "
                    "Moving into the top three is the whole job, and the things below are what move you.");
        else if (f.top3 > 0)
            set("verdict.in_places", "You're visible in places.",
                "You come up " + where.text +
                    ". Reaching the top three in the rest is the job now, and the things below are what move "
                    "you.");
        else
            set("verdict.ground", "There is ground to make up.",
                "You come up " + where.text +
                    ". The good news: the things below are the levers, and they are all fixable.");
        // These verdicts make two claims, the verdict itself and the description of where the
        // business ranks, so a second kind follows the first.
        out.sentence_kinds.emplace_back(where.kind);
    }
}

// The strongest true statement about one business's ranks, for the caption
// under its grid; the business's own and its rival's read by the same rules.
Phrase grid_caption(const MapFacts& f) {
    // Kinds are returned without a prefix here; set_grid_captions puts "caption." or
    // "leader_caption." in front, and sentence_claim_holds strips it again before looking them up.
    const std::string top3 = "in the top three from " + count_text(f.top3) + " of " + spots(f.points);
    if (f.points == 0) return {"no_points", "not measured in this scan"};
    if (f.found == 0) return {"not_found", "not found in any spot"};
    // First place at most points says more than any top-three count.
    if (f.first_everywhere()) return {"first_everywhere", "1st at every spot"};
    if (f.by_point && f.most(f.at(1)))
        return {"first_most", "1st at " + count_text(f.at(1)) + " of " + spots(f.points)};
    // Half or more is enough for the top-three count to lead: of 49 points, 25 gives 50 >= 49,
    // while 24 gives 48 and goes on to the rank wording.
    if (std::uint64_t{f.top3} * 2 >= f.points) return {"top3_count", top3};
    if (f.by_point) {
        if (f.mode_rank && f.most(f.mode_count))
            return {"most_at", rank_ordinal(*f.mode_rank) + " in most spots"};
        // The same limit of three groups as in where_phrase. Beyond it a top-three count is
        // preferred when there is one, and the bands come last.
        if (group_count(f) <= 3) return {"split", groups_phrase(rank_groups(f))};
        if (f.top3 > 0) return {"top3_count", top3};
        return {"spread", groups_phrase(band_groups(f))};
    }
    // From here only counts are known: top-three count first, then the average, then the bare
    // number of points found.
    if (f.top3 > 0) return {"top3_count", top3};
    if (f.avg_rank) {
        const std::string avg = rank_ordinal(*f.avg_rank);
        return {"average", f.absent() == 0
                               ? avg + " on average at " + all_spots(f.points)
                               : avg + " on average at " + count_text(f.found) + " of " + spots(f.points) +
                                     ", missing from the other " + count_text(f.absent())};
    }
    return {"found_count", "found at " + count_text(f.found) + " of " + spots(f.points)};
}

void set_grid_captions(ReportProse& out, const ClaimContext& c) {
    const Phrase yours = grid_caption(c.map);
    out.your_grid_caption = yours.text;
    out.sentence_kinds.push_back("caption." + std::string(yours.kind));
    // With no competitor the leader caption stays empty and no leader kind is recorded.
    if (!c.leader) return;
    if (!c.rival) {
        // Neither its top-three count nor its rank at each point is known.
        out.leader_grid_caption = "listed in " + no_decimals(c.leader->presence_pct) + "% of spots";
        out.sentence_kinds.emplace_back("leader_caption.listed_share");
        return;
    }
    const Phrase theirs = grid_caption(*c.rival);
    out.leader_grid_caption = theirs.text;
    out.sentence_kinds.push_back("leader_caption." + std::string(theirs.kind));
}

void set_ai_copy(ReportProse& out, const ReportExtras& extras) {
    // Absent or blank AI fields leave their targets in `out` untouched, so a reader can tell that
    // no AI copy was supplied. split_paragraphs gives nothing for a blank summary, which keeps
    // ai_lede unset as well.
    if (!extras.ai) return;
    const AiOverrides& ai = *extras.ai;
    if (ai.headline && !util::is_blank_unicode(*ai.headline)) out.ai_headline = *ai.headline;
    if (auto paragraphs = split_paragraphs(ai.summary)) out.ai_lede = std::move(*paragraphs);
    if (ai.highlights)
        for (const auto& h : *ai.highlights)
            if (!util::is_blank_unicode(h)) out.ai_highlights.push_back(util::trim_unicode(h));
}

void set_first_fix(ReportProse& out, const ReportExtras& extras, const std::vector<Finding>& fixes,
                   const ClaimContext& c) {
    const auto plan = ai_fix_plan_items(extras);
    // The AI plan wins over the check-based pitch, but only if its first item has a fix. The texts
    // are already trimmed, so a blank one is empty here. claim_context sets ai_first_fix by the
    // same test, which keeps the "fix.ai_plan" claim in step.
    if (!plan.empty() && !plan.front().fix.empty()) {
        // Printed whole: the writing limit is what the front sheet holds. Only
        // copy stored under an older, longer limit is cut.
        out.first_fix_title = truncate_at_word(plan.front().fix, kFixTextMaxChars);
        out.first_fix_detail = truncate_at_word(plan.front().effect, kFixTextMaxChars);
        out.has_first_fix = true;
        out.sentence_kinds.emplace_back("fix.ai_plan");
    } else if (auto pitch = checked_fix_pitch(fixes, c)) {
        out.first_fix_title = std::move(pitch->title);
        out.first_fix_detail = std::move(pitch->detail);
        out.has_first_fix = true;
        out.sentence_kinds.push_back(std::move(pitch->kind));
    }
    // Nothing failed or warned: no sentence offers a fix.
    const bool gaps = c.failed_or_warned > 0;
    out.no_first_fix_label = gaps ? "The first thing we would fix" : "What needs fixing";
    out.fix_offer_line = gaps ? "Want this fixed?" : "Questions about these numbers?";
    out.follow_up_plan_step =
        gaps ? "A short plan for the gaps that matter most, starting with the first fix in this "
               "review."
             : "A short plan for what to watch between scans.";
    if (gaps) out.sentence_kinds.emplace_back("fix.offered");
    // The fallback texts are filled in whether or not a first fix was found, so the kind added
    // here goes with them and not with has_first_fix.
    if (c.failed_or_warned == 0) {
        out.no_first_fix_text = "Nothing needs urgent attention in this scan.";
        out.fix_cards_empty_heading = "Nothing needs urgent attention";
        out.no_fix_cards_text = "Nothing needs urgent attention: no checks failed in this scan.";
        out.sentence_kinds.emplace_back("fix.none_needed");
    } else {
        // Checks failed or warned, but none came with a fix to print here.
        out.no_first_fix_text = "The checks that need work are listed in the full report.";
        out.fix_cards_empty_heading = "What needs work";
        out.no_fix_cards_text = "The checks that need work are listed in the full report.";
        out.sentence_kinds.emplace_back("fix.listed_in_full");
    }
}

void set_close_intro(ReportProse& out, const ReportRenderInput& in, const ClaimContext& c) {
    // The starting values serve the case where neither profile nor website was assessed. Each
    // branch changes kind and ending together, so the sentence mentions just the parts that were
    // looked at.
    std::string_view kind = "close.map_only";
    std::string_view tail = ".";
    if (c.profile_assessed && c.website_assessed) {
        kind = "close.profile_website";
        tail = ", and how its Google profile and website back that up.";
    } else if (c.profile_assessed) {
        kind = "close.profile";
        tail = ", and how its Google profile backs that up.";
    } else if (c.website_assessed) {
        kind = "close.website";
        tail = ", and how its website backs that up.";
    }
    out.close_intro = "This review is a snapshot of how " + in.business_name +
                      " shows up when people nearby search for \"" + in.keyword + "\" on Google Maps" +
                      std::string(tail);
    out.sentence_kinds.emplace_back(kind);
}

std::string grid_description(const MapVisibilitySection& m) {
    // A grid size that is absent or 0 falls through to the plain point count, for example a
    // 49-point grid.
    if (m.grid_size && *m.grid_size != 0) {
        const std::string size = std::to_string(*m.grid_size);
        // Hexagon and circle phrases begin with "size-", so "a" fits whatever the number is; the
        // phrase for other shapes begins with the number itself and has its article chosen by the
        // helper.
        if (m.grid_shape == models::GridShape::hexagon) return "a size-" + size + " hexagon grid";
        if (m.grid_shape == models::GridShape::circle) return "a size-" + size + " circular grid";
        return with_indefinite_article(size + " \xC3\x97 " + size + " grid");
    }
    return with_indefinite_article(count_text(m.total_points) + "-point grid");
}

// The rank row of the head-to-head: a better average counts only at no
// fewer points, so one good spot never beats a rival found everywhere.
HeadToHeadRow rank_row(const ClaimContext& c, std::vector<std::string>& kinds) {
    const auto rank_text = [](double v) { return "#" + one_decimal(v); };
    HeadToHeadRow row =
        compare_head_to_head("Where you show up", c.map.avg_rank,
                             c.leader ? c.leader->avg_rank : std::nullopt, true, rank_text, "n/a");
    // Without a rival that side is "n/a" and the row already has neutral classes, so no kind is
    // recorded.
    if (!c.leader) return row;
    const std::uint32_t you = c.map.found;
    const std::uint32_t them = c.leader_found();
    bool keep = false;
    std::string_view kind = "h2h.rank_open";
    // The outcome is read back from the end of the class text, so these tests depend on the words
    // and the leading space that compare_head_to_head writes.
    if (row.you_class.ends_with(" win")) {
        // An average of #2.0 at 5 spots against a rival's #3.0 at 30 compares as a win, but 5 >=
        // 30 is false, so the row is shown without a winner.
        keep = you >= them;
        kind = "h2h.rank_win";
    } else if (row.you_class.ends_with(" lose")) {
        // The rival is shown ahead only where it leads point by point.
        keep = them >= you && c.leader_leads();
        kind = "h2h.rank_lose";
    } else if (row.you_class.ends_with(" tie")) {
        keep = you == them;
        kind = "h2h.rank_tie";
    }
    // Both figures stay in the row and only the win, lose or tie mark is removed. A row that had
    // no mark also ends here as "h2h.rank_open".
    if (!keep) {
        row.you_class = "num-col you";
        row.them_class = "num-col them";
        kind = "h2h.rank_open";
    }
    kinds.emplace_back(kind);
    return row;
}

// The top-three row: the rival is shown ahead only where it leads point by point.
HeadToHeadRow top3_row(HeadToHeadRow row, const ClaimContext& c, std::vector<std::string>& kinds) {
    if (!c.leader) return row;
    // Starts as open and is upgraded only by an outcome that may be shown. A win or tie stands as
    // compared, while a loss also needs leader_leads, so a rival with a higher top-three share may
    // still get an unmarked row.
    std::string_view kind = "h2h.top3_open";
    if (row.you_class.ends_with(" win"))
        kind = "h2h.top3_win";
    else if (row.you_class.ends_with(" tie"))
        kind = "h2h.top3_tie";
    else if (row.you_class.ends_with(" lose") && c.leader_leads())
        kind = "h2h.top3_lose";
    if (kind == "h2h.top3_open") {
        row.you_class = "num-col you";
        row.them_class = "num-col them";
    }
    kinds.emplace_back(kind);
    return row;
}

}  // namespace

// Recovers a number of points from the stored percentage: 40.8 percent of 49 is 19.99, so 20. The
// clamp keeps a percentage outside 0 to 100 within the map's points, and an absent rival or a
// share that is not finite counts as 0.
std::uint32_t ClaimContext::leader_found() const {
    if (!leader || !std::isfinite(leader->presence_pct)) return 0;
    const auto n = round_to_int64(leader->presence_pct * map.points / 100.0);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, map.points));
}

// Needs ranks for both sides at the same points, and strictly more points won by the rival; equal
// counts are not a lead.
bool ClaimContext::leader_leads() const {
    return leader && map.rival_by_point && map.rival_outranks > map.you_outrank;
}

// Looks at all findings of the input, not at the list of fixes handed to the prose builder.
// Without findings it is false.
bool ClaimContext::serious_failure() const {
    return findings && std::any_of(findings->begin(), findings->end(), [](const Finding& f) {
               return f.status == CheckStatus::fail &&
                      (f.severity == CheckSeverity::critical || f.severity == CheckSeverity::high);
           });
}

ClaimContext claim_context(const ReportRenderInput& in) {
    ClaimContext c;
    c.map = map_facts(in.sections.map_visibility);
    // Stored as an address, like `sections` and `leader` below, so the context must not be used
    // after `in` is gone.
    c.findings = &in.findings;
    c.assessed_categories = in.score.assessed_categories;
    c.total_categories = in.score.total_categories;
    const auto plan = ai_fix_plan_items(in.extras);
    c.ai_first_fix = !plan.empty() && !plan.front().fix.empty();
    for (const Finding& f : in.findings) {
        // A check that was not assessed must not mark its area as looked at, or the text would
        // claim a review that did not happen.
        if (f.status == CheckStatus::not_assessed) continue;
        // Any category other than the Google profile and map visibility counts as the website, so
        // a new category would do so too unless it is handled here.
        if (f.category == ScoreCategory::google_profile)
            c.profile_assessed = true;
        else if (f.category != ScoreCategory::map_visibility)
            c.website_assessed = true;
        if (f.status == CheckStatus::fail || f.status == CheckStatus::partial) ++c.failed_or_warned;
    }
    const auto& m = in.sections.map_visibility;
    // The first row of the table is taken as the rival. With no points there is no rival at all,
    // even if the table has rows.
    if (c.map.points > 0 && !m.competitor_table.empty()) c.leader = &m.competitor_table.front();
    c.sections = &in.sections;
    c.score = in.score.overall;
    if (c.leader) {
        // The rival's figures as a map of its own: its rank at each point when
        // kept, else its counts.
        MapVisibilitySection rival;
        rival.total_points = m.total_points;
        // The rank list is used only when it has one entry per point; a list of another length
        // cannot be matched to the map.
        const bool ranks = m.competitor_point_ranks && m.competitor_point_ranks->size() == m.total_points;
        if (ranks) rival.point_ranks = *m.competitor_point_ranks;
        // leader_found reads both c.leader and c.map, so they have to be set before this line.
        rival.found_points = c.leader_found();
        rival.top3_count = c.leader->top3_count.value_or(0);
        rival.avg_rank = c.leader->avg_rank;
        // A rival map is built only from real ranks or a real top-three count. Otherwise the 0
        // filled in above would read as "never in the top three"; c.rival stays empty and the
        // caption gives the listed share instead.
        if (ranks || c.leader->top3_count) c.rival = map_facts(rival);
    }
    return c;
}

namespace {

// What each grid caption states over one business's ranks.
bool caption_claim(std::string_view kind, const MapFacts& f) {
    using Claim = bool (*)(const MapFacts&);
    // The keys must match the kinds grid_caption returns. A claim tests what the caption says, not
    // why it was chosen: "top3_count" needs just one top-three point, although grid_caption may
    // pick it for covering half the map.
    static constexpr std::pair<std::string_view, Claim> kCaptions[] = {
        {"no_points", [](const MapFacts& f) { return f.points == 0; }},
        {"not_found", [](const MapFacts& f) { return f.points > 0 && f.found == 0; }},
        {"first_everywhere", [](const MapFacts& f) { return f.first_everywhere(); }},
        {"first_most", [](const MapFacts& f) { return f.by_point && f.most(f.at(1)); }},
        {"top3_count", [](const MapFacts& f) { return f.top3 > 0; }},
        {"most_at", [](const MapFacts& f) { return f.mode_rank.has_value() && f.most(f.at(*f.mode_rank)); }},
        {"split",
         [](const MapFacts& f) {
             // The comparison adds 1 when some points are absent, giving the same total as
             // group_count. A split needs at least two groups to be a split.
             return f.by_point && f.at_rank.size() + (f.found < f.points) >= 2 &&
                    f.at_rank.size() + (f.found < f.points) <= 3;
         }},
        {"spread", [](const MapFacts& f) { return f.by_point && f.found > 0; }},
        {"average", [](const MapFacts& f) { return !f.by_point && f.found > 0 && f.avg_rank.has_value(); }},
        {"found_count", [](const MapFacts& f) { return f.found > 0; }},
    };
    for (const auto& [k, claim] : kCaptions)
        if (k == kind) return claim(f);
    // An unknown kind fails, so a misspelt or newly added one is not taken as true.
    return false;
}

}  // namespace

// Looks the kind up by prefix first and then in the table. Counts are widened to 64 bits before
// multiplying. The "h2h.top3_tie" entry squares both sides to avoid a sign test and a division: a
// difference of d points passes when d * 100 is below the point count. On 49 points only equal
// counts pass, while on 101 a difference of 1 does.
bool sentence_claim_holds(std::string_view kind, const ClaimContext& c) {
    if (kind.starts_with(kCheckPhraseKind)) return c.sections && check_phrase_holds(kind, *c.sections);
    if (kind.starts_with("caption.")) return caption_claim(kind.substr(8), c.map);
    // Applies only when a rival map exists. Without one, "leader_caption.listed_share" passes on
    // to the table, whose claim requires that there is no rival map. The 15 is the length of the
    // prefix, as 8 is above.
    if (kind.starts_with("leader_caption.") && c.rival) return caption_claim(kind.substr(15), *c.rival);
    using Claim = bool (*)(const ClaimContext&);
    // What each sentence states, over the facts; evaluated for the one kind asked about only.
    static constexpr std::pair<std::string_view, Claim> kClaims[] = {
        {"headline.no_points", [](const ClaimContext& c) { return c.map.points == 0 && c.website_assessed; }},
        {"headline.no_points_no_site", [](const ClaimContext& c) { return c.map.points == 0 && !c.website_assessed; }},
        {"headline.never", [](const ClaimContext& c) { return c.map.points > 0 && c.map.found == 0; }},
        {"headline.names_before", [](const ClaimContext& c) { return c.map.found > 0 && c.map.top3 == 0; }},
        {"headline.top3_few", [](const ClaimContext& c) { return c.map.top3 > 0 && std::uint64_t{c.map.top3} * 100 < 33ull * c.map.points; }},
        // Found at most points, with two or more names above at most of them.
        {"headline.after_others", [](const ClaimContext& c) { return c.map.by_point && c.map.most(c.map.found) && std::uint64_t{c.map.found - c.map.at(1) - c.map.at(2)} * 2 > c.map.found; }},
        // Exactly one name above, at most of all points.
        {"headline.one_before", [](const ClaimContext& c) { return c.map.by_point && c.map.most(c.map.at(2)); }},
        {"headline.top3_share", [](const ClaimContext& c) { return c.map.top3 > 0; }},
        {"headline.first", [](const ClaimContext& c) { return c.map.points > 0 && std::uint64_t{c.map.top3} * 100 >= 66ull * c.map.points; }},
        {"score.partial", [](const ClaimContext& c) { return c.assessed_categories > 0 && c.assessed_categories < c.total_categories; }},
        {"score.partial_gaps", [](const ClaimContext& c) { return c.failed_or_warned > 0 && c.map.points > 0 && std::uint64_t{c.map.points - (c.map.by_point ? c.map.at(1) : c.map.top3)} * 5 >= c.map.points; }},
        {"score.partial_left", [](const ClaimContext& c) { return c.failed_or_warned > 0; }},
        // Every area assessed; a score of 70 or more names its worst serious failure.
        {"score.full_serious", [](const ClaimContext& c) { return c.full_score() && c.score >= 70 && c.serious_failure(); }},
        {"score.full_good", [](const ClaimContext& c) { return c.full_score() && !c.serious_failure() && (c.score >= 90 || (c.score >= 70 && c.failed_or_warned == 0)); }},
        {"score.full_strong", [](const ClaimContext& c) { return c.full_score() && !c.serious_failure() && c.score >= 70 && c.failed_or_warned > 0; }},
        {"score.full_works", [](const ClaimContext& c) { return c.full_score() && c.score >= 40 && c.score < 70; }},
        {"score.full_against", [](const ClaimContext& c) { return c.full_score() && c.score < 40; }},
        {"verdict.no_points", [](const ClaimContext& c) { return c.map.points == 0; }},
        {"verdict.not_found", [](const ClaimContext& c) { return c.map.points > 0 && c.map.found == 0; }},
        {"verdict.first_everywhere", [](const ClaimContext& c) { return c.map.first_everywhere(); }},
        {"verdict.first_most", [](const ClaimContext& c) { return c.map.by_point && c.map.most(c.map.at(1)); }},
        {"verdict.visible", [](const ClaimContext& c) { return c.map.most(c.map.top3); }},
        {"verdict.in_places", [](const ClaimContext& c) { return c.map.top3 > 0 && !c.map.most(c.map.top3); }},
        {"verdict.outside", [](const ClaimContext& c) { return c.map.found > 0 && c.map.most(c.map.by_point ? c.map.between(4, 7) : c.map.top3 == 0 && c.map.worst.value_or(8) <= 7 ? c.map.found : 0); }},
        {"verdict.ground", [](const ClaimContext& c) { return c.map.found > 0 && !c.map.most(c.map.top3); }},
        {"where.found_count", [](const ClaimContext& c) { return !c.map.by_point && c.map.found > 0; }},
        {"where.average", [](const ClaimContext& c) { return !c.map.by_point && c.map.found > 0 && c.map.avg_rank.has_value(); }},
        {"where.most_at", [](const ClaimContext& c) { return c.map.mode_rank.has_value() && c.map.most(c.map.at(*c.map.mode_rank)); }},
        {"where.or_absent", [](const ClaimContext& c) { return c.map.mode_rank.has_value() && c.map.at(*c.map.mode_rank) > 0 && c.map.absent() > 0 && c.map.most(std::uint64_t{c.map.at(*c.map.mode_rank)} + c.map.absent()); }},
        {"where.split", [](const ClaimContext& c) { return c.map.by_point && c.map.at_rank.size() + (c.map.found < c.map.points) >= 2 && c.map.at_rank.size() + (c.map.found < c.map.points) <= 3; }},
        {"where.spread", [](const ClaimContext& c) { return c.map.by_point && c.map.found > 0; }},
        {"fix.ai_plan", [](const ClaimContext& c) { return c.ai_first_fix; }},
        {"fix.none_needed", [](const ClaimContext& c) { return c.failed_or_warned == 0; }},
        {"fix.listed_in_full", [](const ClaimContext& c) { return c.failed_or_warned > 0; }},
        {"fix.offered", [](const ClaimContext& c) { return c.findings && std::any_of(c.findings->begin(), c.findings->end(), [](const Finding& f) { return f.status == CheckStatus::fail || f.status == CheckStatus::partial; }); }},
        {"close.profile_website", [](const ClaimContext& c) { return c.profile_assessed && c.website_assessed; }},
        {"close.profile", [](const ClaimContext& c) { return c.profile_assessed && !c.website_assessed; }},
        {"close.website", [](const ClaimContext& c) { return !c.profile_assessed && c.website_assessed; }},
        {"close.map_only", [](const ClaimContext& c) { return !c.profile_assessed && !c.website_assessed; }},
        {"lede.no_points", [](const ClaimContext& c) { return c.map.points == 0; }},
        {"lede.points", [](const ClaimContext& c) { return c.map.points > 0; }},
        {"lede.website", [](const ClaimContext& c) { return c.website_assessed; }},
        {"lede.no_website", [](const ClaimContext& c) { return !c.website_assessed; }},
        {"sheet2.not_assessed", [](const ClaimContext& c) { return c.map.points == 0; }},
        {"sheet2.figures", [](const ClaimContext& c) { return c.map.points > 0; }},
        // The rival outranks the business at more points than the other way round.
        {"h2h.leader", [](const ClaimContext& c) { return c.leader && c.map.rival_by_point && c.map.rival_outranks > c.map.you_outrank; }},
        {"h2h.top_rival", [](const ClaimContext& c) { return c.leader != nullptr; }},
        {"h2h.rank_win", [](const ClaimContext& c) { return c.leader && c.map.avg_rank && c.leader->avg_rank && *c.map.avg_rank < *c.leader->avg_rank && c.map.found >= std::llround(c.leader->presence_pct * c.map.points / 100.0); }},
        {"h2h.rank_lose", [](const ClaimContext& c) { return c.leader && c.map.avg_rank && c.leader->avg_rank && *c.leader->avg_rank < *c.map.avg_rank && std::llround(c.leader->presence_pct * c.map.points / 100.0) >= c.map.found && c.map.rival_by_point && c.map.rival_outranks > c.map.you_outrank; }},
        {"h2h.rank_tie", [](const ClaimContext& c) { return c.leader && c.map.found == std::llround(c.leader->presence_pct * c.map.points / 100.0); }},
        {"h2h.rank_open", [](const ClaimContext& c) { return c.leader != nullptr; }},
        {"h2h.top3_win", [](const ClaimContext& c) { return c.leader && c.leader->top3_count && c.map.top3 > *c.leader->top3_count; }},
        {"h2h.top3_lose", [](const ClaimContext& c) { return c.leader && c.leader->top3_count && *c.leader->top3_count > c.map.top3 && c.map.rival_by_point && c.map.rival_outranks > c.map.you_outrank; }},
        // Shown as the same share: less than a point apart.
        {"h2h.top3_tie", [](const ClaimContext& c) { return c.leader && c.leader->top3_count && (std::int64_t{c.map.top3} - std::int64_t{*c.leader->top3_count}) * (std::int64_t{c.map.top3} - std::int64_t{*c.leader->top3_count}) * 10000 < std::int64_t{c.map.points} * c.map.points; }},
        {"h2h.top3_open", [](const ClaimContext& c) { return c.leader != nullptr; }},
        {"leader_caption.listed_share", [](const ClaimContext& c) { return c.leader && !c.rival; }},
    };
    // A linear search that stops at the first match, so a repeated key lower in the table would
    // have no effect.
    for (const auto& [k, claim] : kClaims)
        if (k == kind) return claim(c);
    return false;
}

std::optional<FixPitch> checked_fix_pitch(const std::vector<Finding>& fixes, const ClaimContext& context) {
    // Without sections there are no inputs to show a fault from, so no pitch is made.
    if (!context.sections) return std::nullopt;
    return first_fix_pitch(fixes, *context.sections);
}

std::string rank_ordinal(double rank) {
    // Rounds an average to a whole place, halves upwards for ranks, so 2.5 becomes "3rd". Zero,
    // negative values and NaN, which rounds to 0, are raised to 1.
    const auto n = std::max<std::int64_t>(round_to_int64(rank), 1);
    const auto last_two = n % 100;
    const char* suffix = "th";
    // 10 to 19 keep "th" in every hundred: 112 ends in 12 and gives "112th", while 22 goes to the
    // switch and gives "22nd".
    if (last_two < 10 || last_two > 19) {
        switch (n % 10) {
            case 1:
                suffix = "st";
                break;
            case 2:
                suffix = "nd";
                break;
            case 3:
                suffix = "rd";
                break;
            default:
                break;
        }
    }
    return std::to_string(n) + suffix;
}

std::optional<std::vector<std::string>> split_paragraphs(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string trimmed = util::trim_unicode(*text);
    std::vector<std::string> out;
    std::size_t start = 0;
    // The last piece sets `start` to size + 1, which ends the loop. "One\n\nTwo" has 8 characters:
    // the pieces are "One", an empty one that is dropped, and "Two", after which `start` is 9.
    while (start <= trimmed.size()) {
        auto end = trimmed.find('\n', start);
        if (end == std::string::npos) end = trimmed.size();
        std::string piece = util::trim_unicode(std::string_view(trimmed).substr(start, end - start));
        if (!piece.empty()) out.push_back(std::move(piece));
        start = end + 1;
    }
    // Text with nothing but white space gives no value rather than an empty list, so a caller
    // needs just one test.
    if (out.empty()) return std::nullopt;
    return out;
}

HeadToHeadRow compare_head_to_head(std::string_view label, std::optional<double> you,
                                   std::optional<double> them, bool lower_is_better,
                                   const NumberFormatter& format, std::string_view missing) {
    HeadToHeadRow row;
    row.label = std::string(label);
    row.you = you ? format(*you) : std::string(missing);
    row.them = them ? format(*them) : std::string(missing);
    // An outcome is marked only when both values exist and are finite; otherwise the classes stay
    // neutral.
    if (you && them && std::isfinite(*you) && std::isfinite(*them)) {
        const char* you_word = "tie";
        const char* them_word = "tie";
        // Values that print alike are a tie even if they differ: averages of 4.71 and 4.74 both
        // show as "#4.7", and marking a winner between equal figures would look like an error.
        if (row.you != row.them && *you != *them) {
            const bool you_better = lower_is_better ? *you < *them : *you > *them;
            you_word = you_better ? "win" : "lose";
            them_word = you_better ? "lose" : "win";
        }
        // rank_row and top3_row recognise the outcome by these endings, space included, so the
        // words must change in all three places together.
        row.you_class = std::string("num-col you ") + you_word;
        row.them_class = std::string("num-col them ") + them_word;
    } else {
        row.you_class = "num-col you";
        row.them_class = "num-col them";
    }
    return row;
}

// Builds the context itself, for callers that have none. One who wants to test the claims
// afterwards can build it once and use the other overload.
ReportProse build_report_prose(const ReportRenderInput& in, const std::vector<Finding>& fixes) {
    return build_report_prose(in, fixes, claim_context(in));
}

// `c` must come from the same `in`: the point total and ranks are read from the context, while
// names, spacing and profile figures come from the input.
ReportProse build_report_prose(const ReportRenderInput& in, const std::vector<Finding>& fixes,
                               const ClaimContext& c) {
    ReportProse out;
    const auto& m = in.sections.map_visibility;
    const auto& profile = in.sections.google_profile;
    const MapFacts& f = c.map;
    const std::uint32_t total = f.points;
    const auto distance = distance_phrase(in.grid_spacing_meters);
    const Place place = place_phrases(in.locality);

    // These calls append to sentence_kinds, so their order is the order of the recorded kinds.
    set_headline(out, in, place, c);
    out.lede = lede(total, place, distance, c.website_assessed);
    out.sentence_kinds.emplace_back(total == 0 ? "lede.no_points" : "lede.points");
    out.sentence_kinds.emplace_back(c.website_assessed ? "lede.website" : "lede.no_website");
    set_score_meaning(out, in.score, fixes, c);
    set_verdict(out, f);
    set_ai_copy(out, in.extras);
    set_first_fix(out, in.extras, fixes, c);
    set_close_intro(out, in, c);

    const CompetitorRow* leader = c.leader;
    if (leader) {
        out.competitor_quote = "In the spots we checked, " + leader->name + " shows up in " +
                               no_decimals(leader->presence_pct) + "% of them";
        // Rating and review count are quoted together or not at all, since the clause needs both
        // figures.
        if (leader->rating && leader->review_count)
            out.competitor_quote += ", with " + rating_text(*leader->rating) + " stars from " +
                                    util::count_noun(*leader->review_count, "review", "reviews");
        out.competitor_quote += ".";
        out.competitor_quote_name = leader->name;
        out.leader_name = leader->name;
        out.has_competitor_quote = true;
        out.has_head_to_head = true;
        // A rival the business is ahead of is not "the leader".
        const bool ahead = c.leader_leads();
        out.head_to_head_caption = ahead ? "You vs the current leader" : "You vs your top competitor";
        out.sentence_kinds.emplace_back(ahead ? "h2h.leader" : "h2h.top_rival");
    }

    set_grid_captions(out, c);

    // Sheet 2 without a grid image: the figures may still be whole.
    if (total == 0) {
        out.map_missing_note = "Map visibility was not assessed in this scan, so there is no map to show.";
        out.sentence_kinds.emplace_back("sheet2.not_assessed");
    } else {
        // A one-point grid has its own wording because "of them" needs several spots. With more
        // points, the found and top-three counts are given as figures.
        const std::string came_up =
            total == 1    ? (f.found > 0 ? std::string(f.top3 > 0 ? "you came up there, in the top three."
                                                                  : "you came up there, outside the top three.")
                                         : std::string("you did not come up there."))
            : f.found > 0 ? "you came up at " + count_text(f.found) + " of them, " + count_text(f.top3) +
                                " in the top three."
                          : std::string("you did not come up at any of them.");
        out.map_missing_note =
            "The map image could not be included in this report, but the figures come from " +
            all_spots(total) + " of the scan: " + came_up;
        out.sentence_kinds.emplace_back("sheet2.figures");
    }

    // Gives a percentage of all points, so 20 of 49 becomes 40.8 and prints as "41%". No points or
    // no count gives no value, which avoids dividing by zero and prints as "n/a".
    const auto share = [total](std::optional<double> count) -> std::optional<double> {
        if (total == 0 || !count) return std::nullopt;
        return *count * 100.0 / total;
    };
    // Turns an optional of any number type into an optional double, keeping absent apart from 0.
    const auto opt = [](auto v) -> std::optional<double> {
        if (!v) return std::nullopt;
        return static_cast<double>(*v);
    };
    const auto pct_text = [](double v) { return no_decimals(v) + "%"; };
    const auto count_of = [](double v) { return count_text(round_to_int64(v)); };
    // The rows are built without a rival too, with "n/a" on that side; has_head_to_head tells
    // whether there is one. Items in braces are evaluated left to right, so the rank kind is
    // recorded before the top-three kind.
    out.head_to_head = {
        rank_row(c, out.sentence_kinds),
        top3_row(compare_head_to_head("How often you're in the top 3", share(static_cast<double>(f.top3)),
                                      leader ? share(opt(leader->top3_count)) : std::nullopt, false, pct_text,
                                      "n/a"),
                 c, out.sentence_kinds),
        compare_head_to_head("Your rating", profile.rating, leader ? leader->rating : std::nullopt, false,
                             rating_text, "n/a"),
        compare_head_to_head("Your reviews", opt(profile.review_count),
                             leader ? opt(leader->review_count) : std::nullopt, false, count_of, "n/a"),
    };

    // map_howto stays empty when there are no points, as there are then no dots to explain.
    if (total > 0)
        out.map_howto = "Each dot is a spot" +
                        (distance ? " about " + with_article(*distance) + " apart" : "") +
                        " where we searched " + keyword_quoted(in.keyword) +
                        " on Google Maps; the number is your place in the list from there.";
    const std::string date = format_report_date(in.report_date);
    // The number of searches is the number of points, one for each spot. Without points both the
    // count and the grid are left out.
    out.sheet_fine_print =
        total > 0 ? "Checked " + date + ". " + util::count_noun(total, "search", "searches") + " across " +
                        grid_description(m) + ". Rankings move day to day; this is a snapshot."
                  : "Checked " + date + ". Rankings move day to day; this is a snapshot.";
    // The contact name only decides which line is printed; the name itself does not appear in it.
    // A blank name counts as none.
    out.cta_text = in.contact_name && !util::is_blank_unicode(*in.contact_name)
                       ? "Want a walkthrough of the numbers on this page? Get in touch."
                       : "The full report has every category, every check, and the complete fix list.";
    return out;
}

}  // namespace korvessa::reports
