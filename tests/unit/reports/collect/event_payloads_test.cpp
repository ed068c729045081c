// Every event the back end sends, through the path its emitter takes, as a
// front end on the bus receives it: the payload's keys in their declared
// order, nested records included.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/event_bus.hpp"
#include "models/schedule.hpp"
#include "reports/collect/collect.hpp"
#include "reports/collect/report_queue.hpp"
#include "scanner/engine/events.hpp"
#include "unit/db/db_fixtures.hpp"

namespace korvessa {
namespace {

using Ordered = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

// Lists an object's keys in the order they stand in the payload text. This works because
// ordered_json keeps the order in which keys were parsed. Plain nlohmann::json would sort them by
// name, and a change in the emitted order would go unnoticed.
Keys keys_of(const Ordered& object) {
    Keys out;
    for (const auto& [key, _] : object.items()) out.push_back(key);
    return out;
}

TEST(EventPayloads, KeysComeInTheirDeclaredOrder) {
    auto bus = std::make_shared<app::EventBus>();
    std::map<std::string, Ordered> seen;
    // The handler writes into seen by reference, and the checks below read seen with no wait, so
    // the test relies on each payload having been delivered by the time its emit call returns. The
    // name check keeps a second event of the same name from silently replacing the first.
    bus->subscribe([&](const std::string& name, const std::string& payload) {
        EXPECT_FALSE(seen.contains(name)) << name;
        seen[name] = Ordered::parse(payload);
    });

    // The scan engine's events (queue, worker, scan runs).
    using namespace scanner::engine;
    emit_record(*bus, event::kScanQueued, ScanQueueEvent{"s1", "p1", "pizza", 2});
    emit_record(*bus, event::kScanDequeued, ScanQueueEvent{"s1", "p1", "pizza", 0});
    ScanProgressEvent progress;
    progress.scan_id = "s1";
    progress.project_id = "p1";
    progress.keyword = "pizza";
    progress.completed = 1;
    progress.total = 9;
    // The nested record is filled in because the last checks read its keys and those of its first
    // top_results entry, so that list must not be empty. The status and message fields are left
    // unset, yet their keys are still expected in the payload.
    progress.current_result = db::testing::make_result("r1", "s1", 2);
    emit_record(*bus, event::kScanProgress, progress);
    emit_record(*bus, event::kScanNotice, ScanNoticeEvent{"s1", "p1", "DataForSEO credentials not configured"});
    emit_record(*bus, event::kReportQueued, ReportQueueEvent{"rep1", "p1", 1});
    emit_record(*bus, event::kReportDequeued, ReportQueueEvent{"rep1", "p1", 0});

    // Report collection's events.
    auto sink = reports::event_bus_sink(bus);
    // The detail is nullopt, but the expected keys still contain "detail": an absent value must
    // not drop its key.
    sink->progress({"rep1", "grid", std::nullopt});
    reports::ReportAssetRequest request;
    request.request_id = "q1";
    request.report_id = "rep1";
    request.scan_id = "s1";
    request.place_id = "ChIJ1";
    // One entry is enough, but it is needed: the last check takes element 0 of point_ranks.
    request.point_ranks = {{0, 3}};
    request.business_name = "Acme";
    ASSERT_TRUE(sink->asset_request(request));

    // The scheduler's offer and the window's close request.
    models::MissedSchedule missed{"sch1", "p1", "Project", "2024-01-12T08:00:00Z", 4, true};
    // This payload is serialized before it reaches the bus, and it is an array, so its keys are
    // checked on the first element.
    ASSERT_TRUE(bus->emit_text(app::events::kMissedSchedules, models::serialize_missed_schedules({missed})));
    ASSERT_TRUE(bus->emit_text(app::events::kCloseRequested, "null"));

    // The order inside each key list is what is compared. The map's own sorting by event name only
    // sets the order of the loop.
    const std::map<std::string, Keys> expected = {
        {"scan-queued", {"scan_id", "project_id", "keyword", "queue_position"}},
        {"scan-dequeued", {"scan_id", "project_id", "keyword", "queue_position"}},
        {"scan-progress",
         {"scan_id", "project_id", "keyword", "completed", "total", "current_result", "status", "message"}},
        {"scan-notice", {"scan_id", "project_id", "reason"}},
        {"report-queued", {"report_id", "project_id", "queue_position"}},
        {"report-dequeued", {"report_id", "project_id", "queue_position"}},
        {"report-progress", {"report_id", "stage", "detail"}},
        {"report-asset-request",
         {"request_id", "report_id", "scan_id", "place_id", "point_ranks", "business_name", "zoom_offset"}},
        {"missed-schedules", {"schedule_id", "project_id", "project_name", "scheduled_at", "keyword_count", "local"}},
        {"close-requested", {}},
    };
    // Equal sizes plus the lookup of each expected name in the loop mean that no event is missing
    // and none is extra.
    ASSERT_EQ(seen.size(), expected.size());
    for (const auto& [name, keys] : expected) {
        ASSERT_TRUE(seen.contains(name)) << name;
        const Ordered& payload = seen[name];
        // The list payload is judged by its first record, and the others are used as they are. The
        // "null" of close-requested has no keys and is matched with an empty list on the next
        // line.
        const Ordered& object = payload.is_array() ? payload.at(0) : payload;
        EXPECT_EQ(object.is_null() ? Keys{} : keys_of(object), keys) << name << ": " << payload.dump();
    }

    // Indexing seen by name would insert an empty entry for an unknown event, so these lookups
    // come after the loop has asserted that the events arrived.
    const Ordered& point = seen["scan-progress"]["current_result"];
    EXPECT_EQ(keys_of(point), (Keys{"id", "scan_id", "latitude", "longitude", "rank", "found", "top_results", "error",
                                    "scanned_at", "is_center"}));
    EXPECT_EQ(keys_of(point["top_results"].at(0)), (Keys{"name", "rating", "review_count", "place_id", "place_url",
                                                         "domain", "address", "latitude", "longitude", "category"}));
    EXPECT_EQ(keys_of(seen["report-asset-request"]["point_ranks"].at(0)), (Keys{"point_index", "rank"}));
}

}  // namespace
}  // namespace korvessa
