// The gate that keeps a burst of large answers from all being in memory at
// once: a place is held as long as the answer that took it lives (written,
// then sent), and waiters get places in the order they came, resumed on their
// own executor without holding a thread.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

#include "app/answer_gate.hpp"

namespace korvessa::testing {
namespace {

namespace asio = boost::asio;

// Each waiter keeps its place until the test drops it.
struct Waiters {
    asio::io_context io;
    std::vector<int> order;
    std::vector<std::unique_ptr<db::AnswerGate::Place>> places;

    void add(db::AnswerGate& gate, int id) {
        asio::co_spawn(
            io,
            [this, &gate, id]() -> asio::awaitable<void> {
                auto place = co_await app::enter_gate(gate);
                order.push_back(id);
                places.push_back(std::make_unique<db::AnswerGate::Place>(std::move(place)));
            },
            asio::detached);
        io.poll();  // it has asked for its place before the next one comes
        io.restart();
    }
    void run() {
        io.poll();
        io.restart();
    }
};

TEST(AnswerGate, WaitersAreServedInTheOrderTheyCame) {
    db::AnswerGate gate(2);
    auto first = gate.try_enter();
    auto second = gate.try_enter();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(gate.try_enter());

    Waiters w;
    for (int id = 1; id <= 4; ++id) w.add(gate, id);
    EXPECT_TRUE(w.order.empty());
    EXPECT_EQ(gate.waiting(), 4u);

    second.reset();  // handed to the first waiter, not to whoever asks next
    EXPECT_FALSE(gate.try_enter()) << "a free place does not skip the queue";
    w.run();
    EXPECT_EQ(w.order, (std::vector<int>{1}));
    first.reset();
    w.run();
    EXPECT_EQ(w.order, (std::vector<int>{1, 2}));
    EXPECT_EQ(gate.in_use(), 2u);

    // A place lives as long as what holds it: dropping one lets the next in.
    w.places.front().reset();
    w.run();
    EXPECT_EQ(w.order, (std::vector<int>{1, 2, 3}));
    w.places.clear();
    w.run();
    EXPECT_EQ(w.order, (std::vector<int>{1, 2, 3, 4}));
    w.places.clear();
    EXPECT_EQ(gate.in_use(), 0u);
    EXPECT_EQ(gate.waiting(), 0u);
    EXPECT_TRUE(gate.try_enter());
}

// A heavy answer (a large scan's points) counts as more than one: it waits
// until there is room for it, and nobody who came later passes it.
TEST(AnswerGate, AHeavyWaiterIsNotPassedByLighterOnes) {
    db::AnswerGate gate(3);
    auto a = gate.try_enter();
    auto b = gate.try_enter();
    ASSERT_TRUE(a && b);
    Waiters w;
    w.io.restart();
    asio::co_spawn(
        w.io,
        [&]() -> asio::awaitable<void> {
            auto place = co_await app::enter_gate(gate, 2);
            w.order.push_back(2);
            w.places.push_back(std::make_unique<db::AnswerGate::Place>(std::move(place)));
        },
        asio::detached);
    w.run();
    w.add(gate, 1);
    EXPECT_TRUE(w.order.empty()) << "one place is free, but the heavy one came first";
    EXPECT_EQ(gate.waiting(), 2u);
    a.reset();
    w.run();
    EXPECT_EQ(w.order, (std::vector<int>{2}));
    EXPECT_EQ(gate.in_use(), 3u);
    w.places.clear();
    w.run();
    EXPECT_EQ(w.order, (std::vector<int>{2, 1}));
    w.places.clear();
    b.reset();
    EXPECT_EQ(gate.in_use(), 0u);
}

TEST(AnswerGate, AMovedPlaceIsGivenBackOnce) {
    db::AnswerGate gate(1);
    auto place = gate.try_enter();
    ASSERT_TRUE(place);
    db::AnswerGate::Place moved = std::move(*place);
    place.reset();
    EXPECT_EQ(gate.in_use(), 1u);
    EXPECT_TRUE(moved.held());
    moved = db::AnswerGate::Place();
    EXPECT_EQ(gate.in_use(), 0u);
}

}  // namespace
}  // namespace korvessa::testing
