// The browser measurement's command sequence and failure handling, on a
// scripted page.
#include <gtest/gtest.h>

#include <map>

#include "reports/audit/speed_browser.hpp"

namespace korvessa::reports {
namespace {

using Json = nlohmann::json;
using scanner::browser::CdpError;
using scanner::browser::CdpErrorKind;
using scanner::browser::CdpResult;

// Stands in for the browser tab: commands are logged in order, and replies are picked from the
// command name and, for scripts, from words inside the script text. activate() is not logged, so
// no expected sequence can show when the tab is brought forward.
class ScriptedSpeedPage final : public SpeedPage {
   public:
    CdpResult<Json> send(std::string_view method, Json params) override {
        // Logged before the count is taken, so the first call of a method already counts as 1 and
        // its key is "Page.enable#1". Logging after the count would shift each key in failures by
        // one. A call that is made to fail still appears in the log.
        sent.push_back({std::string(method), params});
        const std::string key = std::string(method) + "#" + std::to_string(count(method));
        if (auto it = failures.find(key); it != failures.end())
            return CdpError{CdpErrorKind::protocol, it->second};
        if (method == "Page.captureScreenshot")
            return scanner::browser::json_result(Json{{"data", "/9j/4A=="}});
        if (method != "Runtime.evaluate") return scanner::browser::json_result(Json::object());
        const std::string expr = params["expression"];
        Json value = Json::object();
        // The scripts are told apart by a word they contain, tested in this order. A reworded
        // script that loses its word falls through to the plain true at the end and yields no
        // figures.
        if (expr.find("innerText") != std::string::npos)
            value = {{"status", 200}, {"title", "Shop"}, {"text", std::string(40, 't')}};
        else if (expr.find("largest-contentful-paint") != std::string::npos)
            value = {
                {"lcpMs", 1200}, {"cls", 0.01}, {"ttfbMs", 80}, {"transferBytes", 5000}, {"requestCount", 7}};
        else if (expr.find("innerWidth") != std::string::npos)
            value = {{"w", 1920}, {"h", 1080}};
        else
            value = true;
        // Runtime.evaluate returns its value inside a "result" object, so the scripted value is
        // wrapped the same way.
        return scanner::browser::json_result(Json{{"result", {{"type", "object"}, {"value", value}}}});
    }
    CdpResult<void> navigate(const std::string& url, std::chrono::milliseconds) override {
        sent.push_back({"navigate", url});
        return {};
    }
    CdpResult<void> activate() override { return {}; }

    // Counts logged calls, failed ones included. send() relies on this to number the call it is
    // handling.
    int count(std::string_view method) const {
        int n = 0;
        for (const auto& [m, p] : sent) n += m == method ? 1 : 0;
        return n;
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& [m, p] : sent) out.push_back(m);
        return out;
    }

    std::vector<std::pair<std::string, Json>> sent;
    std::map<std::string, std::string> failures;  // "method#n" (n-th call, from 1) -> error text
};

// Replaces just the sleep function; the other timings keep their defaults.
SpeedTimings no_waits() {
    SpeedTimings t;
    t.sleep = [](std::chrono::milliseconds) {};
    return t;
}

// Fixes the whole order of commands. The checks below index into the same log, so a command added
// to the sequence moves the positions 2, 3, 9, 12 and 13 as well.
TEST(SpeedScript, CommandsAndFigures) {
    ScriptedSpeedPage page;
    auto capture = measure_website(page, "https://shop.example/", "t", no_waits());
    ASSERT_TRUE(capture) << capture.error().text();
    EXPECT_EQ(page.methods(),
              (std::vector<std::string>{
                  "Page.enable", "Network.enable", "Emulation.setDeviceMetricsOverride",
                  "Network.emulateNetworkConditions", "Emulation.setCPUThrottlingRate", "navigate",
                  "Runtime.evaluate", "Runtime.evaluate", "Runtime.evaluate", "Page.captureScreenshot",
                  "Emulation.clearDeviceMetricsOverride", "Runtime.evaluate", "Page.captureScreenshot",
                  "Network.emulateNetworkConditions", "Emulation.setCPUThrottlingRate"}));
    EXPECT_EQ(page.sent[2].second,
              Json::parse(R"({"width":412,"height":915,"deviceScaleFactor":2.0,"mobile":true})"));
    // Throughput is in bytes per second: 200000 is 1.6 Mbit/s down and 93750 is 750 kbit/s up.
    // Latency is in milliseconds.
    EXPECT_EQ(page.sent[3].second,
              Json::parse(R"({"offline":false,"latency":150.0,"downloadThroughput":200000.0,
                              "uploadThroughput":93750.0,"connectionType":"cellular3g"})"));
    EXPECT_EQ(page.sent[9].second["clip"],
              Json::parse(R"({"x":0,"y":0,"width":412,"height":915,"scale":1.0})"));
    // The scripted window is 1920 wide and the desktop image is to be 1280 wide, so the scale is
    // 1280 / 1920, about 0.667.
    EXPECT_NEAR(page.sent[12].second["clip"]["scale"].get<double>(), 1280.0 / 1920.0, 1e-12);
    // A throughput of -1 lifts the limit, so this call undoes the one at position 3.
    EXPECT_EQ(
        page.sent[13].second,
        Json::parse(R"({"offline":false,"latency":0.0,"downloadThroughput":-1.0,"uploadThroughput":-1.0})"));
    const auto& local = std::get<SpeedMeasurement::Local>(capture->section.measurement->value);
    EXPECT_EQ(local.lcp_ms, std::optional<double>(1200));
    EXPECT_EQ(local.request_count, std::optional<std::uint32_t>(7));
    EXPECT_EQ(capture->mobile_jpeg, std::string("\xFF\xD8\xFF\xE0", 4));
}

// Each row makes one call fail and expects the error to name that step, with the undoing calls
// worded as "reset". A false reset_sent means the count is not checked, not that no reset was
// sent.
TEST(SpeedScript, Failures) {
    struct Case {
        const char* fail;  // "method#n"
        const char* error;
        bool reset_sent;
    };
    const Case cases[] = {
        {"Page.enable#1", "browser error: Page.enable failed: boom", false},
        {"Emulation.setCPUThrottlingRate#1", "browser error: SetCPUThrottlingRate failed: boom", false},
        {"Page.captureScreenshot#1", "browser error: mobile screenshot failed: boom", true},
        {"Emulation.clearDeviceMetricsOverride#1", "browser error: ClearDeviceMetricsOverride failed: boom",
         true},
        {"Page.captureScreenshot#2", "browser error: desktop screenshot failed: boom", true},
        {"Network.emulateNetworkConditions#2", "browser error: reset EmulateNetworkConditions failed: boom",
         false},
        {"Emulation.setCPUThrottlingRate#2", "browser error: reset SetCPUThrottlingRate failed: boom", false},
    };
    for (const auto& c : cases) {
        // A new page for each row, so call numbers start at 1 again.
        ScriptedSpeedPage page;
        page.failures[c.fail] = "boom";
        auto capture = measure_website(page, "https://shop.example/", "t", no_waits());
        ASSERT_FALSE(capture) << c.fail;
        EXPECT_EQ(capture.error().text(), c.error) << c.fail;
        if (c.reset_sent) {
            // Two calls are the one that set the throttle and the one that lifted it.
            EXPECT_EQ(page.count("Emulation.setCPUThrottlingRate"), 2) << c.fail;  // undone before returning
        }
    }
    ScriptedSpeedPage threw;
    threw.failures["Runtime.evaluate#2"] = "boom";  // performance script: figures none, measurement goes on
    auto capture = measure_website(threw, "https://shop.example/", "t", no_waits());
    ASSERT_TRUE(capture);
    // The measurement is present with its figures unset, which differs from having no measurement.
    EXPECT_EQ(std::get<SpeedMeasurement::Local>(capture->section.measurement->value),
              SpeedMeasurement::Local{});
}

}  // namespace
}  // namespace korvessa::reports
