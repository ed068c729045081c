// The website audit's page work on a home page at the 2 MiB body limit:
// one parse, then every check; and robots.txt at its 1 MiB limit.
#include <benchmark/benchmark.h>

#include <string>

#include "reports/page_checks.hpp"
#include "reports/speed_fallback.hpp"

namespace {

using namespace korvessa::reports;

std::string home_page() {
    std::string html =
        "<!doctype html><html><head><title>Bakery</title><meta name=description content='Bread'>"
        "<meta name=viewport content='width=device-width, initial-scale=1'>"
        "<script "
        "type=\"application/ld+json\">{\"@graph\":[{\"@type\":\"WebSite\"},{\"@type\":\"Bakery\"}]}</script>"
        "</head><body>";
    for (int i = 0; html.size() < 2'000'000; ++i) {
        const std::string n = std::to_string(i);
        html += "<div class=card><h2>Item " + n + "</h2><p>Fresh bread, rolls and cakes baked " +
                "every morning on Main Street.</p><a href=\"/product/" + n + "\"><img src=\"/img/" + n +
                ".jpg\"></a></div>\n";
    }
    return html + "<a href='tel:5551234567'>call</a><form></form></body></html>";
}

void BM_HomePageChecks(benchmark::State& state) {
    const std::string html = home_page();
    korvessa::reports::GoogleProfileSection profile;
    profile.phone = "555-123-4567";
    profile.address = "12 Main Street";
    for (auto _ : state) {
        HtmlDocument doc(html);
        benchmark::DoNotOptimize(first_element_text(doc, WebsiteSelector::title));
        benchmark::DoNotOptimize(element_texts(doc, WebsiteSelector::h1));
        benchmark::DoNotOptimize(find_local_business_schema(doc));
        benchmark::DoNotOptimize(count_body_words(doc));
        auto text = readable_text(doc);
        benchmark::DoNotOptimize(detect_blocked_page("Bakery", text));
        benchmark::DoNotOptimize(check_nap_consistency(profile, tel_link_addresses(doc), body_text(doc)));
        benchmark::DoNotOptimize(has_analytics(html) || has_pixel(html) || has_booking_or_contact(html) ||
                                 has_mixed_content(html));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HomePageChecks)->Unit(benchmark::kMillisecond);

void BM_RobotsTxt(benchmark::State& state) {
    std::string robots;
    while (robots.size() < 1'000'000)
        robots += "User-agent: bot" + std::to_string(robots.size()) + "\nDisallow: /x\n\n";
    robots += "User-agent: *\nDisallow: /\n";
    for (auto _ : state) benchmark::DoNotOptimize(robots_allows_ai_crawlers(robots));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * robots.size()));
}
BENCHMARK(BM_RobotsTxt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
