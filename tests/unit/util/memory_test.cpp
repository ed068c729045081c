/*
 * Registers counting callbacks with on_trim and checks that trim_now runs a step while its handle
 * lives, and no longer once the handle leaves scope or is reset.
 */
#include "util/memory.hpp"

#include <gtest/gtest.h>

namespace korvessa::util {
namespace {

TEST(TrimSteps, RunWithEachTrimUntilTheirHandleIsDropped) {
    int first = 0;
    int second = 0;
    auto keep_first = on_trim([&] { ++first; });
    {
        auto keep_second = on_trim([&] { ++second; });
        trim_now();
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 1);
    }
    trim_now();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1) << "a dropped step ran";
    keep_first.reset();
    trim_now();
    EXPECT_EQ(first, 2);
}

}  // namespace
}  // namespace korvessa::util
