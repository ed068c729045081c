// The website audit's page work on a home page at the 2 MiB body limit:
// one parse, then every check; and robots.txt at its 1 MiB limit.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "reports/audit/page_checks.hpp"
#include "reports/audit/speed_fallback.hpp"

namespace {

using namespace korvessa::reports;

std::string home_page() {
    std::string html =
        "<!doctype html><html><head><title>Bakery</title><meta name=description content='Bread'>"
        "<meta name=viewport content='width=device-width, initial-scale=1'>"
        "<script "
        "type=\"application/ld+json\">{\"@graph\":[{\"@type\":\"WebSite\"},{\"@type\":\"Bakery\"}]}</script>"
        "</head><body>";
    // Stops at the first card that reaches 2,000,000 bytes. That leaves about 97,000 bytes below 2
    // MiB (2,097,152) for the overshoot of one card and the closing markup.
    for (int i = 0; html.size() < 2'000'000; ++i) {
        // The running number makes each card's heading, link and image address distinct.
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
    // The same ten digits as the page's tel link, but written with dashes, so the two match only
    // once the format is set aside.
    profile.phone = "555-123-4567";
    profile.address = "12 Main Street";
    for (auto _ : state) {
        // Parsing is inside the timed loop; the calls below that take doc share this one tree.
        HtmlDocument doc(html);
        benchmark::DoNotOptimize(first_element_text(doc, WebsiteSelector::title));
        benchmark::DoNotOptimize(element_texts(doc, WebsiteSelector::h1));
        benchmark::DoNotOptimize(find_local_business_schema(doc));
        benchmark::DoNotOptimize(count_body_words(doc));
        // Kept in a variable because the blocked-page check on the next line reads it.
        auto text = readable_text(doc);
        benchmark::DoNotOptimize(detect_blocked_page("Bakery", text));
        benchmark::DoNotOptimize(check_nap_consistency(profile, tel_link_addresses(doc), body_text(doc)));
        // These work on the raw HTML, not on the parsed tree.
        benchmark::DoNotOptimize(has_analytics(html) || has_pixel(html) || has_booking_or_contact(html) ||
                                 has_mixed_content(html));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HomePageChecks)->Unit(benchmark::kMillisecond);

// Hostile home pages at the 2 MiB body limit. The figure that matters is the
// time per page (CPU) and the process's peak memory: run one page per process
// (--benchmark_filter=BM_HostilePage/<n>) for its own peak.
constexpr std::size_t kPageLimit = 2 * 1024 * 1024;

// Appends unit(0), unit(1) and so on while the result fits in kPageLimit. The last unit is never
// cut: with the 5 bytes of "<div>" the page ends at 419,430 units, or 2,097,150 bytes. A unit must
// not stay empty, or the loop would not end.
std::string filled(std::string html, const std::function<std::string(std::size_t)>& unit) {
    for (std::size_t i = 0;; ++i) {
        std::string next = unit(i);
        if (html.size() + next.size() > kPageLimit) return html;
        html += next;
    }
}

struct HostilePage {
    const char* name;
    // Builds the page on demand, so a process that runs one page holds only that page's text,
    // which keeps its peak memory meaningful.
    std::function<std::string()> make;
};

// A page's position is its benchmark argument. Inserting one in the middle renumbers those after
// it, and a changed count needs a new upper bound in the DenseRange below.
const std::vector<HostilePage>& hostile_pages() {
    static const std::vector<HostilePage> pages = {
        {"nested div", [] { return filled("", [](std::size_t) { return "<div>"; }); }},
        {"nested b", [] { return filled("", [](std::size_t) { return "<b>"; }); }},
        {"nested b, each different",
         [] { return filled("", [](std::size_t i) { return "<b id=" + std::to_string(i) + ">"; }); }},
        {"nested font", [] { return filled("", [](std::size_t) { return "<font color=red>"; }); }},
        {"nested tables", [] { return filled("", [](std::size_t) { return "<table><tr><td>"; }); }},
        {"b around div", [] { return filled("", [](std::size_t) { return "<b><div>"; }); }},
        {"misnested b and div", [] { return filled("", [](std::size_t) { return "<b><div></b>"; }); }},
        {"formatting reopened at every text",
         [] {
             // Closing the div leaves the 60 i elements on the parser's list of active formatting,
             // so the text in each following div reopens all of them. The classes differ because
             // the HTML standard keeps at most three identical entries on that list.
             std::string head = "<div>";
             for (int i = 0; i < 60; ++i) head += "<i class=" + std::to_string(i) + ">";
             return filled(head + "</div>", [](std::size_t) { return "<div>x</div>"; });
         }},
        {"one tag, all attributes",
         [] { return filled("<div", [](std::size_t i) { return " a" + std::to_string(i) + "=1"; }); }},
        {"unclosed p", [] { return filled("", [](std::size_t) { return "<p>"; }); }},
        {"empty comments", [] { return filled("", [](std::size_t) { return "x<!---->"; }); }},
        {"stray </p>", [] { return filled("", [](std::size_t) { return "</p>"; }); }},
        {"long attribute on a reopened b",
         [] { return filled("<b title='" + std::string(1'000'000, 'A') + "'>", [](std::size_t) { return "<p>x</p>"; }); }},
        {"divs after a style in svg",
         [] { return filled("<svg><style>", [](std::size_t) { return "<div>"; }); }},
        {"divs after a style in select",
         [] { return filled("<select><style></select>", [](std::size_t) { return "<div>"; }); }},
        // Within the tree budget: the deepest stack allowed, then tokens that
        // each scan it.
        {"deep stack, then end tags",
         [] {
             // No li is open, so each end tag searches through the 250 divs, finds nothing to
             // close and is ignored.
             std::string h;
             for (int i = 0; i < 250; ++i) h += "<div>";
             return filled(h, [](std::size_t) { return "</li>"; });
         }},
        {"deep stack, then list items",
         [] {
             std::string h;
             for (int i = 0; i < 250; ++i) h += "<div>";
             // Each li closes the one before it, so the depth stays at 251 however many follow.
             // With 4 bytes each the page is 601,250 bytes, well below the limit.
             for (int i = 0; i < 150'000; ++i) h += "<li>";
             return h;
         }},
        {"deep stack, then text",
         [] {
             std::string h;
             // One div fewer than above, so that the b brings the open elements to 250 again.
             for (int i = 0; i < 249; ++i) h += "<div>";
             return filled(h + "<b>", [](std::size_t) { return "x"; });
         }},
    };
    return pages;
}

void BM_HostilePage(benchmark::State& state) {
    // The index is not checked, so the registered range has to stay within the list.
    const HostilePage& page = hostile_pages()[static_cast<std::size_t>(state.range(0))];
    // Built once before the loop; only parsing and the checks are timed.
    const std::string html = page.make();
    state.SetLabel(page.name);
    bool flattened = false;
    for (auto _ : state) {
        HtmlDocument doc(html);
        // Any outcome other than as_fetched counts. The same text is parsed each time, so keeping
        // the last answer is enough.
        flattened = doc.how() != HtmlParse::as_fetched;
        benchmark::DoNotOptimize(first_element_text(doc, WebsiteSelector::title));
        benchmark::DoNotOptimize(element_texts(doc, WebsiteSelector::h1));
        benchmark::DoNotOptimize(find_local_business_schema(doc));
        benchmark::DoNotOptimize(count_body_words(doc));
        benchmark::DoNotOptimize(readable_text(doc));
        benchmark::DoNotOptimize(tel_link_addresses(doc));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["flattened"] = flattened ? 1 : 0;
    // Linux gives ru_maxrss in KiB, so 51,200 shows as 50. It is the highest value since the
    // process started and doesn't fall between pages.
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
// Both ends are included: 0 to 17 covers the 18 pages.
BENCHMARK(BM_HostilePage)->DenseRange(0, 17)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RobotsTxt(benchmark::State& state) {
    std::string robots;
    while (robots.size() < 1'000'000)
        robots += "User-agent: bot" + std::to_string(robots.size()) + "\nDisallow: /x\n\n";
    // The group for all bots comes last, behind about a megabyte of groups for other names.
    robots += "User-agent: *\nDisallow: /\n";
    for (auto _ : state) benchmark::DoNotOptimize(robots_allows_ai_crawlers(robots));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * robots.size()));
}
BENCHMARK(BM_RobotsTxt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
