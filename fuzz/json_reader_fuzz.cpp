// Feeds arbitrary bytes to the strict text parser and a record reader.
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
    }
    (void)korvessa::json::from_text<Probe>(text);
    return 0;
}
