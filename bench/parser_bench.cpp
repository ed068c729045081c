// Result-page parsing on the shared 1 MB Maps-like page with 40 cards, plus
// the whole-page fallback and the name key on their own.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "scanner/parser/fallback.hpp"
#include "scanner/parser/names.hpp"
#include "scanner/parser/page.hpp"

namespace {

using namespace korvessa::scanner::parser;

// The shared page and its SHA-256: a missing or changed page ends the run
// rather than timing some other input.
constexpr const char* kPagePath = KORVESSA_SHARED_DIR "/bench-data/maps-results-1mb.html";
constexpr const char* kPageSha256 = "aa67b650d6b730998e6db68c3fd02d66c5a26f836b9e2d9e3c66e33f589fe754";

std::string sha256_hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

const std::string& page() {
    static const std::string p = [] {
        std::ifstream f(kPagePath, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "parser_bench: the benchmark page %s is missing\n", kPagePath);
            std::exit(1);
        }
        std::ostringstream s;
        s << f.rdbuf();
        std::string text = s.str();
        if (auto sum = sha256_hex(text); sum != kPageSha256) {
            std::fprintf(stderr, "parser_bench: %s has SHA-256 %s, expected %s\n", kPagePath, sum.c_str(),
                         kPageSha256);
            std::exit(1);
        }
        return text;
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
