// Feeds arbitrary bytes to the strict text parser (bounded and not), the
// value count of request bodies and a record reader.
#include "json/codec.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {
struct Probe {
    std::string id;
    std::optional<std::int32_t> n;
    std::vector<double> xs;
    std::optional<std::vector<std::optional<std::int32_t>>> ranks;
};
std::size_t values_in(const korvessa::json::Node& n) {
    std::size_t total = 1;
    for (const auto& item : n.items) total += values_in(item);
    for (const auto& m : n.members) total += values_in(m.value);
    return total;
}
}  // namespace

template <>
struct korvessa::json::RecordInfo<Probe> {
    static constexpr std::string_view name = "Probe";
    static constexpr auto fields = std::make_tuple(field("id", &Probe::id), field("n", &Probe::n),
                                                   field("xs", &Probe::xs), field("ranks", &Probe::ranks));
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto node = korvessa::json::parse_text(text)) {
        std::string out;
        korvessa::json::append_value(out, korvessa::json::to_value(*node));
        // What we write must parse again.
        if (!korvessa::json::parse_text(out)) __builtin_trap();
        // The cheap count is exact for JSON, and a bound of exactly that many values passes.
        const std::size_t values = values_in(*node);
        if (korvessa::json::count_json_values(text) != values) __builtin_trap();
        if (!korvessa::json::parse_text(text, korvessa::json::ParseLimits{values})) __builtin_trap();
        auto short_by_one = korvessa::json::parse_text(text, korvessa::json::ParseLimits{values - 1});
        if (short_by_one || short_by_one.error().code != korvessa::json::kParseLimitExceeded) __builtin_trap();
    }
    (void)korvessa::json::from_text<Probe>(text);
    return 0;
}
