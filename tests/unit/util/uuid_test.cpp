/*
 * Checks that generated identifiers are distinct, lower-case version 4 UUIDs, and that
 * is_uuid_text judges only the shape of a text: its length, hyphen places and hex digits of either
 * case.
 */
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvessa::util {
namespace {

TEST(Uuid, VersionFourLowerCaseHyphenated) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = new_uuid_v4();
        ASSERT_EQ(id.size(), 36u) << id;
        ASSERT_TRUE(is_uuid_text(id)) << id;
        EXPECT_EQ(id[14], '4') << id;
        // Index 19 opens the fourth group. Its top two bits are fixed at binary 10, which leaves
        // only 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'F') << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, RecognisesHyphenatedText) {
    EXPECT_TRUE(is_uuid_text("123e4567-e89b-12d3-a456-426614174000"));
    EXPECT_TRUE(is_uuid_text("123E4567-E89B-12D3-A456-426614174000"));
    for (const char* bad : {"", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400",
                            "123e4567-e89b-12d3-a456-4266141740000", "123e4567-e89b-12d3-a456_426614174000",
                            "g23e4567-e89b-12d3-a456-426614174000"})
        EXPECT_FALSE(is_uuid_text(bad)) << bad;
}

}  // namespace
}  // namespace korvessa::util
