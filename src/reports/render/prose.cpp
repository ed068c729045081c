#include "reports/render/prose.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "reports/render/format.hpp"
#include "reports/render/words.hpp"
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

// What the map figures allow a sentence to say.
struct MapFacts {
    std::uint32_t total = 0;
    std::uint32_t found = 0;
    std::uint32_t top3 = 0;
    std::uint32_t missing = 0;  // points where the business was not found
    bool found_anywhere = false;
    // Found at three quarters of the points or more. The average rank counts
    // found points only, so "Nth in most spots" needs nearly all of them: at a
    // bare majority (20 of 39) most spots show the business at all, but not at Nth.
    bool found_widely = false;
    bool top3_in_most = false;
};

MapFacts map_facts(const MapVisibilitySection& m) {
    MapFacts f;
    f.total = m.total_points;
    f.found = std::min(m.found_points, m.total_points);
    f.top3 = m.top3_count;
    f.missing = f.total - f.found;
    f.found_anywhere = f.found > 0 || m.top3_count > 0 || m.avg_rank.has_value();
    f.found_widely = std::uint64_t{f.found} * 4 >= std::uint64_t{f.total} * 3;
    f.top3_in_most = std::uint64_t{f.top3} * 2 > f.total;
    return f;
}

// Whether any website area was assessed (a fetch the guard refused, or no
// website at all, leaves all five unassessed).
bool website_assessed(const std::vector<Finding>& findings) {
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) {
        return f.category != ScoreCategory::map_visibility && f.category != ScoreCategory::google_profile &&
               f.status != CheckStatus::not_assessed;
    });
}
std::string no_decimals(double v) { return fixed_decimals(v, 0); }

void set_headline(ReportProse& out, const ReportRenderInput& in, const Place& place, const MapFacts& map,
                  bool website) {
    const auto& m = in.sections.map_visibility;
    const auto& primary = in.sections.google_profile.primary_category;
    const std::string category =
        category_in_sentence(primary && !util::is_blank_unicode(*primary) ? util::trim_unicode(*primary)
                                                                          : std::string("business"));
    const double p = m.top3_pct;
    auto set = [&](std::string lead, std::string_view emphasis, std::string_view tail,
                   std::string_view color) {
        out.headline_lead = std::move(lead);
        out.headline_emphasis = std::string(emphasis);
        out.headline_tail = std::string(tail);
        out.headline_emphasis_color = std::string(color);
    };
    const std::string looking = "People looking for " + with_indefinite_article(category) + place.in;
    if (m.total_points == 0)
        set(website ? "We looked at your Google presence and your website "
                    : "We looked at your Google presence ",
            "the way a customer would", ".", "#FBBF24");
    else if (!map.found_anywhere)
        set("People searching for " + in.keyword + place.near + " see a list of other names, ", "never yours",
            ".", "#F87171");
    else if (p < 33)
        set(looking + " see ", "at least three names", " before yours.", "#F87171");
    else if (p < 66)
        set(looking + " usually see you, ", "after a few others", ".", "#FBBF24");
    else
        set("When people search " + in.keyword + place.in + ", your name is ", "one of the first",
            " they see.", "#00D67E");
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

std::string score_meaning(const ReportScore& s) {
    if (s.assessed_categories == 0) return {};
    if (s.assessed_categories < s.total_categories)
        return "You scored " + std::to_string(s.overall) + " out of 100 on the " +
               std::to_string(s.assessed_categories) + " of " + std::to_string(s.total_categories) +
               " areas we could measure. The rest were not reviewed in this scan, so this is a partial "
               "picture, and "
               "the gaps below are where the calls are going.";
    const std::uint32_t o = s.overall;
    const char* judgement = o >= 90   ? "It is in good shape. What is left is small."
                            : o >= 70 ? "The foundations are strong, with a few clear gaps holding it back."
                            : o >= 40 ? "It works, but it is quietly losing you customers."
                                      : "It is working against you, and that costs you calls.";
    return "You scored " + std::to_string(o) + " out of 100 across your Google presence and website. " +
           judgement;
}

// ", and not at all at 19 of them" (empty when found everywhere).
std::string absent_clause(const MapFacts& map) {
    return map.missing > 0 ? ", and not at all at " + count_text(map.missing) + " of them" : "";
}

void set_verdict(ReportProse& out, const MapVisibilitySection& m, const MapFacts& map) {
    if (m.avg_rank) {
        const double r = *m.avg_rank;
        if (r <= 3 && map.top3_in_most) {
            out.verdict_lead = "You're visible.";
            out.verdict_text =
                "You come up in the top three in most places. Staying there is the job now, and the things "
                "below keep "
                "you there.";
        } else if (r <= 3) {
            // The average counts found points only: top three where found, but not in most places.
            out.verdict_lead = "You're visible in places.";
            out.verdict_text =
                "You come up in the top three at " + count_text(map.top3) + " of " + count_text(map.total) +
                " spots" + absent_clause(map) +
                ". Reaching the top three in the rest is the job now, and the things below are "
                "what move you.";
        } else if (r <= 7) {
            out.verdict_lead = "Just outside the top three.";
            const std::string where = map.found_widely
                                          ? rank_ordinal(r) + " in most spots"
                                          : rank_ordinal(r) + " on average at the " + count_text(map.found) +
                                                " of " + count_text(map.total) +
                                                " spots where you show up, and not at all at the "
                                                "other " +
                                                count_text(map.missing);
            out.verdict_text =
                "You come up " + where +
                ". Google shows three names at the top of the map, and those are the ones "
                "people call. Moving into the top three is the whole job, and the things below are what "
                "move you.";
        } else {
            out.verdict_lead = "There is ground to make up.";
            out.verdict_text =
                "You come up " + rank_ordinal(r) +
                " or not at all in most spots. The good news: the things below are the levers, and they "
                "are all fixable.";
        }
        return;
    }
    out.verdict_lead = "Here is the picture.";
    out.verdict_text = m.total_points > 0 ? "You did not come up in the spots we checked, so there is no "
                                            "average position to report. The things "
                                            "below are the levers, and they are all fixable."
                                          : "Not enough map data was collected in this scan to measure where "
                                            "you show up. The things below are the "
                                            "levers, and they are all fixable.";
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

void set_first_fix(ReportProse& out, const ReportExtras& extras, const std::vector<Finding>& failed) {
    const auto plan = ai_fix_plan_items(extras);
    if (!plan.empty() && !plan.front().fix.empty()) {
        // Printed whole: the writing limit is what the front sheet holds. Only
        // copy stored under an older, longer limit is cut.
        out.first_fix_title = truncate_at_word(plan.front().fix, kFixTextMaxChars);
        out.first_fix_detail = truncate_at_word(plan.front().effect, kFixTextMaxChars);
        out.has_first_fix = true;
    } else if (auto pitch = first_fix_pitch(failed)) {
        out.first_fix_title = std::move(pitch->title);
        out.first_fix_detail = std::move(pitch->detail);
        out.has_first_fix = true;
    }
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

}  // namespace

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

ReportProse build_report_prose(const ReportRenderInput& in, const std::vector<Finding>& failed) {
    ReportProse out;
    const auto& m = in.sections.map_visibility;
    const auto& profile = in.sections.google_profile;
    const std::uint32_t total = m.total_points;
    const auto distance = distance_phrase(in.grid_spacing_meters);
    const Place place = place_phrases(in.locality);

    const MapFacts map = map_facts(m);
    const bool website = website_assessed(in.findings);

    set_headline(out, in, place, map, website);
    out.lede = lede(total, place, distance, website);
    out.score_meaning = score_meaning(in.score);
    set_verdict(out, m, map);
    set_ai_copy(out, in.extras);
    set_first_fix(out, in.extras, failed);

    const CompetitorRow* leader =
        total > 0 && !m.competitor_table.empty() ? &m.competitor_table.front() : nullptr;
    if (leader) {
        out.competitor_quote = "In the spots we checked, " + leader->name + " shows up in " +
                               no_decimals(leader->presence_pct) + "% of them";
        if (leader->rating && leader->review_count)
            out.competitor_quote += ", with " + one_decimal(*leader->rating) + " stars from " +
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
    }

    if (total == 0)
        out.your_grid_caption = "not measured in this scan";
    else if (m.top3_pct >= 50)
        out.your_grid_caption =
            "in the top three from " + count_text(m.top3_count) + " of " + count_text(total) + " spots";
    else if (m.avg_rank && map.found_widely)
        out.your_grid_caption = rank_ordinal(*m.avg_rank) + " in most spots";
    else if (m.avg_rank)
        // The average counts found points only; say where that is.
        out.your_grid_caption = rank_ordinal(*m.avg_rank) + " on average at " + count_text(map.found) +
                                " of " + count_text(total) + " spots, missing from the other " +
                                count_text(map.missing);
    else if (map.found > 0)
        out.your_grid_caption = "found at " + count_text(map.found) + " of " + count_text(total) + " spots";
    else
        out.your_grid_caption = "not found in any spot";

    // Sheet 2 without a grid image: the figures may still be whole.
    if (total == 0)
        out.map_missing_note = "Map visibility was not assessed in this scan, so there is no map to show.";
    else
        out.map_missing_note =
            "The map image could not be included in this report, but the figures come from all " +
            count_text(total) + " spots of the scan: " +
            (map.found > 0 ? "you came up at " + count_text(map.found) + " of them, " + count_text(map.top3) +
                                 " in the top three."
                           : std::string("you did not come up at any of them."));

    const auto share = [total](std::optional<double> count) -> std::optional<double> {
        if (total == 0 || !count) return std::nullopt;
        return *count * 100.0 / total;
    };
    const auto opt = [](auto v) -> std::optional<double> {
        if (!v) return std::nullopt;
        return static_cast<double>(*v);
    };
    const auto rank_text = [](double v) { return "#" + one_decimal(v); };
    const auto pct_text = [](double v) { return no_decimals(v) + "%"; };
    const auto count_of = [](double v) { return count_text(round_to_int64(v)); };
    out.head_to_head = {
        compare_head_to_head("Where you show up", m.avg_rank, leader ? leader->avg_rank : std::nullopt, true,
                             rank_text, "n/a"),
        compare_head_to_head("How often you're in the top 3", share(static_cast<double>(m.top3_count)),
                             leader ? share(opt(leader->top3_count)) : std::nullopt, false, pct_text, "n/a"),
        compare_head_to_head("Your rating", profile.rating, leader ? leader->rating : std::nullopt, false,
                             one_decimal, "n/a"),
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
