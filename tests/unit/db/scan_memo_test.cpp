#include "db/scan_memo.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvessa::db {
namespace {

std::shared_ptr<const void> value(int v) { return std::make_shared<const int>(v); }
int read(const std::shared_ptr<const void>& p) { return p ? *std::static_pointer_cast<const int>(p) : -1; }

// Within its budget the memo drops the least recently used value first, and
// its byte count stays what the kept values add up to.
TEST(ScanMemo, KeepsTheRecentlyUsedWithinItsBudget) {
    ScanMemo memo(1000);
    memo.keep("a", "x", value(1), 200, memo.epoch());
    memo.keep("b", "x", value(2), 200, memo.epoch());
    memo.keep("c", "x", value(3), 200, memo.epoch());
    memo.keep("d", "x", value(4), 200, memo.epoch());
    EXPECT_EQ(read(memo.find("a", "x")), 1);  // now the most recent
    memo.keep("e", "x", value(5), 200, memo.epoch());
    memo.keep("f", "x", value(6), 200, memo.epoch());  // 1,200 bytes: the oldest, b, goes
    EXPECT_EQ(read(memo.find("b", "x")), -1);
    for (const char* id : {"a", "c", "d", "e", "f"}) EXPECT_NE(memo.find(id, "x"), nullptr) << id;
    EXPECT_EQ(memo.bytes(), 1000u);
    EXPECT_EQ(memo.entries(), 5u);

    memo.keep("a", "x", value(7), 100, memo.epoch());  // replaced, not added
    EXPECT_EQ(read(memo.find("a", "x")), 7);
    EXPECT_EQ(memo.bytes(), 900u);

    memo.keep("g", "x", value(8), 251, memo.epoch());  // over a quarter: not kept
    EXPECT_EQ(memo.find("g", "x"), nullptr);
    EXPECT_EQ(memo.bytes(), 900u);
}

TEST(ScanMemo, ADropTakesEveryValueOfTheScanAndRefusesValuesReadBeforeIt) {
    ScanMemo memo(1000);
    memo.keep("a", "board", value(1), 10, memo.epoch());
    memo.keep("a", "listed", value(2), 10, memo.epoch());
    memo.keep("b", "board", value(3), 10, memo.epoch());
    const auto before = memo.epoch();  // a read of "b" begins
    memo.drop_scan("a");
    EXPECT_EQ(memo.find("a", "board"), nullptr);
    EXPECT_EQ(memo.find("a", "listed"), nullptr);
    EXPECT_EQ(read(memo.find("b", "board")), 3);
    EXPECT_EQ(memo.bytes(), 10u);

    memo.keep("b", "listed", value(4), 10, before);  // its rows may be the deleted ones
    EXPECT_EQ(memo.find("b", "listed"), nullptr);
    memo.keep("b", "listed", value(5), 10, memo.epoch());
    EXPECT_EQ(read(memo.find("b", "listed")), 5);

    memo.drop_all();
    EXPECT_EQ(memo.find("b", "board"), nullptr);
    EXPECT_EQ(memo.bytes(), 0u);
    EXPECT_EQ(memo.entries(), 0u);
}

}  // namespace
}  // namespace korvessa::db
