// The gate that keeps a burst of large dashboard answers from all being in
// memory at once: places are taken by writers and held by the answers they
// hand them to until the transport says the answer is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db/dashboard.hpp"

namespace korvessa::testing {
namespace {

using namespace std::chrono_literals;

bool wait_for_flag(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!flag.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return flag.load();
}

TEST(AnswerGate, AWriterWaitsUntilAnAnswerInMemoryIsSent) {
    db::AnswerGate gate(2);
    constexpr std::size_t first = 5'000'000, second = 6'000'000, stranger = 7'000'000;
    {
        auto a = gate.enter();
        auto b = gate.enter();
        a.hand_to(first);
        b.hand_to(second);
    }
    EXPECT_EQ(gate.in_use(), 2u);  // handed places outlive the writer's hold
    EXPECT_FALSE(gate.try_enter());

    std::atomic<bool> entered{false};
    std::thread third([&] {
        auto place = gate.enter();
        entered = true;
    });
    gate.sent(stranger);  // not one of the gate's answers
    gate.sent(0);
    EXPECT_FALSE(entered.load());
    EXPECT_EQ(gate.in_use(), 2u);

    gate.sent(first);
    EXPECT_TRUE(wait_for_flag(entered));
    third.join();
    EXPECT_EQ(gate.in_use(), 1u);  // the third dropped its place without handing it on
    gate.sent(first);       // twice: nothing more
    EXPECT_EQ(gate.in_use(), 1u);
    gate.sent(second);
    EXPECT_EQ(gate.in_use(), 0u);
    auto again = gate.try_enter();
    EXPECT_TRUE(again);
    EXPECT_EQ(gate.in_use(), 1u);
}

TEST(AnswerGate, APlaceHandedToAnAnswerThatIsNeverSentIsTakenBack) {
    db::AnswerGate gate(1, 0ms);
    gate.enter().hand_to(5'000'000);
    auto next = gate.enter();  // the lost answer's place has expired
    EXPECT_EQ(gate.in_use(), 1u);
}

}  // namespace
}  // namespace korvessa::testing
