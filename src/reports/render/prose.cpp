#include "reports/render/prose.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "reports/render/format.hpp"
#include "reports/render/words.hpp"
#include "reports/score/rating.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace {

std::optional<std::string> distance_phrase(std::optional<double> metres) {
    if (!metres || !std::isfinite(*metres) || *metres <= 0) return std::nullopt;
    const double miles = *metres / 1609.344;
    if (miles < 0.875) {
        const auto q = std::max<std::int64_t>(round_to_int64(miles * 4), 1);
        return q == 1 ? "quarter mile" : q == 2 ? "half mile" : "three-quarter mile";
    }
    const auto n = std::max<std::int64_t>(round_to_int64(miles), 1);
    return n == 1 ? std::string("mile") : std::to_string(n) + " miles";
}

std::string with_article(const std::string& phrase) {
    return !phrase.empty() && phrase.back() == 's' ? phrase : "a " + phrase;
}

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
    std::string text;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const bool last = i + 1 == groups.size();
        if (i > 0) text += last ? " and " : ", ";
        text += groups[i].name + " at ";
        if (i == 0)
            text += count_text(groups[i].count) + (groups[i].count == 1 ? " spot" : " spots");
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

struct Phrase {
    std::string_view kind;
    std::string text;
};

// What follows "You come up " when the business is found somewhere.
Phrase where_phrase(const MapFacts& f) {
    if (!f.by_point) {
        // Counts only: the average over found points is all that is known.
        const std::string avg = rank_ordinal(f.avg_rank.value_or(0));
        if (!f.avg_rank)
            return {"where.found_count",
                    "at " + count_text(f.found) + " of " + count_text(f.points) + " spots"};
        if (f.absent() == 0)
            return {"where.average", avg + " on average at all " + count_text(f.points) + " spots"};
        return {"where.average",
                avg + " on average at the " + count_text(f.found) + " of " + count_text(f.points) +
                    " spots where you show up, and not at all at the other " + count_text(f.absent())};
    }
    if (f.mode_rank && f.most(f.mode_count))
        return {"where.most_at", rank_ordinal(*f.mode_rank) + " in most spots"};
    if (f.mode_rank && *f.mode_rank > 3 && f.absent() > 0 && f.most(std::uint64_t{f.mode_count} + f.absent()))
        return {"where.or_absent", rank_ordinal(*f.mode_rank) + " or not at all in most spots"};
    if (group_count(f) <= 3) return {"where.split", groups_phrase(rank_groups(f))};
    return {"where.spread", groups_phrase(band_groups(f))};
}

// Rivals outrank the business at one point in five or more: enough that the
// calls going elsewhere is a fair thing to say.
bool outranked_at_real_share(const MapFacts& f) {
    return f.points > 0 && std::uint64_t{f.outranked()} * 5 >= f.points;
}

// Points ranked 4th to 7th; without ranks by point, all found points when
// none is in the top three and the worst is 7th or better.
std::uint32_t just_outside_count(const MapFacts& f) {
    if (f.by_point) return f.between(4, 7);
    return f.top3 == 0 && f.worst && *f.worst <= 7 ? f.found : 0;
}

bool top3_share_below(const MapFacts& f, std::uint64_t pct) {
    return std::uint64_t{f.top3} * 100 < pct * f.points;
}

void set_headline(ReportProse& out, const ReportRenderInput& in, const Place& place, const ClaimContext& c) {
    const MapFacts& f = c.map;
    const auto& primary = in.sections.google_profile.primary_category;
    const std::string category =
        category_in_sentence(primary && !util::is_blank_unicode(*primary) ? util::trim_unicode(*primary)
                                                                          : std::string("business"));
    auto set = [&](std::string_view kind, std::string lead, std::string emphasis, std::string_view tail,
                   std::string_view color) {
        out.headline_lead = std::move(lead);
        out.headline_emphasis = std::move(emphasis);
        out.headline_tail = std::string(tail);
        out.headline_emphasis_color = std::string(color);
        out.sentence_kinds.emplace_back(kind);
    };
    const std::string looking = "People looking for " + with_indefinite_article(category) + place.in;
    const std::string share = count_text(f.top3) + " of " + count_text(f.points) + " spots";
    if (f.points == 0) {
        if (c.website_assessed)
            set("headline.no_points", "We looked at your Google presence and your website ",
                "the way a customer would", ".", "#FBBF24");
        else
            set("headline.no_points_no_site", "We looked at your Google presence ",
                "the way a customer would", ".", "#FBBF24");
    } else if (f.found == 0) {
        set("headline.never",
            "People searching for " + in.keyword + place.near + " see a list of other names, ", "never yours",
            ".", "#F87171");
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
        set("headline.first", "When people search " + in.keyword + place.in + ", your name is ",
            "one of the first", " they see.", "#00D67E");
    }
}

std::string lede(std::uint32_t total, const Place& place, const std::optional<std::string>& distance,
                 bool website) {
    std::string text = "We checked ";
    if (total == 0) {
        text += website ? "your Google presence and your website, the way a customer searching from their "
                          "phone would."
                        : "your Google presence, the way a customer searching from their phone would.";
    } else {
        text += count_text(total) + " spots" + place.around;
        if (distance) text += ", each about " + with_article(*distance) + " apart";
        text += website
                    ? ", the way a customer searching from their phone would, and we looked at your website "
                      "the same way."
                    : ", the way a customer searching from their phone would.";
    }
    return text + " Here is what we found, and what we would do about it.";
}

void set_score_meaning(ReportProse& out, const ReportScore& s, const ClaimContext& c) {
    if (s.assessed_categories == 0) return;
    if (s.assessed_categories < s.total_categories) {
        std::string_view kind = "score.partial";
        std::string_view tail = ".";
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
    const char* judgement = o >= 90   ? "It is in good shape. What is left is small."
                            : o >= 70 ? "The foundations are strong, with a few clear gaps holding it back."
                            : o >= 40 ? "It works, but it is quietly losing you customers."
                                      : "It is working against you, and that costs you calls.";
    out.score_meaning = "You scored " + std::to_string(o) +
                        " out of 100 across your Google presence and website. " + judgement;
    out.sentence_kinds.emplace_back("score.full");
}

void set_verdict(ReportProse& out, const MapFacts& f) {
    auto set = [&](std::string_view kind, std::string lead, std::string text) {
        out.verdict_lead = std::move(lead);
        out.verdict_text = std::move(text);
        out.sentence_kinds.emplace_back(kind);
    };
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
            "You come up first at " + count_text(f.at(1)) + " of " + count_text(f.points) +
                " spots. Staying there is the job now, and the things below keep you there.");
    } else if (f.most(f.top3)) {
        set("verdict.visible", "You're visible.",
            "You come up in the top three in most places. Staying there is the job now, and the things below "
            "keep you there.");
    } else {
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
        out.sentence_kinds.emplace_back(where.kind);
    }
}

void set_your_grid_caption(ReportProse& out, const MapFacts& f) {
    auto set = [&](std::string_view kind, std::string text) {
        out.your_grid_caption = std::move(text);
        out.sentence_kinds.emplace_back(kind);
    };
    const std::string top3 =
        "in the top three from " + count_text(f.top3) + " of " + count_text(f.points) + " spots";
    if (f.points == 0) return set("caption.no_points", "not measured in this scan");
    if (f.found == 0) return set("caption.not_found", "not found in any spot");
    // First place at most points says more than any top-three count.
    if (f.first_everywhere()) return set("caption.first_everywhere", "1st at every spot");
    if (f.by_point && f.most(f.at(1)))
        return set("caption.first_most",
                   "1st at " + count_text(f.at(1)) + " of " + count_text(f.points) + " spots");
    if (std::uint64_t{f.top3} * 2 >= f.points) return set("caption.top3_count", top3);
    if (f.by_point) {
        if (f.mode_rank && f.most(f.mode_count))
            return set("caption.most_at", rank_ordinal(*f.mode_rank) + " in most spots");
        if (group_count(f) <= 3) return set("caption.split", groups_phrase(rank_groups(f)));
        if (f.top3 > 0) return set("caption.top3_count", top3);
        return set("caption.spread", groups_phrase(band_groups(f)));
    }
    if (f.top3 > 0) return set("caption.top3_count", top3);
    if (f.avg_rank) {
        const std::string avg = rank_ordinal(*f.avg_rank);
        return set("caption.average", f.absent() == 0
                                          ? avg + " on average at all " + count_text(f.points) + " spots"
                                          : avg + " on average at " + count_text(f.found) + " of " +
                                                count_text(f.points) + " spots, missing from the other " +
                                                count_text(f.absent()));
    }
    set("caption.found_count", "found at " + count_text(f.found) + " of " + count_text(f.points) + " spots");
}

void set_ai_copy(ReportProse& out, const ReportExtras& extras) {
    if (!extras.ai) return;
    const AiOverrides& ai = *extras.ai;
    if (ai.headline && !util::is_blank_unicode(*ai.headline)) out.ai_headline = *ai.headline;
    if (auto paragraphs = split_paragraphs(ai.summary)) out.ai_lede = std::move(*paragraphs);
    if (ai.highlights)
        for (const auto& h : *ai.highlights)
            if (!util::is_blank_unicode(h)) out.ai_highlights.push_back(util::trim_unicode(h));
}

struct CheckedPitch {
    FixPitch pitch;
    std::string kind;
};

std::optional<CheckedPitch> checked_pitch(const std::vector<Finding>& fixes, const ClaimContext& c) {
    auto pitch = first_fix_pitch(fixes);
    if (!pitch) return std::nullopt;
    const auto lead =
        std::find_if(fixes.begin(), fixes.end(), [](const Finding& f) { return fault_title(f); });
    const std::string& id = lead->id;
    const MapFacts& f = c.map;
    // The kind names the check, so its claim is read from that check's own result.
    std::string kind = std::string(kFixCheckKind) + id;
    if (id == "map_top3_share") {
        if (f.top3 == 0) {
            kind = "fix.top3_nowhere";
            pitch->title = "You are not in the top three anywhere in town.";
        } else {
            kind = "fix.top3_only";
            pitch->title = "You are in the top three at only " + count_text(f.top3) + " of " +
                           count_text(f.points) + " spots.";
        }
    } else if (id == "gbp_unclaimed") {
        kind = "fix.unclaimed";
        std::string title = "Your Google listing has no owner";
        if (c.failed("gbp_no_description")) title += ", no description";
        if (c.failed("gbp_no_hours")) title += ", no hours";
        pitch->title = title + ". It is unclaimed.";
    } else if (id == "seo_missing_h1" || id == "seo_no_localbusiness_schema") {
        // The structured data is what tells Google what the business does and where.
        if (c.failed("seo_no_localbusiness_schema")) {
            kind = "fix.what_where";
            pitch->title = "Your website does not tell Google what you do or where.";
        } else {
            kind = "fix.no_h1";
            pitch->title = "Your website has no main heading on the page.";
        }
    }
    return CheckedPitch{std::move(*pitch), std::move(kind)};
}

void set_first_fix(ReportProse& out, const ReportExtras& extras, const std::vector<Finding>& fixes,
                   const ClaimContext& c) {
    const auto plan = ai_fix_plan_items(extras);
    if (!plan.empty() && !plan.front().fix.empty()) {
        // Printed whole: the writing limit is what the front sheet holds. Only
        // copy stored under an older, longer limit is cut.
        out.first_fix_title = truncate_at_word(plan.front().fix, kFixTextMaxChars);
        out.first_fix_detail = truncate_at_word(plan.front().effect, kFixTextMaxChars);
        out.has_first_fix = true;
        out.sentence_kinds.emplace_back("fix.ai_plan");
    } else if (auto pitch = checked_pitch(fixes, c)) {
        out.first_fix_title = std::move(pitch->pitch.title);
        out.first_fix_detail = std::move(pitch->pitch.detail);
        out.has_first_fix = true;
        out.sentence_kinds.emplace_back(pitch->kind);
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
    if (m.grid_size && *m.grid_size != 0) {
        const std::string size = std::to_string(*m.grid_size);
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
    if (!c.leader) return row;
    const std::uint32_t you = c.map.found;
    const std::uint32_t them = c.leader_found();
    bool keep = false;
    std::string_view kind = "h2h.rank_open";
    if (row.you_class.ends_with(" win")) {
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

bool ClaimContext::failed(std::string_view check_id) const {
    if (!findings) return false;
    return std::any_of(findings->begin(), findings->end(),
                       [&](const Finding& f) { return f.id == check_id && f.status == CheckStatus::fail; });
}

std::uint32_t ClaimContext::leader_found() const {
    if (!leader || !std::isfinite(leader->presence_pct)) return 0;
    const auto n = round_to_int64(leader->presence_pct * map.points / 100.0);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, map.points));
}

bool ClaimContext::leader_leads() const {
    return leader && map.rival_by_point && map.rival_outranks > map.you_outrank;
}

bool ClaimContext::gap(std::string_view check_id) const {
    if (!findings) return false;
    return std::any_of(findings->begin(), findings->end(), [&](const Finding& f) {
        return f.id == check_id && (f.status == CheckStatus::fail || f.status == CheckStatus::partial);
    });
}

ClaimContext claim_context(const ReportRenderInput& in) {
    ClaimContext c;
    c.map = map_facts(in.sections.map_visibility);
    c.findings = &in.findings;
    c.assessed_categories = in.score.assessed_categories;
    c.total_categories = in.score.total_categories;
    const auto plan = ai_fix_plan_items(in.extras);
    c.ai_first_fix = !plan.empty() && !plan.front().fix.empty();
    for (const Finding& f : in.findings) {
        if (f.status == CheckStatus::not_assessed) continue;
        if (f.category == ScoreCategory::google_profile)
            c.profile_assessed = true;
        else if (f.category != ScoreCategory::map_visibility)
            c.website_assessed = true;
        if (f.status == CheckStatus::fail || f.status == CheckStatus::partial) ++c.failed_or_warned;
    }
    const auto& table = in.sections.map_visibility.competitor_table;
    if (c.map.points > 0 && !table.empty()) c.leader = &table.front();
    return c;
}

bool sentence_claim_holds(std::string_view kind, const ClaimContext& c) {
    if (kind.starts_with(kFixCheckKind)) return c.gap(kind.substr(kFixCheckKind.size()));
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
        {"score.full", [](const ClaimContext& c) { return c.total_categories > 0 && c.assessed_categories == c.total_categories; }},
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
        {"caption.no_points", [](const ClaimContext& c) { return c.map.points == 0; }},
        {"caption.not_found", [](const ClaimContext& c) { return c.map.points > 0 && c.map.found == 0; }},
        {"caption.first_everywhere", [](const ClaimContext& c) { return c.map.first_everywhere(); }},
        {"caption.first_most", [](const ClaimContext& c) { return c.map.by_point && c.map.most(c.map.at(1)); }},
        {"caption.top3_count", [](const ClaimContext& c) { return c.map.top3 > 0; }},
        {"caption.most_at", [](const ClaimContext& c) { return c.map.mode_rank.has_value() && c.map.most(c.map.at(*c.map.mode_rank)); }},
        {"caption.split", [](const ClaimContext& c) { return c.map.by_point && c.map.at_rank.size() + (c.map.found < c.map.points) >= 2 && c.map.at_rank.size() + (c.map.found < c.map.points) <= 3; }},
        {"caption.spread", [](const ClaimContext& c) { return c.map.by_point && c.map.found > 0; }},
        {"caption.average", [](const ClaimContext& c) { return !c.map.by_point && c.map.found > 0 && c.map.avg_rank.has_value(); }},
        {"caption.found_count", [](const ClaimContext& c) { return c.map.found > 0; }},
        {"fix.ai_plan", [](const ClaimContext& c) { return c.ai_first_fix; }},
        {"fix.top3_nowhere", [](const ClaimContext& c) { return c.map.points > 0 && c.map.top3 == 0 && c.gap("map_top3_share"); }},
        {"fix.top3_only", [](const ClaimContext& c) { return c.map.top3 > 0 && std::uint64_t{c.map.top3} * 100 < 33ull * c.map.points && c.gap("map_top3_share"); }},
        {"fix.unclaimed", [](const ClaimContext& c) { return c.failed("gbp_unclaimed"); }},
        {"fix.what_where", [](const ClaimContext& c) { return c.failed("seo_no_localbusiness_schema"); }},
        {"fix.no_h1", [](const ClaimContext& c) { return c.failed("seo_missing_h1"); }},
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
    };
    for (const auto& [k, claim] : kClaims)
        if (k == kind) return claim(c);
    return false;
}

std::optional<FixPitch> checked_fix_pitch(const std::vector<Finding>& fixes, const ClaimContext& context) {
    auto pitch = checked_pitch(fixes, context);
    if (!pitch) return std::nullopt;
    return std::move(pitch->pitch);
}

std::string rank_ordinal(double rank) {
    const auto n = std::max<std::int64_t>(round_to_int64(rank), 1);
    const auto last_two = n % 100;
    const char* suffix = "th";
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
    while (start <= trimmed.size()) {
        auto end = trimmed.find('\n', start);
        if (end == std::string::npos) end = trimmed.size();
        std::string piece = util::trim_unicode(std::string_view(trimmed).substr(start, end - start));
        if (!piece.empty()) out.push_back(std::move(piece));
        start = end + 1;
    }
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
    if (you && them && std::isfinite(*you) && std::isfinite(*them)) {
        const char* you_word = "tie";
        const char* them_word = "tie";
        if (row.you != row.them && *you != *them) {
            const bool you_better = lower_is_better ? *you < *them : *you > *them;
            you_word = you_better ? "win" : "lose";
            them_word = you_better ? "lose" : "win";
        }
        row.you_class = std::string("num-col you ") + you_word;
        row.them_class = std::string("num-col them ") + them_word;
    } else {
        row.you_class = "num-col you";
        row.them_class = "num-col them";
    }
    return row;
}

ReportProse build_report_prose(const ReportRenderInput& in, const std::vector<Finding>& fixes) {
    return build_report_prose(in, fixes, claim_context(in));
}

ReportProse build_report_prose(const ReportRenderInput& in, const std::vector<Finding>& fixes,
                               const ClaimContext& c) {
    ReportProse out;
    const auto& m = in.sections.map_visibility;
    const auto& profile = in.sections.google_profile;
    const MapFacts& f = c.map;
    const std::uint32_t total = f.points;
    const auto distance = distance_phrase(in.grid_spacing_meters);
    const Place place = place_phrases(in.locality);

    set_headline(out, in, place, c);
    out.lede = lede(total, place, distance, c.website_assessed);
    out.sentence_kinds.emplace_back(total == 0 ? "lede.no_points" : "lede.points");
    out.sentence_kinds.emplace_back(c.website_assessed ? "lede.website" : "lede.no_website");
    set_score_meaning(out, in.score, c);
    set_verdict(out, f);
    set_ai_copy(out, in.extras);
    set_first_fix(out, in.extras, fixes, c);
    set_close_intro(out, in, c);

    const CompetitorRow* leader = c.leader;
    if (leader) {
        out.competitor_quote = "In the spots we checked, " + leader->name + " shows up in " +
                               no_decimals(leader->presence_pct) + "% of them";
        if (leader->rating && leader->review_count)
            out.competitor_quote += ", with " + rating_text(*leader->rating) + " stars from " +
                                    count_text(*leader->review_count) + " reviews";
        out.competitor_quote += ".";
        out.competitor_quote_name = leader->name;
        out.leader_name = leader->name;
        out.leader_grid_caption = leader->top3_count
                                      ? "in the top three from " + count_text(*leader->top3_count) + " of " +
                                            count_text(total) + " spots"
                                      : "listed in " + no_decimals(leader->presence_pct) + "% of spots";
        out.has_competitor_quote = true;
        out.has_head_to_head = true;
        // A rival the business is ahead of is not "the leader".
        const bool ahead = c.leader_leads();
        out.head_to_head_caption = ahead ? "You vs the current leader" : "You vs your top competitor";
        out.sentence_kinds.emplace_back(ahead ? "h2h.leader" : "h2h.top_rival");
    }

    set_your_grid_caption(out, f);

    // Sheet 2 without a grid image: the figures may still be whole.
    if (total == 0) {
        out.map_missing_note = "Map visibility was not assessed in this scan, so there is no map to show.";
        out.sentence_kinds.emplace_back("sheet2.not_assessed");
    } else {
        out.map_missing_note =
            "The map image could not be included in this report, but the figures come from all " +
            count_text(total) + " spots of the scan: " +
            (f.found > 0 ? "you came up at " + count_text(f.found) + " of them, " + count_text(f.top3) +
                               " in the top three."
                         : std::string("you did not come up at any of them."));
        out.sentence_kinds.emplace_back("sheet2.figures");
    }

    const auto share = [total](std::optional<double> count) -> std::optional<double> {
        if (total == 0 || !count) return std::nullopt;
        return *count * 100.0 / total;
    };
    const auto opt = [](auto v) -> std::optional<double> {
        if (!v) return std::nullopt;
        return static_cast<double>(*v);
    };
    const auto pct_text = [](double v) { return no_decimals(v) + "%"; };
    const auto count_of = [](double v) { return count_text(round_to_int64(v)); };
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

    if (total > 0)
        out.map_howto = "Each dot is a spot" +
                        (distance ? " about " + with_article(*distance) + " apart" : "") +
                        " where we searched " + in.keyword +
                        " on Google Maps; the number is your place in the list from there.";
    const std::string date = format_report_date(in.report_date);
    out.sheet_fine_print = total > 0
                               ? "Checked " + date + ". " + count_text(total) + " searches across " +
                                     grid_description(m) + ". Rankings move day to day; this is a snapshot."
                               : "Checked " + date + ". Rankings move day to day; this is a snapshot.";
    out.cta_text = in.contact_name && !util::is_blank_unicode(*in.contact_name)
                       ? "Want a walkthrough of the numbers on this page? Get in touch."
                       : "The full report has every category, every check, and the complete fix list.";
    return out;
}

}  // namespace korvessa::reports
