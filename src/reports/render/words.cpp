#include "reports/render/words.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "util/text.hpp"

// The common words, one a line, are made from the system word list at build
// time and assembled into read-only data, like the report fonts.
#ifndef KORVESSA_COMMON_WORDS_FILE
#error "KORVESSA_COMMON_WORDS_FILE must name the generated list of common words"
#endif

__asm__(
    ".pushsection .rodata\n.local korvessa_common_words_begin\nkorvessa_common_words_begin:\n.incbin "
    "\"" KORVESSA_COMMON_WORDS_FILE
    "\"\n.local korvessa_common_words_end\nkorvessa_common_words_end:\n.popsection\n");

extern "C" {
extern const char korvessa_common_words_begin[], korvessa_common_words_end[];
}

namespace korvessa::reports {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_upper(c) || is_lower(c) || is_digit(c); }

bool starts_with_any(std::string_view word, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return word.starts_with(p); });
}

const std::vector<std::string_view>& common_words() {
    static const std::vector<std::string_view> words = [] {
        std::vector<std::string_view> out;
        const std::string_view all(
            korvessa_common_words_begin,
            static_cast<std::size_t>(korvessa_common_words_end - korvessa_common_words_begin));
        out.reserve(70'000);
        std::size_t start = 0;
        while (start < all.size()) {
            auto end = all.find('\n', start);
            if (end == std::string_view::npos) end = all.size();
            if (end > start) out.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return words;
}

// Initialisms said as a word, not letter by letter.
constexpr std::string_view kSaidAsWords[] = {"FEMA", "HIIT",  "IKEA", "LASIK", "LEGO",  "NASCAR", "NATO",
                                             "NERF", "SCUBA", "STEM", "SWAT",  "TASER", "UNICEF"};

// Letters whose names begin with a vowel sound: "an F", "an H", "an S".
bool letter_name_takes_an(char letter) {
    return std::string_view("AEFHILMNORSX").find(static_cast<char>(letter & ~0x20)) != std::string_view::npos;
}

// Digits as they are said: "an 8", "an 11", "an 18,000", "an 80", but "a 1".
bool number_takes_an(std::string_view word) {
    std::string digits;
    for (char c : word) {
        if (is_digit(c))
            digits += c;
        else if (c != ',' || digits.empty())
            break;
    }
    if (digits.empty()) return false;
    if (digits[0] == '8') return true;
    // Eleven and eighteen lead their group of three: 11, 18, 11,000, 18500.
    return digits.size() % 3 == 2 && (digits.starts_with("11") || digits.starts_with("18"));
}

// "an épicerie", "an Óbuda": a vowel with an accent from Latin-1 (U+00C0 to U+00FF).
bool accented_vowel(std::string_view word) {
    if (word.size() < 2 || static_cast<unsigned char>(word[0]) != 0xC3) return false;
    const unsigned c = static_cast<unsigned char>(word[1]) & ~0x20u;  // upper case
    return (c >= 0x80 && c <= 0x86) || (c >= 0x88 && c <= 0x8F) || (c >= 0x92 && c <= 0x96) ||
           (c >= 0x99 && c <= 0x9C);
}

bool word_takes_an(std::string_view lower) {
    switch (lower[0]) {
        case 'a':
        case 'i':
            return true;
        case 'e':
            // "a euro", "a ewe": a "you" sound.
            return !starts_with_any(lower, {"eu", "ewe"});
        case 'o':
            // "a one-stop shop", "a once-a-week": a "w" sound.
            return !(lower == "one" || starts_with_any(lower, {"one-", "once"}));
        case 'u':
            // "a utility", "a university", "a Ukrainian", "a urologist", but
            // "an urgent care", "an upholsterer", "an uninsured".
            if (lower.starts_with("unin")) return true;
            return !starts_with_any(lower, {"uni", "use", "usa", "usu", "uti", "ute", "uto", "uta", "ure",
                                            "uri", "uro", "ura", "ubi", "ufo", "uga", "uk"});
        case 'h':
            // A silent h: "an hour", "an honest".
            return starts_with_any(lower, {"hour", "honest", "honor", "honour", "heir"});
        default:
            return false;
    }
}

}  // namespace

std::string_view indefinite_article(std::string_view phrase) {
    std::size_t i = 0;
    // Quotes and brackets before the word are not said.
    while (i < phrase.size() && static_cast<unsigned char>(phrase[i]) < 0x80 && !is_alnum(phrase[i]) &&
           phrase[i] != ' ')
        ++i;
    const std::string_view word = phrase.substr(i, phrase.find(' ', i) - i);
    if (!word.empty() && static_cast<unsigned char>(word[0]) >= 0x80)
        return accented_vowel(word) ? "an" : "a";
    std::size_t n = 0;
    while (n < word.size() && is_alnum(word[n])) ++n;
    const std::string_view core = word.substr(0, n);
    if (core.empty()) return "a";
    if (is_digit(core[0])) return number_takes_an(word) ? "an" : "a";
    // A lone letter ("an x-ray", "a T-shirt", "an A-frame") is said by its name,
    // and so is an initialism ("an HVAC", "an LGBTQ+", "a BBQ", "a UPS").
    const bool initialism =
        core.size() >= 2 &&
        std::all_of(core.begin(), core.end(), [](char c) { return is_upper(c) || is_digit(c); }) &&
        is_upper(core[1]);
    const bool said_as_word =
        std::find(std::begin(kSaidAsWords), std::end(kSaidAsWords), core) != std::end(kSaidAsWords);
    if (core.size() == 1 || (initialism && !said_as_word)) return letter_name_takes_an(core[0]) ? "an" : "a";
    return word_takes_an(util::ascii_lower(word)) ? "an" : "a";
}

std::string with_indefinite_article(std::string_view phrase) {
    std::string out(indefinite_article(phrase));
    out += ' ';
    out += phrase;
    return out;
}

bool is_common_lower_case_word(std::string_view word) {
    const auto& words = common_words();
    return !word.empty() && std::binary_search(words.begin(), words.end(), word);
}

namespace {

// First words that the word list also knows as common words but that stand
// for a name in a category: makes ("Ford dealer"), peoples, cuisines and
// regions ("Polish restaurant", "Creole restaurant", "North African
// restaurant"), faiths ("Baptist church"). The list writes "creole" and
// "french" in lower case too, so it cannot tell these apart by itself.
constexpr std::string_view kNamesOfTheirOwn[] = {
    "Afghan",       "Apple",       "Baptist", "Basque",     "Bible",    "Bohemian", "Braille",  "Catholic",
    "Central",      "Continental", "Creole",  "Dalmatian",  "Danish",   "Dodge",    "East",     "Eastern",
    "Episcopal",    "Fiat",        "Ford",    "French",     "Internet", "Jaguar",   "Jeep",     "Mandarin",
    "Middle",       "Mini",        "Native",  "New",        "North",    "Northern", "Oriental", "Orthodox",
    "Pacific",      "Persian",     "Polish",  "Protestant", "Ram",      "Roman",    "South",    "Southern",
    "Southwestern", "Welsh",       "West",    "Western",    "Zen",
};

}  // namespace

std::string category_in_sentence(std::string_view category) {
    std::string out(category);
    if (category.empty() || !is_upper(category[0])) return out;
    const std::string_view first = category.substr(0, category.find(' '));
    // Another capital makes the first word a name or an initialism ("BBQ
    // restaurant", "Tex-Mex restaurant"), or the whole category a title
    // ("Coffee Shop"): kept as written.
    if (std::any_of(category.begin() + 1, category.end(), is_upper)) return out;
    if (std::find(std::begin(kNamesOfTheirOwn), std::end(kNamesOfTheirOwn), first) !=
        std::end(kNamesOfTheirOwn))
        return out;
    // Every piece of a hyphenated word must be a common word ("X-ray" is two).
    const std::string lower = util::ascii_lower(first);
    std::size_t start = 0;
    while (start <= lower.size()) {
        auto end = lower.find('-', start);
        if (end == std::string::npos) end = lower.size();
        if (!is_common_lower_case_word(std::string_view(lower).substr(start, end - start))) return out;
        start = end + 1;
    }
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return out;
}

}  // namespace korvessa::reports
