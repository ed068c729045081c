// Ratings print as a reader rounds the decimal they were written as.
#include "reports/score/rating.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace korvessa::reports {
namespace {

TEST(Rating, HalvesRoundUpOnTheDecimalAsWritten) {
    struct Case {
        double rating;
        const char* text;
    };
    const Case cases[] = {
        {4.25, "4.3"},  // exact in binary: a tie, which printf sends to even
        {4.35, "4.4"},  // stored just below its half
        {4.05, "4.1"},
        {4.45, "4.5"},
        {3.8499999999999996, "3.9"},         // the mean of 3.6 and 4.1
        {(4.1 + 4.8) / 2, "4.5"},            // 4.449999999999999
        {std::nextafter(4.25, 0.0), "4.3"},  // one step of binary noise below the half
        {4.249999999, "4.3"},
        {4.250000000000001, "4.3"},
        {4.799999999999999, "4.8"},
        {4.800000000000001, "4.8"},
        {4.2499, "4.2"},  // written below the half
        {4.24, "4.2"},
        {0.05, "0.1"},
        {0.0, "0.0"},
        {4.0, "4.0"},
        {5.0, "5.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rating_text(c.rating), c.text);
        // Answers carry the number the documents print.
        EXPECT_EQ(rating_value(c.rating), std::stod(c.text));
    }
}

}  // namespace
}  // namespace korvessa::reports
