#pragma once
// Ratings as every reader sees them, in documents and in agents' answers
// alike: one decimal, a half rounded up. A rating is read as the decimal it
// was written as, not as its binary value: 4.25 prints 4.3 like 4.35 prints
// 4.4, and a mean that lands on 4.249999999999999 for 4.25 prints 4.3 too.
#include <string>

namespace korvessa::reports {

// "4.3". A value past any rating's range (or not finite) prints as printf's
// one-decimal text of it.
std::string rating_text(double rating);

// The number that rating_text prints (4.3 as the nearest double), for JSON
// answers; a value past any rating's range comes back unchanged.
double rating_value(double rating);

}  // namespace korvessa::reports
