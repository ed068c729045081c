// Feeds arbitrary bytes to every shared record reader (from text and from a
// parsed value) and to the stored business-list reader. Whatever reads must
// write and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "models/project.hpp"
#include "models/scan.hpp"
#include "models/schedule.hpp"
#include "models/settings.hpp"

namespace {

using namespace korvessa;

template <class T>
void check_record(std::string_view text, const json::Value* value) {
    (void)json::from_text<T>(text);
    if (!value) return;
    auto r = json::from_value<T>(*value);
    if (!r) return;
    std::string once = json::to_json(*r);
    auto parsed = json::parse_value(once);
    if (!parsed) __builtin_trap();  // we wrote text our own parser refuses
    // A non-finite double is written as null and may then be refused; when it
    // reads, it must read to the same text.
    if (auto again = json::from_value<T>(*parsed); again && json::to_json(*again) != once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = json::parse_value(text);
    const json::Value* v = value ? &*value : nullptr;
    check_record<models::Project>(text, v);
    check_record<models::CreateProjectInput>(text, v);
    check_record<models::AppSettings>(text, v);
    check_record<models::Schedule>(text, v);
    check_record<models::CreateScheduleInput>(text, v);

    auto list = models::parse_top_results(text);
    if (!list.empty()) {
        std::string once = models::serialize_top_results(list);
        if (models::serialize_top_results(models::parse_top_results(once)) != once) __builtin_trap();
    }
    return 0;
}
