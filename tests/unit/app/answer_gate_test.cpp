// The gate that keeps a burst of large answers from all being in memory at
// once: bytes are held as long as the answer that took them lives (written,
// then sent); waiters get them in turn between sessions, resumed on their own
// executor without holding a thread, and give up at their deadline.
#include "app/answer_gate.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

namespace korvessa::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Each waiter keeps its bytes until the test drops them.
struct Waiters {
    asio::io_context io;
    std::vector<std::string> order;
    std::vector<std::unique_ptr<app::AnswerGate::Place>> places;
    std::vector<std::string> refused;
    std::vector<std::function<void()>> abandon;

    void add(app::AnswerGate& gate, std::string name, std::size_t bytes, const void* session,
             std::chrono::milliseconds deadline = 1h) {
        asio::co_spawn(
            io,
            [this, &gate, name, bytes, session, deadline]() -> asio::awaitable<void> {
                app::GateWait how{session, deadline, [this](std::function<void()> f) {
                                      if (f) abandon.push_back(std::move(f));
                                  }};
                auto place = co_await app::enter_gate(gate, bytes, std::move(how));
                if (!place) {
                    refused.push_back(name);
                    co_return;
                }
                order.push_back(name);
                places.push_back(std::make_unique<app::AnswerGate::Place>(std::move(*place)));
            },
            asio::detached);
        run();  // it has asked before the next one comes
    }
    void run() {
        io.poll();
        io.restart();
    }
    // Drops the bytes of the first still held.
    void drop_first() {
        for (auto& p : places)
            if (p) {
                p.reset();
                break;
            }
        run();
    }
};

const int a = 0, b = 0, c = 0;  // three sessions' keys

// A session with many waiting calls takes one turn in each round, and one
// that left an answer unread lately comes after every other.
TEST(AnswerGate, SessionsTakeTurnsAndTheStalledComeLast) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, const void*>> waiters;  // 100 bytes each, in this order
        std::vector<const void*> stalled;
        std::vector<std::string> served;
    };
    const Case cases[] = {
        {"one session alone, in order", {{"a1", &a}, {"a2", &a}, {"a3", &a}}, {}, {"a1", "a2", "a3"}},
        {"many calls of one session beside one of another",
         {{"a1", &a}, {"a2", &a}, {"a3", &a}, {"b1", &b}},
         {},
         {"a1", "b1", "a2", "a3"}},
        {"three sessions in rounds",
         {{"a1", &a}, {"a2", &a}, {"b1", &b}, {"b2", &b}, {"c1", &c}},
         {},
         {"a1", "b1", "c1", "a2", "b2"}},
        {"a session that left answers unread comes last",
         {{"a1", &a}, {"a2", &a}, {"b1", &b}, {"c1", &c}},
         {&a},
         {"b1", "c1", "a1", "a2"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        app::AnswerGate gate(100);
        for (auto s : k.stalled) gate.mark_stalled(s);
        auto holder = gate.try_enter(100);
        ASSERT_TRUE(holder);
        Waiters w;
        for (const auto& [name, session] : k.waiters) w.add(gate, name, 100, session);
        EXPECT_TRUE(w.order.empty());
        EXPECT_EQ(gate.waiting(), k.waiters.size());
        holder.reset();
        EXPECT_FALSE(gate.try_enter(1)) << "freed room does not skip the line";
        w.run();
        for (std::size_t i = 1; i < k.waiters.size(); ++i) w.drop_first();
        EXPECT_EQ(w.order, k.served);
        w.places.clear();
        EXPECT_EQ(gate.in_use(), 0u);
        EXPECT_EQ(gate.waiting(), 0u);
    }
}

// Room goes to the session that holds least: a new session's first large
// call is not kept behind sessions that already hold answers, however many
// calls they have waiting or however lately they read.
TEST(AnswerGate, TheSessionHoldingLeastIsServedFirst) {
    app::AnswerGate gate(300);
    auto a_holds = gate.try_enter(100, &a);
    auto b_holds = gate.try_enter(100, &b);
    auto other = gate.try_enter(100);
    ASSERT_TRUE(a_holds && b_holds && other);
    EXPECT_EQ(gate.held_by(&a), 100u);
    Waiters w;
    w.add(gate, "a2", 100, &a);
    w.add(gate, "b2", 100, &b);
    w.add(gate, "a3", 100, &a);
    w.add(gate, "c1", 100, &c);
    other.reset();
    w.run();
    EXPECT_EQ(w.order, (std::vector<std::string>{"c1"})) << "it came last but holds nothing";
    a_holds.reset();
    w.run();
    EXPECT_EQ(w.order, (std::vector<std::string>{"c1", "a2"}));
    b_holds.reset();
    w.run();
    EXPECT_EQ(w.order, (std::vector<std::string>{"c1", "a2", "b2"}));
    w.places.clear();
    w.run();
    EXPECT_EQ(w.order.back(), "a3");
    w.places.clear();
    EXPECT_EQ(gate.in_use(), 0u);
    EXPECT_EQ(gate.held_by(&a), 0u);
}

TEST(AnswerGate, TheFirstInTurnIsNotPassedByALighterOne) {
    app::AnswerGate gate(100);
    auto held = gate.try_enter(60);
    ASSERT_TRUE(held);
    Waiters w;
    w.add(gate, "heavy", 80, &a);
    w.add(gate, "light", 10, &b);
    EXPECT_TRUE(w.order.empty()) << "room for the light one, but the heavy one is first";
    held.reset();
    w.run();
    EXPECT_EQ(w.order, (std::vector<std::string>{"heavy", "light"}));
    EXPECT_EQ(gate.in_use(), 90u);
}

// Bytes are what is held: more than the budget counts as all of it, a place
// resized to the answer's real size gives the rest to the next in turn, and
// the window's own commands never wait.
TEST(AnswerGate, BytesAreHeldResizedAndTheWindowNeverWaits) {
    app::AnswerGate gate(100);
    auto whole = gate.try_enter(1000);
    ASSERT_TRUE(whole);
    EXPECT_EQ(gate.in_use(), 100u);
    Waiters w;
    w.add(gate, "next", 70, &a);
    auto window = gate.enter_now(50);
    EXPECT_EQ(gate.in_use(), 150u) << "the window's export is counted, without a wait";
    whole->resize(20);
    w.run();
    EXPECT_TRUE(w.order.empty()) << "20 + 50 held, no room for 70 yet";
    window = app::AnswerGate::Place();
    w.run();
    EXPECT_EQ(w.order, (std::vector<std::string>{"next"}));
    EXPECT_EQ(gate.in_use(), 90u);
    app::AnswerGate::Place moved = std::move(*whole);
    whole.reset();
    EXPECT_EQ(gate.in_use(), 90u) << "a moved place is given back once";
    moved = app::AnswerGate::Place();
    w.places.clear();
    EXPECT_EQ(gate.in_use(), 0u);
}

// A waiter whose deadline passes, or whose caller has gone, leaves the line
// without ever holding bytes, and the next in turn is not held up by it.
TEST(AnswerGate, AWaitEndsAtItsDeadlineOrWhenAbandoned) {
    app::AnswerGate gate(100);
    auto held = gate.try_enter(100);
    ASSERT_TRUE(held);
    Waiters w;
    w.add(gate, "gone", 100, &a);
    w.add(gate, "late", 100, &b, 5ms);
    w.add(gate, "patient", 100, &c);
    ASSERT_EQ(w.abandon.size(), 3u);
    w.abandon[0]();
    w.run();
    EXPECT_EQ(w.refused, (std::vector<std::string>{"gone"}));
    while (w.refused.size() < 2) w.io.run_one();  // the short deadline, injected
    w.io.restart();
    EXPECT_EQ(w.refused, (std::vector<std::string>{"gone", "late"}));
    EXPECT_EQ(gate.waiting(), 1u);
    held.reset();
    w.run();
    EXPECT_EQ(w.order, (std::vector<std::string>{"patient"}));
    w.abandon[2]();  // after the grant: nothing happens
    w.run();
    EXPECT_EQ(gate.in_use(), 100u);
}

}  // namespace
}  // namespace korvessa::testing
