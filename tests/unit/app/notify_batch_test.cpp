/*
 * Feeds finished scans to a NotificationBatch whose timer, notifier and two switches are test
 * doubles. The first scan of a batch asks the timer for a delay, later ones join it, and firing
 * the timer by hand turns the collected scans into one title and body. No real time passes, so the
 * tests decide when a batch ends and then read what the notifier recorded.
 */
#include "app/notify_batch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace korvessa::app {
namespace {

using scanner::engine::ScanFinished;
using models::ScanStatus;

class ManualTimer final : public DelayTimer {
public:
    void after(std::chrono::milliseconds delay, std::function<void()> callback) override {
        delays.push_back(delay);
        pending = std::move(callback);
    }
    // The callback is moved out and the field cleared before the call, so a callback that
    // schedules again keeps its new entry in pending. With nothing pending this does nothing.
    void fire() {
        auto cb = std::move(pending);
        pending = nullptr;
        if (cb) cb();
    }
    std::vector<std::chrono::milliseconds> delays;
    std::function<void()> pending;
};

class RecordingNotifier final : public platform::Notifier {
public:
    Result<void> notify(std::string_view title, std::string_view body) override {
        // Recorded before the failure is returned, so a test can see the attempted text even when
        // showing it fails.
        shown.push_back({std::string(title), std::string(body)});
        if (failure) return Error(*failure);
        return {};
    }
    std::vector<NotificationText> shown;
    std::optional<std::string> failure;
};

ScanFinished scan(std::string keyword, ScanStatus status, std::string business = "Joe's Pizza") {
    ScanFinished s;
    // Built before keyword is moved from on the next line.
    s.scan_id = "id-" + keyword;
    s.keyword = std::move(keyword);
    s.business_name = std::move(business);
    s.status = status;
    return s;
}

struct BatchFixture {
    ManualTimer timer;
    RecordingNotifier notifier;
    bool enabled = true;
    bool active = false;
    // The lambdas read the flags when the batch asks, so tests may change them after construction.
    // They hold this, and the batch holds the addresses of the members above, so a fixture must
    // stay where it was built.
    NotificationBatch batch{{&timer, &notifier, [this] { return enabled; }, [this] { return active; }}};
};

TEST(NotificationBatch, ScansFinishingWithinSixSecondsShareOneNotification) {
    BatchFixture f;
    f.batch.scan_finished(scan("pizza", ScanStatus::completed));
    f.batch.scan_finished(scan("pasta", ScanStatus::failed));
    f.batch.scan_finished(scan("wine", ScanStatus::completed));
    // Three scans, one delay: only the scan that opens the batch starts the timer.
    ASSERT_EQ(f.timer.delays, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(6000)});
    EXPECT_TRUE(f.notifier.shown.empty());

    f.timer.fire();
    ASSERT_EQ(f.notifier.shown.size(), 1u);
    EXPECT_EQ(f.notifier.shown[0], (NotificationText{"3 scans finished", "2 completed, 1 failed."}));

    // The next finished scan starts a new batch.
    f.batch.scan_finished(scan("beer", ScanStatus::completed));
    EXPECT_EQ(f.timer.delays.size(), 2u);
    f.timer.fire();
    ASSERT_EQ(f.notifier.shown.size(), 2u);
    EXPECT_EQ(f.notifier.shown[1], (NotificationText{"Scan completed", "\"beer\" for Joe's Pizza is ready."}));
}

TEST(NotificationBatch, CancelledScansAreNotAnnounced) {
    BatchFixture f;
    f.batch.scan_finished(scan("pizza", ScanStatus::cancelled));
    EXPECT_TRUE(f.timer.delays.empty());
    // Flushing an empty batch must show nothing rather than announce zero scans.
    f.batch.flush();
    EXPECT_TRUE(f.notifier.shown.empty());
}

TEST(NotificationBatch, NothingIsShownWhenSwitchedOffOrWhileTheWindowHasTheFocus) {
    for (auto [enabled, active] : {std::pair{false, false}, std::pair{true, true}}) {
        BatchFixture f;
        f.enabled = enabled;
        f.active = active;
        f.batch.scan_finished(scan("pizza", ScanStatus::completed));
        f.timer.fire();
        EXPECT_TRUE(f.notifier.shown.empty()) << "enabled=" << enabled << " active=" << active;
    }
}

TEST(NotificationBatch, AFailedScanSaysWhyAndAMissingDaemonIsNotFatal) {
    BatchFixture f;
    f.notifier.failure = "cannot show a desktop notification: no daemon";
    auto failed = scan("pizza", ScanStatus::failed);
    failed.message = "Browser could not start.";
    f.batch.scan_finished(failed);
    // The notifier returns its error inside this call, and the batch has to absorb it.
    f.timer.fire();
    ASSERT_EQ(f.notifier.shown.size(), 1u);
    EXPECT_EQ(f.notifier.shown[0],
              (NotificationText{"Scan failed", "\"pizza\" for Joe's Pizza did not finish. Browser could not start."}));
}

TEST(NotificationText, CountsOnlyWhatHappened) {
    // A zero count is left out: "2 failed." and not "0 completed, 2 failed."
    EXPECT_EQ(notification_text({scan("a", ScanStatus::failed), scan("b", ScanStatus::failed)}),
              (NotificationText{"2 scans finished", "2 failed."}));
    // An empty business name drops the "for ..." part of the sentence.
    EXPECT_EQ(notification_text({scan("a", ScanStatus::completed, "")}),
              (NotificationText{"Scan completed", "\"a\" is ready."}));
}

}  // namespace
}  // namespace korvessa::app
