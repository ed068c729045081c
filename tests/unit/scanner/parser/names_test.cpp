/*
 * Pins down the keys by which business names are compared, and the decoding of HTML references
 * that comes first in making them. A key is lower-case, keeps letters and numbers, drops
 * punctuation and joins words with single spaces. Two names count as the same business when their
 * keys are equal, so a change to one expected key changes what matches.
 */
#include "scanner/parser/names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvessa::scanner::parser {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

// References are decoded once, before punctuation goes. The doubly escaped b tag therefore becomes
// a singly escaped one, and dropping its ampersands and semicolons leaves ltbgt. A dash or hyphen
// vanishes without leaving a space, so its two words join.
TEST(NormalizeBusinessName, KeysOfTrickyNames) {
    const Case cases[] = {
        {"Joe&#39;s Pizza &amp; Grill", "joes pizza grill"},
        {"  ACME  Plumbing,  Inc. ", "acme plumbing inc"},
        {"Coffee\u2014House", "coffeehouse"},
        {"Coffee&mdash;House", "coffeehouse"},
        {"Coffee-House", "coffeehouse"},
        {"The UPS Store #1234", "the ups store 1234"},
        {"Caf\u00E9 Z\u00FCrich", "caf\u00E9 z\u00FCrich"},
        {"&amp;lt;b&amp;gt;", "ltbgt"},
        {"", ""},
        {"!!!", ""},
        {"Main\tStreet\nDeli", "main street deli"},
        {"Joe\u00A0Pizza\u3000Bar", "joe pizza bar"},  // NBSP and ideographic space separate words
        {"Zero\u200DWidth", "zerowidth"},              // a joiner is dropped, words join
        {"\u039F\u0394\u039F\u03A3 \u0391\u03A3\u0391",
         "\u03BF\u03B4\u03BF\u03C2 \u03B1\u03C3\u03B1"},  // final sigma
        {"STRASSE \u1E9E", "strasse \u00DF"},             // capital sharp s lowers to sharp s
        {"Mile \u00B2 Caf\u00E9 \u216B", "mile \u00B2 caf\u00E9 \u217B"},  // No and Nl numbers stay
        {"\u0661\u0662\u0663 Grill", "\u0661\u0662\u0663 grill"},          // Arabic-Indic digits (Nd)
        {"Tom &AMP; Jerry", "tom amp jerry"},  // upper-case reference is not decoded
        {"Caf\xC3 Bar\xFF", "caf bar"},        // ill-formed bytes are dropped
        {std::string("A\0B", 3), "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_business_name(c.input), c.expected) << "input: " << c.input;
    }
}

// Equal keys are the aim for case, punctuation and spacing alone. A hyphen is not a space, and an
// accent is not folded away.
TEST(NormalizeBusinessName, SameBusinessSameKeyOnlyUpToCasePunctuationAndSpacing) {
    EXPECT_EQ(normalize_business_name("Joe's Pizza & Grill"), normalize_business_name("JOES PIZZA GRILL"));
    EXPECT_EQ(normalize_business_name("Joe's Pizza"), normalize_business_name("JOE&#x27;S   PIZZA!"));
    EXPECT_NE(normalize_business_name("Coffee-House"), normalize_business_name("Coffee House"));
    EXPECT_NE(normalize_business_name("Caf\u00E9 Roma"), normalize_business_name("Cafe Roma"));
    // No composition: a decomposed e-acute keeps its combining mark out of the key.
    EXPECT_EQ(normalize_business_name("Cafe\u0301"), "cafe");
}

// Keys can be normalized again without harm. The inputs include letters whose lower-case form is
// special, such as the final sigma and the capital dotted I.
TEST(NormalizeBusinessName, IsIdempotent) {
    for (const char* name : {"Joe&#39;s Pizza &amp; Grill", "\u039F\u0394\u039F\u03A3", "\u0130stanbul Kebap",
                             "  A \u00A0 b\tc  ", "\u1E9E\u1E9E"}) {
        const std::string key = normalize_business_name(name);
        EXPECT_EQ(normalize_business_name(key), key) << name;
    }
}

// The output is not scanned again, which keeps a doubly escaped text one level escaped. References
// outside the known set, including other numeric ones, pass through untouched, and so do bare
// ampersands.
TEST(DecodeHtmlEntities, DecodesOnlyTheKnownReferencesOnce) {
    const Case cases[] = {
        {"&lt;b&gt;", "<b>"},
        {"&quot;Best&quot; Bakery", "\"Best\" Bakery"},
        {"Joe&#39;s &apos;n&#x27; Co", "Joe's 'n' Co"},
        {"A&ndash;B&mdash;C", "A\u2013B\u2014C"},
        {"&amp;lt;", "&lt;"},  // doubly escaped: decoded once
        {"&amp;amp;", "&amp;"},
        {"Tom &AMP; Jerry", "Tom &AMP; Jerry"},
        {"Caf&eacute; &nbsp; &#8217; &#x2019;", "Caf&eacute; &nbsp; &#8217; &#x2019;"},
        {"&&&;", "&&&;"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace korvessa::scanner::parser
