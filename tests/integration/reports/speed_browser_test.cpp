// Website speed in the real Chromium against a local page, with the
// settle pauses and the navigation limit shortened.
#include "reports/audit/speed_browser.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "integration/scanner/browser/browser_env.hpp"
#include "scanner/browser/page.hpp"

namespace korvessa::reports {
namespace {

using namespace std::chrono_literals;
namespace browser = scanner::browser;

// Each route stands for one outcome of a measurement: a good page, an error status, a verification
// title, an empty body and a load that does not end. The constructor returns only once the server
// is running, so a test can navigate straight away.
class LocalSite {
   public:
    LocalSite() {
        server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<html><head><title>Bakery</title></head><body style='margin:0'>"
                "<h1 style='height:300px;background:#c96'>Fresh bread every morning</h1>"
                "<p>Open daily from seven until six, on Main Street.</p></body></html>",
                "text/html");
        });
        // The body holds readable text, so the refusal has to come from the status and not from an
        // empty page.
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<title>Not here</title><body>This page does not exist, sorry about that.</body>",
                            "text/html");
        });
        // No status is set here, so nothing but the wording marks this page as a wall.
        server_.Get("/wall", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<title>Just a Moment...</title><body>Please wait while we check your connection.</body>",
                "text/html");
        });
        server_.Get("/blank", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "text/html");
        });
        // The provider sends one space about every 50 ms and does not signal the end of the body,
        // so the response stays open until stopping_ is set or a write fails.
        server_.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(50ms);
                return !stopping_ && sink.write(" ", 1);
            });
        });
        // Binding before the thread starts fixes port_ first, so url() can read it without
        // locking.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    // The flag goes up before stop() so that a provider still feeding /hang returns false after at
    // most one more sleep. The join then waits for listen_after_bind() to return; destroying a
    // joinable thread would terminate the process.
    ~LocalSite() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

   private:
    httplib::Server server_;
    // Atomic because the destructor writes it while a server thread may be reading it in the /hang
    // provider.
    std::atomic<bool> stopping_{false};
    int port_ = 0;
    std::thread thread_;
};

TEST(SpeedInBrowser, MeasuresAndRefusesErrorAndVerificationPages) {
    // Locals are destroyed in reverse order, so the browser goes before its profiles and the site
    // goes last.
    LocalSite site;
    browser::it::TestProfiles profiles("speed");
    auto b = browser::launch_browser(profiles.store().new_profile_path(browser::ProfilePool::scanner),
                                     std::string(browser::it::kChromium));
    ASSERT_TRUE(b) << b.error().message;
    auto opened = browser::open_page(b->connection());
    ASSERT_TRUE(opened) << opened.error().message;
    auto page = make_speed_page(**opened);

    std::vector<std::chrono::milliseconds> slept;
    SpeedTimings timings;
    timings.navigation = 10s;
    timings.settle = 0ms;
    timings.second_look = 0ms;
    // Records each requested pause instead of waiting, which lets the test count them.
    timings.sleep = [&](std::chrono::milliseconds d) { slept.push_back(d); };

    auto capture = measure_website(*page, site.url("/"), "2026-05-01T10:00:00Z", timings);
    ASSERT_TRUE(capture) << capture.error().text();
    const auto& s = capture->section;
    EXPECT_EQ(s.website_url, std::optional<std::string>(site.url("/")));
    EXPECT_EQ(s.source, kSourceSpeedBrowser);
    EXPECT_EQ(s.collected_at, "2026-05-01T10:00:00Z");
    EXPECT_EQ(s.desktop_screenshot, std::nullopt);
    const auto& local = std::get<SpeedMeasurement::Local>(s.measurement->value);
    EXPECT_TRUE(local.ttfb_ms);
    ASSERT_TRUE(local.request_count);
    EXPECT_GE(*local.request_count, 1u);  // the document, plus whatever the browser fetched beside it
    EXPECT_TRUE(local.cls);
    // The size check comes first so that substr compares three real bytes, the marker that opens a
    // JPEG.
    for (const auto* jpeg : {&capture->mobile_jpeg, &capture->desktop_jpeg}) {
        ASSERT_GT(jpeg->size(), 4u);
        EXPECT_EQ(jpeg->substr(0, 3), "\xFF\xD8\xFF");
    }
    // Both pauses are 0ms, so the number of entries, not their value, shows that no second look
    // took place.
    EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{0ms});  // the settle pause only
    // The emulation is gone afterwards.
    auto width = evaluate_by_value(*page, "window.innerWidth");
    ASSERT_TRUE(width);
    EXPECT_NE(width->get<int>(), 412);

    auto missing = measure_website(*page, site.url("/missing"), "t", timings);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "unexpected HTTP status 404");

    // The message quotes the title as served, then the matched phrase in lower case, so the match
    // ignores case.
    auto wall = measure_website(*page, site.url("/wall"), "t", timings);
    ASSERT_FALSE(wall);
    EXPECT_EQ(wall.error().text(),
              "blocked by the site: the page title reads \"Just a Moment...\" (just a moment)");

    // Drops the pauses recorded by the earlier measurements, which would otherwise add to the
    // count below.
    slept.clear();
    auto blank = measure_website(*page, site.url("/blank"), "t", timings);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "blocked by the site: the page rendered no readable content");
    EXPECT_EQ(slept.size(), 2u);  // settle, then the second look

    // /hang runs into the full limit, so a short one keeps the test quick; the error text repeats
    // it as "1s".
    timings.navigation = 1s;
    auto hang = measure_website(*page, site.url("/hang"), "t", timings);
    ASSERT_FALSE(hang);
    EXPECT_EQ(hang.error().text(),
              "timed out: navigation to " + site.url("/hang") + " did not finish within 1s");
}

}  // namespace
}  // namespace korvessa::reports
