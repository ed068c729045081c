#pragma once
// English word rules of the report copy: the indefinite article that the
// sound of a phrase asks for, and whether a category's first word keeps its
// capital inside a sentence. Pure and thread-safe.
#include <string>
#include <string_view>

namespace korvessa::reports {

// "a" or "an" for the sound of the first word of `phrase`: "an hour", "a
// utility", "a Ukrainian", "an x-ray", "an LGBTQ+", "an 8-ball", "a one-stop".
std::string_view indefinite_article(std::string_view phrase);
// The phrase after its article: "an auto repair shop".
std::string with_indefinite_article(std::string_view phrase);

// Whether the English word list writes `word` in lower case ("coffee",
// "utility"); `word` is compared as given, so pass it lower-cased.
bool is_common_lower_case_word(std::string_view word);

// A category as it reads inside a sentence: Google writes "Coffee shop", we
// write "a coffee shop"; a first word that is a name of its own ("Haitian
// restaurant", "Rivian dealer", "BBQ restaurant", "Ford dealer") keeps its
// capital.
std::string category_in_sentence(std::string_view category);

}  // namespace korvessa::reports
