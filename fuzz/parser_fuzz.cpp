// Arbitrary bytes as a result page: the parser must return (never crash or
// hang) and its result must keep its own promises.
// Input layout: byte 0 picks the options, then the target name up to the
// first line feed, then the page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scanner/parser/parser.hpp"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvessa::scanner::parser;
    if (size == 0) return 0;
    const bool ignore_sponsored = (data[0] & 1) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t lf = rest.find('\n');
    const std::string_view target = lf == std::string_view::npos ? std::string_view() : rest.substr(0, lf);
    const std::string_view page = lf == std::string_view::npos ? rest : rest.substr(lf + 1);

    const ParsedResults r = parse_results_page(page, target, ignore_sponsored, nullptr);
    check(r.top_results.size() <= 20);
    check(!r.rank || (r.found && *r.rank >= 1 && *r.rank <= 20));
    if (r.rank) {
        check(normalize_business_name(r.top_results[static_cast<std::size_t>(*r.rank - 1)].name) ==
              normalize_business_name(target));
    }

    // The pieces on their own, on the same bytes.
    const std::string key = normalize_business_name(page);
    check(normalize_business_name(key) == key);
    (void)parse_result_card(page);
    (void)extract_results_fallback(page);
    (void)strip_rating_suffix(page);
    (void)looks_like_address(page);
    (void)parse_place_id(page);
    (void)is_business_name_candidate(page);
    (void)decode_html_entities(page);
    return 0;
}
