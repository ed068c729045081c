// Categories as the report's sentences print them: the article by the sound
// of the first word, the first word's capital kept only for a name.
#include "reports/render/words.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvessa::reports {
namespace {

TEST(Words, CategoriesInsideASentence) {
    struct Case {
        const char* category;  // as Google writes it
        const char* phrase;    // after "People looking for "
    };
    const Case cases[] = {
        // Common words lose their capital; the article follows the sound.
        {"Coffee shop", "a coffee shop"},
        {"Auto repair shop", "an auto repair shop"},
        {"Utility contractor", "a utility contractor"},
        {"University", "a university"},
        {"Used car dealer", "a used car dealer"},
        {"Urgent care center", "an urgent care center"},
        {"Upholstery shop", "an upholstery shop"},
        {"Hour-long massage spa", "an hour-long massage spa"},
        {"Honest mechanic", "an honest mechanic"},
        {"Hotel", "a hotel"},
        {"One-stop shop", "a one-stop shop"},
        {"Onion farm", "an onion farm"},
        {"Euro car specialist", "a euro car specialist"},
        {"X-ray lab", "an x-ray lab"},
        {"Yoga studio", "a yoga studio"},
        // Names keep their capital, whatever the article.
        {"Ukrainian restaurant", "a Ukrainian restaurant"},
        {"Uzbek restaurant", "an Uzbek restaurant"},
        {"Haitian restaurant", "a Haitian restaurant"},
        {"Indian restaurant", "an Indian restaurant"},
        {"European restaurant", "a European restaurant"},
        {"Rivian dealer", "a Rivian dealer"},
        {"Ford dealer", "a Ford dealer"},
        {"Polish restaurant", "a Polish restaurant"},
        {"Afghan restaurant", "an Afghan restaurant"},
        {"North African restaurant", "a North African restaurant"},
        {"Baptist church", "a Baptist church"},
        // Proper adjectives the word list also writes in lower case.
        {"Creole restaurant", "a Creole restaurant"},
        {"Bohemian bar", "a Bohemian bar"},
        {"Mandarin restaurant", "a Mandarin restaurant"},
        {"Pacific seafood restaurant", "a Pacific seafood restaurant"},
        {"Protestant church", "a Protestant church"},
        {"Zen center", "a Zen center"},
        {"Tex-Mex restaurant", "a Tex-Mex restaurant"},
        {"Coffee Shop", "a Coffee Shop"},
        // Initialisms are said letter by letter, unless they are said as a word.
        {"LGBTQ+ bar", "an LGBTQ+ bar"},
        {"HVAC contractor", "an HVAC contractor"},
        {"BBQ restaurant", "a BBQ restaurant"},
        {"UPS store", "a UPS store"},
        {"MRI center", "an MRI center"},
        {"SUV rental", "an SUV rental"},
        {"DJ service", "a DJ service"},
        {"NASCAR shop", "a NASCAR shop"},
        {"LASIK surgeon", "a LASIK surgeon"},
        // Numbers as they are said.
        {"8-ball pool hall", "an 8-ball pool hall"},
        {"18-hole golf course", "an 18-hole golf course"},
        {"11,000 sq ft event hall", "an 11,000 sq ft event hall"},
        {"80s bar", "an 80s bar"},
        {"24 hour gym", "a 24 hour gym"},
        {"1,200-seat theater", "a 1,200-seat theater"},
        // Written in lower case already, or starting with an accent.
        {"eBay store", "an eBay store"},
        {"iPhone repair", "an iPhone repair"},
        {"\xC3\x89picerie", "an \xC3\x89picerie"},
        {"\"Quoted\" shop", "a \"Quoted\" shop"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_indefinite_article(category_in_sentence(c.category)), c.phrase) << c.category;
}

TEST(Words, CommonWordsComeFromTheWordList) {
    for (const char* word : {"coffee", "utility", "bakery", "x", "ray"})
        EXPECT_TRUE(is_common_lower_case_word(word)) << word;
    for (const char* word : {"haitian", "rivian", "Coffee", "", "lgbtq"})
        EXPECT_FALSE(is_common_lower_case_word(word)) << word;
}

}  // namespace
}  // namespace korvessa::reports
