/*
 * Turns each pattern text of the header into one compiled Regex, kept in a function-local static
 * and handed out by reference. Compilation happens at the first call, and concurrent first calls
 * wait for it to finish. A text that PCRE2 rejects, or that has more groups than Match can hold,
 * aborts the process at that first call and not at start-up, so a changed pattern has to be used
 * once before it is known to compile.
 */
#include "scanner/parser/patterns.hpp"

namespace korvessa::scanner::parser::patterns {

const Regex& aria_label_first_line_re() {
    static const Regex re(kAriaLabelFirstLine);
    return re;
}

const Regex& aria_name_rating_re() {
    static const Regex re(kAriaNameRating);
    return re;
}

const Regex& headline_name_re() {
    static const Regex re(kHeadlineName);
    return re;
}

const Regex& zkp5je_rating_re() {
    static const Regex re(kZkp5jeRating);
    return re;
}

// The text has an unbounded lazy gap, so the Regex constructor inserts the attempt callout after
// its leading literal, and a long scan can stop when the budget runs out.
const Regex& rating_reviews_re() {
    static const Regex re(kRatingReviews);
    return re;
}

const Regex& result_link_re() {
    static const Regex re(kResultLink);
    return re;
}

const Regex& at_coords_re() {
    static const Regex re(kAtCoords);
    return re;
}

// The gap is capped at 800 characters and gets no callout; the budget is checked only before each
// match call.
const Regex& details_block_re() {
    static const Regex re(kDetailsBlock);
    return re;
}

const Regex& tag_re() {
    static const Regex re(kTag);
    return re;
}

const Regex& price_prefix_re() {
    static const Regex re(kPricePrefix);
    return re;
}

const Regex& street_suffix_re() {
    static const Regex re(kStreetSuffix);
    return re;
}

const Regex& city_state_zip_re() {
    static const Regex re(kCityStateZip);
    return re;
}

const Regex& trailing_rating_re() {
    static const Regex re(kTrailingRating);
    return re;
}

const Regex& card_start_re() {
    static const Regex re(kCardStart);
    return re;
}

const Regex& sponsored_aria_re() {
    static const Regex re(kSponsoredAria);
    return re;
}

const Regex& sponsored_article_re() {
    static const Regex re(kSponsoredArticle);
    return re;
}

const Regex& sponsored_reverse_re() {
    static const Regex re(kSponsoredReverse);
    return re;
}

const Regex& fallback_name_aria_rating_re() {
    static const Regex re(kFallbackNameAriaRating);
    return re;
}

const Regex& fallback_name_zkp5je_re() {
    static const Regex re(kFallbackNameZkp5je);
    return re;
}

const Regex& fallback_name_rating_re() {
    static const Regex re(kFallbackNameRating);
    return re;
}

const Regex& data_item_label_re() {
    static const Regex re(kDataItemLabel);
    return re;
}

const Regex& label_digit_line_re() {
    static const Regex re(kLabelDigitLine);
    return re;
}

const Regex& result_section_label_re() {
    static const Regex re(kResultSectionLabel);
    return re;
}

const Regex& article_aria_label_re() {
    static const Regex re(kArticleAriaLabel);
    return re;
}

// This and the next six patterns capture nothing, so their only answer is whether they match.
const Regex& role_article_re() {
    static const Regex re(kRoleArticle);
    return re;
}

const Regex& data_result_index_re() {
    static const Regex re(kDataResultIndex);
    return re;
}

const Regex& font_headline_re() {
    static const Regex re(kFontHeadline);
    return re;
}

const Regex& hfpxzc_re() {
    static const Regex re(kHfpxzc);
    return re;
}

const Regex& rating_words_re() {
    static const Regex re(kRatingWords);
    return re;
}

const Regex& review_count_word_re() {
    static const Regex re(kReviewCountWord);
    return re;
}

const Regex& aria_label_re() {
    static const Regex re(kAriaLabel);
    return re;
}

}  // namespace korvessa::scanner::parser::patterns
