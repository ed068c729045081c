// The speed test proxy's refusals in the system log: one line per process
// in each window, a bound on the lines of a window, the rest counted.
#include "reports/collect/collect_browser.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/system_log.hpp"

namespace korvessa::reports {
namespace {

using namespace std::chrono_literals;

TEST(ProxyRefusalLog, OneLinePerProcessAWindowWithTheRestCounted) {
    auto db = db::Database::open_in_memory().value();
    auto now = std::chrono::steady_clock::time_point{};
    ProxyRefusalLog log(db, [&] { return now; });
    struct Step {
        const char* name;
        std::chrono::seconds after;  // since the step before
        ForeignPeer peer;
        int lines;          // system-log lines after the step
        int not_logged;     // the count the step's line carries; -1: no line
    };
    const Step steps[] = {
        {"a process", 0s, {40000, 4242, 1000}, 1, 0},
        {"the same process again", 1s, {40001, 4242, 1000}, 1, -1},
        {"and again", 1s, {40002, 4242, 1000}, 1, -1},
        {"another process", 1s, {40003, 4243, 1000}, 2, 2},
        {"another account's, without a pid", 1s, {40004, std::nullopt, 65534}, 3, 0},
        {"the same account again", 1s, {40005, std::nullopt, 65534}, 3, -1},
        {"the first process in the next window", ProxyRefusalLog::kWindow, {40006, 4242, 1000}, 4, 1},
    };
    for (const auto& s : steps) {
        now += s.after;
        log.foreign_peer(s.peer);
        auto lines = db::query_system_logs(*db, {}).value();  // newest first
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(s.lines)) << s.name;
        if (s.not_logged < 0) continue;
        const auto& line = lines.front();
        EXPECT_EQ(line.event_type, "speed_proxy_refused") << s.name;
        EXPECT_EQ(line.severity, models::LogSeverity::warning) << s.name;
        const auto details = nlohmann::json::parse(line.details.value());
        EXPECT_EQ(details["not_logged"], s.not_logged) << s.name;
        EXPECT_EQ(details["port"], s.peer.port) << s.name;
        EXPECT_EQ(details["uid"], *s.peer.uid) << s.name;
        const std::string pid = s.peer.pid ? std::to_string(*s.peer.pid) : "unknown";
        EXPECT_EQ(line.description, "The speed test proxy refused a connection from process " + pid + " (uid " +
                                        std::to_string(*s.peer.uid) + "), which is not the audit's browser")
            << s.name;
    }
}

TEST(ProxyRefusalLog, AFloodOfProcessesIsBoundedAWindow) {
    auto db = db::Database::open_in_memory().value();
    auto now = std::chrono::steady_clock::time_point{};
    ProxyRefusalLog log(db, [&] { return now; });
    for (pid_t pid = 1000; pid < 1800; ++pid) log.foreign_peer({40000, pid, 1000});
    EXPECT_EQ(db::query_system_logs(*db, {}).value().size(), ProxyRefusalLog::kMaxLines);
    now += ProxyRefusalLog::kWindow;
    log.foreign_peer({40000, 1, 1000});
    auto lines = db::query_system_logs(*db, {}).value();
    ASSERT_EQ(lines.size(), ProxyRefusalLog::kMaxLines + 1);
    EXPECT_EQ(nlohmann::json::parse(*lines.front().details)["not_logged"], 800 - ProxyRefusalLog::kMaxLines);
    // Refused destinations go to the log file alone.
    log.destination("10.0.0.1", 80, "target blocked");
    EXPECT_EQ(db::query_system_logs(*db, {}).value().size(), ProxyRefusalLog::kMaxLines + 1);
}

}  // namespace
}  // namespace korvessa::reports
