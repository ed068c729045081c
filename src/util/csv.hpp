#pragma once
// CSV fields for files handed to spreadsheets: quoting, text that a
// spreadsheet must not run as a formula, and plain number forms.
#include <string>
#include <string_view>

namespace korvessa::util {

// A field holding a comma, a double quote, a line feed or a carriage return
// goes between double quotes with inner quotes doubled; any other is unchanged.
std::string csv_escape(std::string_view field);

// A text cell (a name, an address, a keyword, a category) that begins with
// "=", "+", "-", "@", a tab or a carriage return gets a leading "'", so that
// spreadsheets show it as text instead of running it as a formula. Numbers
// never pass through here.
std::string csv_inert_text(std::string_view text);

// Both: the cell of a free text.
inline std::string csv_text_cell(std::string_view text) { return csv_escape(csv_inert_text(text)); }

// The shortest decimal that reads back to the same double, never with an
// exponent; a whole number has no decimal point (30.0 gives "30", -97.5 "-97.5").
std::string format_plain_number(double v);

// Fixed point with two decimals ("1234.57", "0.00").
std::string format_two_decimals(double v);

}  // namespace korvessa::util
