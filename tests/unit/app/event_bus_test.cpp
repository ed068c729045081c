/*
 * Publishes events on an EventBus, once by name and text and once through its EventSink base with
 * emit_record. The listeners are lambdas that append to local vectors, so the expectations read
 * what had been delivered when the emitting call returned. The payload reaches a listener as JSON
 * text, with an empty payload turned into null.
 */
#include "app/event_bus.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace korvessa::app {
namespace {

using Seen = std::vector<std::pair<std::string, std::string>>;

TEST(EventBus, EverySubscriberGetsNameAndPayloadUntilItLeaves) {
    EventBus bus;
    Seen first;
    Seen second;
    auto a = bus.subscribe([&](const std::string& n, const std::string& p) { first.emplace_back(n, p); });
    bus.subscribe([&](const std::string& n, const std::string& p) { second.emplace_back(n, p); });

    ASSERT_TRUE(bus.emit_text(events::kScanDequeued, R"({"scan_id":"s1"})"));
    bus.unsubscribe(a);
    ASSERT_TRUE(bus.emit_text(events::kCloseRequested, ""));

    EXPECT_EQ(first, (Seen{{"scan-dequeued", R"({"scan_id":"s1"})"}}));
    EXPECT_EQ(second, (Seen{{"scan-dequeued", R"({"scan_id":"s1"})"}, {"close-requested", "null"}}));
}

TEST(EventBus, ServesAsTheScanEnginesSinkAndSurvivesABrokenListener) {
    EventBus bus;
    Seen seen;
    // The exception must stop at the bus: emit_record has to return normally and the recording
    // listener must still get its event.
    bus.subscribe([](const std::string&, const std::string&) { throw std::runtime_error("broken"); });
    bus.subscribe([&](const std::string& n, const std::string& p) { seen.emplace_back(n, p); });

    scanner::engine::EventSink& sink = bus;
    scanner::engine::emit_record(sink, scanner::engine::event::kScanQueued,
                                 scanner::engine::ScanQueueEvent{"s1", "p1", "pizza", 2});

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "scan-queued");
    // Parsed before comparing, so spacing in the emitted text does not matter.
    auto payload = json::parse_value(seen[0].second);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, (json::Value{{"scan_id", "s1"}, {"project_id", "p1"}, {"keyword", "pizza"},
                                     {"queue_position", 2}}));
}

}  // namespace
}  // namespace korvessa::app
