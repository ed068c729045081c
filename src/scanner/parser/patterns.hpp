/*
 * Holds the pattern texts and declares the accessor that returns the compiled form of each.
 * Callers read captures by number, so adding or reordering a group changes what they receive.
 * Regex compiles the texts with Unicode classes: \d, \s, \w and \b go beyond ASCII, while [0-9]
 * does not. Matching is case-sensitive unless a text says (?i), a dot stops at a line feed, and $
 * means the very end of the subject. Gaps written [\s\S]*? therefore cross lines, and those
 * written .*? do not.
 */
#pragma once
// The fixed patterns of the Maps result page, each compiled once per process
// on first use and then shared read-only by every thread. The texts are kept
// exactly as the matcher receives them; the size checks catch a slip.
#include <string_view>

#include "scanner/parser/regex.hpp"

namespace korvessa::scanner::parser::patterns {

// Card parsing.
inline constexpr std::string_view kAriaLabelFirstLine =
    R"re(aria-label="([^"]+?)(?:\n|\s*·\s*)([0-9]+[.,]?[0-9]*)\s*(?:[^\s\d"\(]*|\s*\()([0-9.,]*)\)?\s*(?:[^\s\d"]*)")re";
// Sizes are in bytes, so the middle dot counts as two. In "Blue Cafe · 4.5 (120)" the groups are
// "Blue Cafe", "4.5" and "120".
static_assert(kAriaLabelFirstLine.size() == 108);
// Needs a real line feed after the name and allows a word between the numbers: "4.5 stars 120
// reviews" gives "4.5" and "120". The count group may be empty.
inline constexpr std::string_view kAriaNameRating =
    R"re(aria-label="([^"\n]+)\n([0-9]+[.,]?[0-9]*)\s*[^\s\d"]*\s*([0-9.,]*)\s*[^\s\d"]*")re";
static_assert(kAriaNameRating.size() == 80);
inline constexpr std::string_view kHeadlineName =
    R"re(class="[^"]*(?:fontHeadlineSmall|hfpxzc)[^"]*"[^>]*>([^<]+)</[^>]+>)re";
static_assert(kHeadlineName.size() == 67);
inline constexpr std::string_view kZkp5jeRating =
    R"re(class="[^"]*ZkP5Je[^"]*"[^>]*aria-label="([0-9]+[.,]?[0-9]*)\s*[^\s\d"]*\s*([0-9.,]*)\s*[^\s\d"]*")re";
static_assert(kZkp5jeRating.size() == 98);
inline constexpr std::string_view kRatingReviews =
    R"re(class="MW4etd"[^>]*>([0-9]+[.,]?[0-9]*)<[\s\S]*?class="UY7F9"[^>]*>\(([0-9.,]+)\))re";
static_assert(kRatingReviews.size() == 81);
// The two branches cover both attribute orders, so the link is in group 1 or in group 2 and the
// caller has to look at both.
inline constexpr std::string_view kResultLink =
    R"re((?:class="[^"]*hfpxzc[^"]*"[^>]*?href="([^"]+)"|href="([^"]+)"[^>]*?class="[^"]*hfpxzc[^"]*"))re";
static_assert(kResultLink.size() == 93);
// Takes runs of digits and dots, so "1.2.3" fits as well; a capture still has to be converted and
// checked as a number.
inline constexpr std::string_view kAtCoords = R"re(@(-?[0-9.]+),(-?[0-9.]+))re";
static_assert(kAtCoords.size() == 24);
// Ends at the first closing link, button or end of the subject. If none follows within 800
// characters, there is no match at that place.
inline constexpr std::string_view kDetailsBlock =
    R"re(class="[^"]*W4Efsd[^"]*"[^>]*>([\s\S]{0,800}?)(?:</a>|<button|$))re";
static_assert(kDetailsBlock.size() == 64);
inline constexpr std::string_view kTag = R"re(<[^>]+>)re";
static_assert(kTag.size() == 7);
inline constexpr std::string_view kPricePrefix = R"re(^\s*\${1,4}\s*)re";
static_assert(kPricePrefix.size() == 14);
// The word boundaries let "St" match in "12 Main St" but not in "Stone".
inline constexpr std::string_view kStreetSuffix =
    R"re((?i)\b(?:st|street|ave|avenue|rd|road|blvd|boulevard|dr|drive|ln|lane|ct|court|way|pl|place|pkwy|parkway|cir|circle|sq|square|hwy|highway|trl|trail|ter|terrace|ste|suite|unit|fl|floor)\b)re";
static_assert(kStreetSuffix.size() == 186);
inline constexpr std::string_view kCityStateZip =
    R"re(\b[A-Za-z][A-Za-z .'-]+,\s*[A-Z]{2}\s+\d{5}(?:-\d{4})?\b)re";
static_assert(kCityStateZip.size() == 56);
// Only the last number can match, because no digit may follow it: "Cafe 4.5 stars 120 reviews"
// loses just " 120 reviews".
inline constexpr std::string_view kTrailingRating = R"re(\s+[0-9]+[.,]?[0-9]*\s*[^\d]*$)re";
static_assert(kTrailingRating.size() == 30);

// Page parsing.
inline constexpr std::string_view kCardStart =
    R"re(<\w[^>]*(?:role="article"|class="[^"]*(?:Nv2PK|section-result)))re";
static_assert(kCardStart.size() == 63);
// The name group is greedy and takes trailing spaces with it, so the caller trims it. Badge and
// headline must share a line.
inline constexpr std::string_view kSponsoredAria =
    R"re(aria-label="Sponsored"[^>]*>.*?fontHeadlineSmall[^>]*>\s*([^<]{2,80})\s*</)re";
static_assert(kSponsoredAria.size() == 74);
inline constexpr std::string_view kSponsoredArticle =
    R"re(<div[^>]*role="article"[^>]*aria-label="([^"]+)"[^>]*>.*?<span[^>]*>Sponsored</span>)re";
static_assert(kSponsoredArticle.size() == 84);
inline constexpr std::string_view kSponsoredReverse =
    R"re(<span[^>]*>Sponsored</span>.*?<div[^>]*class="[^"]*fontHeadlineSmall[^"]*"[^>]*>\s*([^<]{2,80})\s*</)re";
static_assert(kSponsoredReverse.size() == 100);

// Whole-page fallback.
inline constexpr std::string_view kFallbackNameAriaRating =
    R"re(fontHeadlineSmall[^>]*>\s*([^<]{2,80})\s*</[\s\S]*?aria-label=\"([0-9]+[.,]?[0-9]*)\s*[^\s\d\"]*\s*([0-9.,]*)\s*[^\s\d\"]*\")re";
static_assert(kFallbackNameAriaRating.size() == 124);
// Unlike the pattern above, this needs white space right after the headline class, and its lazy
// name group leaves trailing spaces out.
inline constexpr std::string_view kFallbackNameZkp5je =
    R"re(fontHeadlineSmall\s+[^>]*>\s*([^<]{2,80}?)\s*</[\s\S]*?class=\"[^\"]*ZkP5Je[^\"]*\"[^>]*aria-label=\"([0-9]+[.,]?[0-9]*)\s*[^\s\d\"]*\s*([0-9.,]*)\s*[^\s\d\"]*\")re";
static_assert(kFallbackNameZkp5je.size() == 161);
inline constexpr std::string_view kFallbackNameRating =
    R"re(fontHeadlineSmall[^>]*>\s*([^<]{2,80}?)\s*</[\s\S]*?<span[^>]*class=\"MW4etd\"[^>]*>([0-9]+[.,]?[0-9]*)</span>[\s\S]*?<span[^>]*class=\"UY7F9\"[^>]*>\(([0-9.,]+)\)</span>)re";
static_assert(kFallbackNameRating.size() == 170);
inline constexpr std::string_view kDataItemLabel = R"re(data-item-id="[^"]*"[^>]*>.*?aria-label="([^"]+)")re";
static_assert(kDataItemLabel.size() == 49);
// Accepts a real line feed or the two characters backslash and n between the name and the digit.
inline constexpr std::string_view kLabelDigitLine = R"re(aria-label="([A-Z][^"\n]+)(?:\n|\\n)[0-9]")re";
static_assert(kLabelDigitLine.size() == 42);
inline constexpr std::string_view kResultSectionLabel =
    R"re(jsaction="[^"]*pane\.resultSection[^"]*"[^>]*aria-label="([^"]+)")re";
static_assert(kResultSectionLabel.size() == 65);
// The label must come before the role or index attribute within the same tag.
inline constexpr std::string_view kArticleAriaLabel =
    R"re(aria-label="([^"]{5,60})"[^>]*(?:role="article"|data-result-index))re";
static_assert(kArticleAriaLabel.size() == 66);

// Page signatures: tested for a match anywhere, in this order.
inline constexpr std::string_view kRoleArticle = R"re(role="article")re";
static_assert(kRoleArticle.size() == 14);
inline constexpr std::string_view kDataResultIndex = R"re(data-result-index)re";
static_assert(kDataResultIndex.size() == 17);
inline constexpr std::string_view kFontHeadline = R"re(fontHeadlineSmall)re";
static_assert(kFontHeadline.size() == 17);
inline constexpr std::string_view kHfpxzc = R"re(hfpxzc)re";
static_assert(kHfpxzc.size() == 6);
// Lower-case words only: "4.5 stars" matches and "4.5 Stars" does not.
inline constexpr std::string_view kRatingWords =
    R"re([0-9]+[.,]?[0-9]*\s*(?:stars?|reviews?|étoile|étoiles|etoile|etoiles|stern|sternen|bewertung|bewertungen|avis))re";
static_assert(kRatingWords.size() == 112);
inline constexpr std::string_view kReviewCountWord = R"re(\([0-9.,]+\s*(?:review|bewertung|avis))re";
static_assert(kReviewCountWord.size() == 38);

// Generic labels: the last fallback strategy.
inline constexpr std::string_view kAriaLabel = R"re(aria-label="([^"]+)")re";
static_assert(kAriaLabel.size() == 20);

// Compiled forms (magic statics: exactly one compile even under contention).
const Regex& aria_label_first_line_re();
const Regex& aria_name_rating_re();
const Regex& headline_name_re();
const Regex& zkp5je_rating_re();
const Regex& rating_reviews_re();
const Regex& result_link_re();
const Regex& at_coords_re();
const Regex& details_block_re();
const Regex& tag_re();
const Regex& price_prefix_re();
const Regex& street_suffix_re();
const Regex& city_state_zip_re();
const Regex& trailing_rating_re();
const Regex& card_start_re();
const Regex& sponsored_aria_re();
const Regex& sponsored_article_re();
const Regex& sponsored_reverse_re();
const Regex& fallback_name_aria_rating_re();
const Regex& fallback_name_zkp5je_re();
const Regex& fallback_name_rating_re();
const Regex& data_item_label_re();
const Regex& label_digit_line_re();
const Regex& result_section_label_re();
const Regex& article_aria_label_re();
const Regex& role_article_re();
const Regex& data_result_index_re();
const Regex& font_headline_re();
const Regex& hfpxzc_re();
const Regex& rating_words_re();
const Regex& review_count_word_re();
const Regex& aria_label_re();

}  // namespace korvessa::scanner::parser::patterns
