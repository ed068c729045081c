/*
 * Reads businesses from a whole page by trying name patterns one after another and keeping the
 * first list that is not empty; lists from different patterns are never merged. A map from
 * normalized name to rating is built beforehand, because most patterns find a bare name and look
 * its rating up there. Gaps are then filled from the same map and repeated names removed. Since
 * the map, the lookups and the duplicate check share normalize_business_name(), changing that key
 * affects them together.
 */
#include "scanner/parser/fallback.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "scanner/parser/card.hpp"
#include "scanner/parser/names.hpp"
#include "scanner/parser/patterns.hpp"
#include "scanner/parser/text.hpp"

namespace korvessa::scanner::parser {
namespace {

struct RatingPair {
    std::optional<double> rating;
    std::optional<std::int32_t> review_count;
};
using RatingMap = std::unordered_map<std::string, RatingPair>;
using Results = std::vector<models::TopResult>;

// Expects the pattern to capture the rating in group 2 and the review count in group 3; group 1 is
// left to the callers, who read the name from it.
RatingPair rating_of(const Match& m) {
    return {text::read_rating(m.group(2)), text::read_review_count(m.group(3))};
}

// Ratings by business key from three headline-plus-rating patterns: the
// first pattern's last match wins, the other two only add new keys.
RatingMap build_rating_map(std::string_view page) {
    RatingMap map;
    patterns::fallback_name_aria_rating_re().for_each(page, [&](const Match& m) {
        // Keys are normalized, so a headline and a label that differ in case, punctuation or
        // entities share one entry.
        map.insert_or_assign(normalize_business_name(text::trim(m.group(1))), rating_of(m));
        return true;
    });
    for (const Regex* re : {&patterns::fallback_name_zkp5je_re(), &patterns::fallback_name_rating_re()}) {
        re->for_each(page, [&](const Match& m) {
            map.try_emplace(normalize_business_name(text::trim(m.group(1))), rating_of(m));
            return true;
        });
    }
    return map;
}

// Strategies 1 and 2: every accepted label with its own rating, duplicates
// included (removed at the end).
Results names_with_own_ratings(std::string_view page, const Regex& re) {
    Results list;
    re.for_each(page, [&](const Match& m) {
        const std::string_view name = text::trim(m.group(1));
        if (!is_business_name_candidate(name)) return true;
        models::TopResult r;
        r.name = std::string(name);
        const RatingPair pair = rating_of(m);
        r.rating = pair.rating;
        r.review_count = pair.review_count;
        list.push_back(std::move(r));
        return true;
    });
    return list;
}

// Strategies 3 to 8: names from group 1 (cleaned by `make_name`, which
// returns nothing to refuse a label), one per key, rated from the map.
Results names_rated_from_map(std::string_view page, const Regex& re, const RatingMap& map,
                             const std::function<std::optional<std::string>(std::string_view)>& make_name) {
    Results list;
    std::unordered_set<std::string> keys;
    re.for_each(page, [&](const Match& m) {
        const std::optional<std::string> name = make_name(m.group(1));
        if (!name || !is_business_name_candidate(*name)) return true;
        std::string key = normalize_business_name(*name);
        // The key is claimed after the name has been accepted, so a refused label does not block a
        // later one. On a repeat the first occurrence stays, which keeps page order.
        if (!keys.insert(key).second) return true;
        models::TopResult r;
        r.name = *name;
        if (const auto it = map.find(key); it != map.end()) {
            r.rating = it->second.rating;
            r.review_count = it->second.review_count;
        }
        list.push_back(std::move(r));
        return true;
    });
    return list;
}

// Never refuses; it returns an optional to fit the same function pointer type as stripped() in the
// strategy table.
std::optional<std::string> trimmed(std::string_view s) { return std::string(text::trim(s)); }
std::optional<std::string> stripped(std::string_view s) { return detail::strip_valid_rating_suffix(s); }

// One match among the six patterns is enough. It guards the generic label strategy, which would
// otherwise collect names from labels on a page that shows no sign of results.
bool has_page_signature(std::string_view page) {
    for (const Regex* re :
         {&patterns::role_article_re(), &patterns::data_result_index_re(), &patterns::font_headline_re(),
          &patterns::hfpxzc_re(), &patterns::rating_words_re(), &patterns::review_count_word_re()}) {
        if (re->is_match(page)) return true;
    }
    return false;
}

// Compared with lower-cased names. The trailing space limits a match to a whole first word: "Show
// traffic" is refused, "Showroom Nine" is not.
constexpr std::array<std::string_view, 11> kActionPrefixes{
    "open ", "close ", "toggle ", "show ", "hide ", "view ", "click ", "press ", "tap ", "drag ", "scroll "};

// The generic label strategy's filter: a capitalised label that is not an
// all-capitals word of more than three letters nor an action ("Open now").
std::optional<std::string> generic_label_name(std::string_view label) {
    if (label.empty()) return std::nullopt;
    std::size_t i = 0;
    // Tests the raw label before any stripping, so one that starts with a digit, a space or a
    // lower-case letter is refused here: "3 Brothers Pizza" does not get through this strategy.
    if (!text::is_uppercase(text::next_char(label, i))) return std::nullopt;
    std::string name = detail::strip_valid_rating_suffix(label);
    if (name.empty() || !is_business_name_candidate(name)) return std::nullopt;
    std::size_t letters = 0;
    std::size_t upper = 0;
    for (i = 0; i < name.size();) {
        const char32_t c = text::next_char(name, i);
        if (!text::is_alphabetic(c)) continue;
        ++letters;
        if (text::is_uppercase(c)) ++upper;
    }
    // Counts letters alone, so digits and spaces do not matter: "BBQ 24" has three capitals and
    // passes, "PIZZA 24" has five and is refused, and "Pizza 24" passes because not every letter
    // is a capital.
    if (letters == 0 || (upper == letters && letters > 3)) return std::nullopt;
    const std::string lower = text::to_lower(name);
    for (std::string_view prefix : kActionPrefixes) {
        if (std::string_view(lower).starts_with(prefix)) return std::nullopt;
    }
    return name;
}

// The first two patterns carry a rating in the match itself, so they go before the ones that
// depend on the map. The generic pattern comes last and has the strictest filter.
Results find_names(std::string_view page, const RatingMap& map) {
    Results list = names_with_own_ratings(page, patterns::aria_label_first_line_re());
    if (!list.empty()) return list;
    list = names_with_own_ratings(page, patterns::aria_name_rating_re());
    if (!list.empty()) return list;
    // The order is the priority: the first entry that yields a name hides those after it.
    const std::array<std::pair<const Regex*, std::optional<std::string> (*)(std::string_view)>, 5> strategies{
        {
            {&patterns::headline_name_re(), &trimmed},
            {&patterns::data_item_label_re(), &stripped},
            {&patterns::label_digit_line_re(), &trimmed},
            {&patterns::result_section_label_re(), &stripped},
            {&patterns::article_aria_label_re(), &stripped},
        }};
    for (const auto& [re, make_name] : strategies) {
        list = names_rated_from_map(page, *re, map, make_name);
        if (!list.empty()) return list;
    }
    if (!has_page_signature(page)) return {};
    return names_rated_from_map(page, patterns::aria_label_re(), map, &generic_label_name);
}

// Fills each field on its own and never overwrites one read with the name: a result with rating
// 4.5 and no count, whose map entry says 4.4 and 120, ends up with 4.5 and 120.
void fill_from_map(Results& list, const RatingMap& map) {
    for (auto& r : list) {
        if (r.rating && r.review_count) continue;
        const auto it = map.find(normalize_business_name(r.name));
        if (it == map.end()) continue;
        if (!r.rating) r.rating = it->second.rating;
        if (!r.review_count) r.review_count = it->second.review_count;
    }
}

// Keeps the first result for each key, along with its rating, and discards later ones. Kept
// elements are moved out of the old list, which is then replaced as a whole.
void remove_duplicates(Results& list) {
    std::unordered_set<std::string> seen;
    Results kept;
    kept.reserve(list.size());
    for (auto& r : list) {
        if (seen.insert(normalize_business_name(r.name)).second) kept.push_back(std::move(r));
    }
    list = std::move(kept);
}

}  // namespace

std::vector<models::TopResult> extract_results_fallback(std::string_view page_html) {
    const MatchBudget budget(kParseBudget);
    const text::Utf8Text valid(page_html);
    return detail::extract_valid_results_fallback(valid.view());
}

namespace detail {

std::vector<models::TopResult> extract_valid_results_fallback(std::string_view page) {
    // Has to come first, since both the name search and the gap filling read from it.
    const RatingMap map = build_rating_map(page);
    Results list = find_names(page, map);
    fill_from_map(list, map);
    remove_duplicates(list);
    return list;
}

}  // namespace detail
}  // namespace korvessa::scanner::parser
