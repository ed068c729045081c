// The gate that keeps a burst of large dashboard answers from all being in
// memory at once: places are taken by writers and held by the answers they
// hand them to until the transport says the answer is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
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
    const std::string first(16, 'a'), second(16, 'b'), stranger(16, 'c');
    {
        auto a = gate.enter();
        auto b = gate.enter();
        a.hand_to(first.data());
        b.hand_to(second.data());
    }
    EXPECT_EQ(gate.in_use(), 2u);  // handed places outlive the writer's hold

    std::atomic<bool> entered{false};
    std::thread third([&] {
        auto place = gate.enter();
        entered = true;
    });
    gate.sent(stranger.data());  // not one of the gate's answers
    gate.sent(nullptr);
    EXPECT_FALSE(entered.load());
    EXPECT_EQ(gate.in_use(), 2u);

    gate.sent(first.data());
    EXPECT_TRUE(wait_for_flag(entered));
    third.join();
    EXPECT_EQ(gate.in_use(), 1u);  // the third dropped its place without handing it on
    gate.sent(first.data());       // twice: nothing more
    EXPECT_EQ(gate.in_use(), 1u);
    gate.sent(second.data());
    EXPECT_EQ(gate.in_use(), 0u);
}

TEST(AnswerGate, APlaceHandedToAnAnswerThatIsNeverSentIsTakenBack) {
    db::AnswerGate gate(1, 0ms);
    const std::string lost(16, 'x');
    gate.enter().hand_to(lost.data());
    auto next = gate.enter();  // the lost answer's place has expired
    EXPECT_EQ(gate.in_use(), 1u);
}

}  // namespace
}  // namespace korvessa::testing
