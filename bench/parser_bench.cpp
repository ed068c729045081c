// Result-page parsing on a 1 MB Maps-like page with 40 cards (the shared
// benchmark page when present, else a generated one of the same shape),
// plus the whole-page fallback and the name key on their own.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "scanner/parser/fallback.hpp"
#include "scanner/parser/names.hpp"
#include "scanner/parser/page.hpp"

namespace {

using namespace korvessa::scanner::parser;

constexpr std::size_t kPageBytes = 1'000'000;

std::string card(int i) {
    const std::string name = "Business &#39;" + std::to_string(i) + "&#39; Caf\u00E9";
    return "<div class=\"Nv2PK THOPZb CpccDe \" role=\"article\" aria-label=\"" + name +
           "\" tabindex=\"-1\">\n"
           "<a class=\"hfpxzc\" aria-label=\"" +
           name + "\" href=\"https://maps.example/maps/place/x/@40.7" + std::to_string(i) + ",-73.9" +
           std::to_string(i) + ",17z/data=!3m1!1s0x" + std::to_string(1000 + i) +
           "a%3A0x2c6533!8m2&amp;hl=en\"></a>\n"
           "<div class=\"NrDZNb\"><div class=\"qBF1Pd fontHeadlineSmall \">" +
           name +
           "</div></div>\n"
           "<span class=\"ZkP5Je\" aria-label=\"4.4 stars 1,872 Reviews\" role=\"img\"><span "
           "class=\"MW4etd\">4.4"
           "</span><span class=\"UY7F9\">(1,872)</span></span>\n"
           "<div class=\"W4Efsd\">Italian restaurant \u00B7 $$ \u00B7 " +
           std::to_string(100 + i) +
           " Spring St</div>\n"
           "<div class=\"W4Efsd\">Open \u00B7 Closes 11 PM</div>\n"
           "<div class=\"Rwjeuc\"><a class=\"lcr4fd\" href=\"https://example.com/\" "
           "aria-label=\"Website\">W</a>"
           "<button aria-label=\"Directions\">D</button></div>\n</div>\n";
}

// A page of the shape of the live result list: head, a large inline script,
// 40 cards with filler between them, padded to 1 MB.
std::string generated_page() {
    std::mt19937 rng(42);
    std::string filler;
    for (int i = 0; i < 700; ++i) {
        filler += "<div class=\"f" + std::to_string(rng() % 1000) + "\"><span>filler text " +
                  std::to_string(rng()) + "</span></div>\n";
    }
    std::string page = "<!DOCTYPE html><html><head><title>pizza - Maps</title><script>var a=[";
    while (page.size() < 700'000) page += std::to_string(rng()) + ",\"x<y && y>z\",";
    page += "];</script></head><body><div role=\"feed\">\n";
    for (int i = 1; i <= 40; ++i) page += card(i) + filler.substr(0, 4000);
    page += "</div>";
    while (page.size() < kPageBytes - 20) page += "<i class=\"pad\"></i>";
    page += "</body></html>";
    return page;
}

const std::string& page() {
    static const std::string p = [] {
        std::ifstream f(std::string(KORVESSA_SHARED_DIR) + "/bench-data/maps-results-1mb.html",
                        std::ios::binary);
        if (!f) return generated_page();
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }();
    return p;
}

void BM_ParseResultsPage(benchmark::State& state) {
    const std::string& html = page();
    const bool ignore_sponsored = state.range(0) != 0;
    for (auto _ : state) {
        auto r = parse_results_page(html, "L'Artusi", ignore_sponsored, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ParseResultsPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The slow path: a page whose cards all fail, read by the whole-page patterns.
void BM_FallbackWholePage(benchmark::State& state) {
    const std::string& html = page();
    for (auto _ : state) {
        auto r = extract_results_fallback(html);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_FallbackWholePage)->Unit(benchmark::kMillisecond);

void BM_NormalizeBusinessName(benchmark::State& state) {
    const std::string name = state.range(0) == 0 ? "Joe&#39;s Pizza &amp; Grill, Inc."
                                                 : "Caf\u00E9 Z\u00FCrich \u2014 \u039F\u0394\u039F\u03A3";
    for (auto _ : state) {
        auto key = normalize_business_name(name);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_NormalizeBusinessName)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
