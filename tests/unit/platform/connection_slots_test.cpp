// Which connection gives up its slot when a port is full, and the raised
// descriptor limit.
#include "platform/connection_slots.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

namespace korvessa::platform {
namespace {

TEST(ConnectionSlots, TheOldestIdleConnectionWithoutACredentialGoesFirst) {
    auto slots = std::make_shared<ConnectionSlots>(3);
    std::string dropped;
    auto admit = [&](const std::string& name) { return slots->admit([&dropped, name] { dropped += name; }); };
    auto a = admit("a");
    auto b = admit("b");
    auto c = admit("c");
    ASSERT_TRUE(a && b && c);

    a->authenticate();  // kept
    b->set_busy(true);  // kept while its request is handled
    auto d = admit("d");
    ASSERT_TRUE(d);
    EXPECT_EQ(dropped, "c");
    EXPECT_EQ(slots->held(), 3u);

    d->authenticate();
    EXPECT_FALSE(admit("e")) << "no idle connection without a credential is left";
    b->set_busy(false);
    auto f = admit("f");
    EXPECT_TRUE(f);
    EXPECT_EQ(dropped, "cb");

    c.reset();  // the dropped connection ends: nothing changes
    EXPECT_EQ(slots->held(), 3u);
    f.reset();  // a live one ends: its slot is free
    EXPECT_TRUE(admit("g"));
    EXPECT_EQ(dropped, "cb");
}

TEST(ConnectionSlots, WhereCredentialedConnectionsYieldTheOneIdleTheLongestGoes) {
    ConnectionSlots::Clock::time_point now{};
    auto slots = std::make_shared<ConnectionSlots>(3, ConnectionSlots::Credentialed::idle_yields,
                                                   [&now] { return now; });
    std::string dropped;
    auto admit = [&](const std::string& name) {
        now += std::chrono::seconds(1);
        return slots->admit([&dropped, name] { dropped += name; });
    };
    auto a = admit("a");
    auto b = admit("b");
    auto c = admit("c");
    ASSERT_TRUE(a && b && c);
    for (auto* s : {&a, &b, &c}) (*s)->authenticate();

    // a was admitted first but has just finished a request: b has been idle longest.
    now += std::chrono::seconds(1);
    a->set_busy(true);
    a->set_busy(false);
    auto d = admit("d");
    ASSERT_TRUE(d);
    EXPECT_EQ(dropped, "b");
    d->authenticate();

    // A connection without a credential still goes before any with one.
    auto e = admit("e");
    ASSERT_TRUE(e);
    EXPECT_EQ(dropped, "bc");
    auto f = admit("f");
    ASSERT_TRUE(f);
    EXPECT_EQ(dropped, "bce") << "e showed no credential, so it went before a and d";

    // One handling a request never gives way; with every one busy the newcomer is refused.
    a->set_busy(true);
    d->set_busy(true);
    f->set_busy(true);
    EXPECT_FALSE(admit("g"));
    EXPECT_EQ(dropped, "bce");
    d->set_busy(false);
    EXPECT_TRUE(admit("h"));
    EXPECT_EQ(dropped, "bced");
}

// A call that only waits for room, or an answer its reader stopped taking,
// is no work: it gives way first, the one that has done so the longest, and
// before a connection kept alive idle; an answer still being taken goes only
// after those. Calls being worked on keep their slots for good.
TEST(ConnectionSlots, StuckConnectionsGiveWayBeforeIdleOnesAndReadersLast) {
    using Phase = ConnectionSlot::Phase;
    using std::chrono::milliseconds;
    struct Conn {
        Phase phase;
        int since_ms;          // how long ago it entered its phase
        int progress_ms = -1;  // while sending: how long ago its reader took some; -1: never
    };
    struct Case {
        const char* name;
        std::vector<Conn> conns;  // a, b, c
        std::string dropped;      // by the newcomer; empty: refused
    };
    const Case cases[] = {
        {"all worked on", {{Phase::working, 9000}, {Phase::working, 9000}, {Phase::working, 9000}}, ""},
        {"a waiting call before idle agents",
         {{Phase::idle, 90000}, {Phase::waiting, 500}, {Phase::idle, 50000}},
         "b"},
        {"an answer left untaken before idle agents",
         {{Phase::idle, 90000}, {Phase::sending, 5000}, {Phase::idle, 50000}},
         "b"},
        {"a reader that stopped a while ago is stalled",
         {{Phase::idle, 90000}, {Phase::sending, 60000, 3000}, {Phase::idle, 50000}},
         "b"},
        {"a reader taking its answer outlasts idle agents",
         {{Phase::idle, 90000}, {Phase::sending, 60000, 200}, {Phase::idle, 50000}},
         "a"},
        {"the longest stuck among waiting and stalled",
         {{Phase::sending, 30000, 4000}, {Phase::waiting, 20000}, {Phase::sending, 9000}},
         "b"},
        {"readers only: the one that took some the longest ago",
         {{Phase::sending, 60000, 100}, {Phase::working, 9000}, {Phase::sending, 2000, 600}},
         "c"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const ConnectionSlots::Clock::time_point start{std::chrono::hours(1)};
        ConnectionSlots::Clock::time_point now = start;
        auto slots = std::make_shared<ConnectionSlots>(
            3, ConnectionSlots::Credentialed::idle_yields, [&now] { return now; }, std::chrono::seconds(1));
        std::string dropped;
        std::vector<std::unique_ptr<ConnectionSlot>> held;
        const char* names[] = {"a", "b", "c"};
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string name = names[i];
            const Conn& c = k.conns[i];
            now = start - milliseconds(c.since_ms);
            held.push_back(slots->admit([&dropped, name] { dropped += name; }));
            held.back()->authenticate();
            held.back()->set_phase(Phase::working);
            held.back()->set_phase(c.phase);
            if (c.progress_ms >= 0) {
                now = start - milliseconds(c.progress_ms);
                held.back()->progressed();
            }
        }
        now = start;
        auto newcomer = slots->admit([] {});
        EXPECT_EQ(static_cast<bool>(newcomer), !k.dropped.empty());
        EXPECT_EQ(dropped, k.dropped);
    }
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedTowardTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 512) GTEST_SKIP() << "hard limit too low to test";
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    const std::size_t wanted = 512;
    EXPECT_EQ(raise_open_file_limit(wanted), wanted);
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, wanted);
    EXPECT_EQ(raise_open_file_limit(128), wanted) << "never lowered";
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
}  // namespace korvessa::platform
