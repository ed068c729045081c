/*
 * Reads a Maps result page into ranked businesses. The page is cut at each card start, every slice
 * is parsed, repeated names are dropped, and the whole-page fallback runs when that leaves
 * nothing. The surviving texts are then cleaned, sponsored name keys are gathered if asked for,
 * and the list is walked once to assign positions. Names are matched by their normalized key
 * throughout. A CPU budget covers all of the pattern searches, and because a search that runs out
 * looks like one without a match, the budget is checked after the last search and before ranking.
 */
#include "scanner/parser/page.hpp"

#include "util/text.hpp"

#include <charconv>
#include <cmath>
#include <iostream>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "scanner/parser/card.hpp"
#include "scanner/parser/fallback.hpp"
#include "scanner/parser/names.hpp"
#include "scanner/parser/patterns.hpp"
#include "scanner/parser/text.hpp"

namespace korvessa::scanner::parser {
namespace {

constexpr std::size_t kMaxTopResults = 20;
constexpr std::int32_t kMaxRank = 20;
// Counting goes on past kMaxRank so that a business at position 27 is still reported as found,
// though without a rank.
constexpr std::int32_t kMaxCountedPosition = 40;
constexpr std::size_t kLoggedCandidates = 5;

using Results = std::vector<models::TopResult>;
using KeySet = std::unordered_set<std::string>;

// Holds the stream without owning it, so the stream must outlive the parse. With a null stream
// line() does nothing, but its callers still build the text unless they test the Log first.
class Log {
   public:
    explicit Log(std::ostream* out) : out_(out) {}
    // One write per line keeps lines of concurrent parses apart.
    void line(std::string text) const {
        if (out_ == nullptr) return;
        text.push_back('\n');
        out_->write(text.data(), static_cast<std::streamsize>(text.size()));
        out_->flush();
    }
    explicit operator bool() const { return out_ != nullptr; }

   private:
    std::ostream* out_;
};

// A float the way the diagnostics have always shown it: "4.0", "4.5",
// "1e16", "1.5e-7".
std::string debug_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    const double a = std::fabs(v);
    // Zero needs its own test because it lies below the 1e-4 bound and would otherwise be printed
    // in scientific form.
    if (a == 0 || (a >= 1e-4 && a < 1e16)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        std::string s(buf, r.ptr);
        // The shortest fixed form of 4 is "4", so ".0" is added to keep whole values recognisable
        // as floats.
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    const std::size_t e = s.find('e');
    if (e == std::string::npos) return s;
    // to_chars writes a sign and at least two exponent digits. So "1e+16" becomes "1e16" and
    // "1.5e-07" becomes "1.5e-7", with the last digit kept even if it is zero.
    std::string exponent = s.substr(e + 1);
    const bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    return s.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
}

template <class T>
std::string debug_optional(const std::optional<T>& v) {
    if (!v) return "None";
    if constexpr (std::is_floating_point_v<T>) {
        return "Some(" + debug_number(*v) + ")";
    } else {
        return "Some(" + std::to_string(*v) + ")";
    }
}

// Start offsets of the cards: each card runs to the next card's start.
std::optional<std::string> cleaned(const std::optional<std::string>& text, std::size_t limit) {
    // An absent field stays absent instead of turning into an empty text.
    if (!text) return std::nullopt;
    return util::clean_outside_text(*text, limit);
}

// Control and direction characters out, lengths bounded (util/text.hpp).
void clean_listing_texts(models::TopResult& r) {
    r.name = util::clean_outside_text(r.name, util::kOutsideNameMaxChars);
    r.address = cleaned(r.address, util::kOutsideAddressMaxChars);
    r.category = cleaned(r.category, util::kOutsideNameMaxChars);
    r.domain = cleaned(r.domain, util::kOutsideLinkMaxChars);
    r.place_url = cleaned(r.place_url, util::kOutsideLinkMaxChars);
    r.place_id = cleaned(r.place_id, util::kOutsideLinkMaxChars);
}

std::vector<std::size_t> card_starts(std::string_view page) {
    std::vector<std::size_t> starts;
    patterns::card_start_re().for_each(page, [&](const Match& m) {
        starts.push_back(m.start());
        return true;
    });
    return starts;
}

Results parse_cards(std::string_view page, const std::vector<std::size_t>& starts) {
    Results cards;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // With starts 100 and 900 in a page of 5000 bytes, the slices are 100 to 900 and 900 to
        // 5000. Text before the first start belongs to no card.
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : page.size();
        // A slice that does not read as a card is left out altogether, so it takes up no position
        // later.
        if (auto card = detail::parse_valid_card(page.substr(starts[i], end - starts[i]))) {
            cards.push_back(std::move(*card));
        }
    }
    return cards;
}

// Keeps the first listing of each name key and the page order, on which the positions depend.
void remove_duplicate_names(Results& list) {
    KeySet seen;
    Results kept;
    kept.reserve(list.size());
    for (auto& r : list) {
        if (seen.insert(normalize_business_name(r.name)).second) kept.push_back(std::move(r));
    }
    list = std::move(kept);
}

// Keys of the listings marked as sponsored. The reverse pattern is only a
// last resort when the two direct forms found nothing.
KeySet sponsored_keys(std::string_view page, const Log& log) {
    KeySet keys;
    // Adds the keys of one pattern's matches. The set absorbs a listing that both direct forms
    // find, although it is then logged twice.
    auto collect = [&](const Regex& re, bool strip, const char* label) {
        re.for_each(page, [&](const Match& m) {
            const std::string name =
                strip ? detail::strip_valid_rating_suffix(m.group(1)) : std::string(text::trim(m.group(1)));
            if (!is_business_name_candidate(name)) return true;
            keys.insert(normalize_business_name(name));
            log.line(std::string("  Detected sponsored listing") + label + ": " + name);
            return true;
        });
    };
    collect(patterns::sponsored_aria_re(), false, "");
    // This form captures a whole aria-label, which can carry a rating after the name. The rating
    // has to go before the key is built, or the key would not equal that of the listing.
    collect(patterns::sponsored_article_re(), true, " (article)");
    if (keys.empty()) collect(patterns::sponsored_reverse_re(), false, " (reverse)");
    if (!keys.empty()) log.line("Ignoring " + std::to_string(keys.size()) + " sponsored listings");
    return keys;
}

void log_candidates(const Results& list, std::string_view business_name, const std::string& target_key,
                    const Log& log) {
    // Leaves before any of the texts below are built when nothing is to be written.
    if (!log) return;
    log.line("Found " + std::to_string(list.size()) + " potential business names");
    for (std::size_t i = 0; i < list.size() && i < kLoggedCandidates; ++i) {
        const auto& r = list[i];
        log.line("  " + std::to_string(i + 1) + ": " + r.name + " (rating: " + debug_optional(r.rating) +
                 ", reviews: " + debug_optional(r.review_count) + ")");
    }
    log.line("Target business '" + std::string(business_name) + "' normalized to '" + target_key + "'");
}

ParsedResults rank(const Results& list, std::string_view business_name, const std::string& target_key,
                   const KeySet& sponsored, const Log& log) {
    ParsedResults out;
    std::int32_t position = 0;
    for (const auto& entry : list) {
        const std::string key = normalize_business_name(entry.name);
        // A sponsored entry is skipped before the counter moves. If the first of three entries is
        // sponsored, the third gets position 2.
        if (!sponsored.empty() && sponsored.contains(key)) {
            log.line("  Skipping sponsored: " + entry.name);
            continue;
        }
        ++position;
        // A full list does not end the loop, as the target may still follow at positions 21 to 40.
        if (out.top_results.size() < kMaxTopResults) out.top_results.push_back(entry);
        // The first match decides; the loop then continues only to fill top_results.
        if (!out.found && key == target_key) {
            out.found = true;
            const std::string line =
                "Found target '" + std::string(business_name) + "' at position " + std::to_string(position);
            if (position <= kMaxRank) {
                out.rank = position;
                log.line(line);
            } else {
                log.line(line + " (capped to N/F)");
            }
        }
        // Tested after the entry was compared, so position 40 itself still counts.
        if (position >= kMaxCountedPosition) break;
    }
    return out;
}

}  // namespace

ParsedResults parse_results_page(std::string_view page_html, std::string_view business_name,
                                 bool ignore_sponsored) {
    return parse_results_page(page_html, business_name, ignore_sponsored, &std::cerr);
}

ParsedResults parse_results_page(std::string_view page_html, std::string_view business_name,
                                 bool ignore_sponsored, std::ostream* out) {
    const Log log(out);
    // Must be alive before the first search, since it arms the budget of this thread and its
    // destructor clears it. Under a budget that is already active it changes nothing.
    const MatchBudget budget(kParseBudget);
    // The matcher is told to skip its own UTF-8 check, so the page passes through Utf8Text first.
    // The views below point into page_text, which must outlive them.
    const text::Utf8Text page_text(page_html);
    const std::string_view page = page_text.view();
    const std::string target_key = normalize_business_name(business_name);

    const std::vector<std::size_t> starts = card_starts(page);
    Results list = parse_cards(page, starts);
    const std::size_t parsed = list.size();
    remove_duplicate_names(list);
    log.line("[Parse] Card segmentation: " + std::to_string(starts.size()) + " cards found, " +
             std::to_string(parsed) + " parsed (" + std::to_string(list.size()) + " after dedup)");
    // Also taken when cards were found but none of them could be read.
    if (list.empty()) list = detail::extract_valid_results_fallback(page);
    // The page's texts reach the database, the front end and agents.
    for (auto& r : list) clean_listing_texts(r);

    const KeySet sponsored = ignore_sponsored ? sponsored_keys(page, log) : KeySet{};
    if (MatchBudget::exhausted()) {
        // Anything read so far may miss the business: never a "not found".
        log.line("[Parse] Page too costly to search in full; no result recorded");
        // A fresh object, so no partial rank or list travels with the error.
        ParsedResults failed;
        failed.error = std::string(kTooCostlyText);
        return failed;
    }
    log_candidates(list, business_name, target_key, log);
    return rank(list, business_name, target_key, sponsored, log);
}

}  // namespace korvessa::scanner::parser
