#pragma once
// Standing scan plans and missed runs offered to the user.
#include "models/enums.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::models {

struct Schedule {
    std::string id;
    std::string project_id;
    ScheduleFrequency frequency = ScheduleFrequency::weekly;
    std::optional<std::int32_t> day_of_week;
    std::optional<std::int32_t> day_of_month;
    std::string time_of_day;
    bool enabled = false;
    bool scan_all_keywords = false;
    std::optional<std::vector<std::string>> selected_keywords;
    std::optional<std::string> scan_type;
    std::optional<std::string> api_mode;
    std::optional<std::string> last_run_at;
    std::optional<std::string> next_run_at;
    std::string created_at;
    friend bool operator==(const Schedule&, const Schedule&) = default;
};

struct CreateScheduleInput {
    std::string project_id;
    ScheduleFrequency frequency = ScheduleFrequency::weekly;
    std::optional<std::int32_t> day_of_week;
    std::optional<std::int32_t> day_of_month;
    std::string time_of_day;
    bool enabled = false;
    bool scan_all_keywords = false;
    std::optional<std::vector<std::string>> selected_keywords;
    std::optional<std::string> scan_type;
    std::optional<std::string> api_mode;
    friend bool operator==(const CreateScheduleInput&, const CreateScheduleInput&) = default;
};

struct MissedSchedule {
    std::string schedule_id;
    std::string project_id;
    std::string project_name;
    std::optional<std::string> scheduled_at;
    std::uint64_t keyword_count = 0;
    bool local = false;
    friend bool operator==(const MissedSchedule&, const MissedSchedule&) = default;
};

std::string serialize_schedule(const Schedule& s);
std::string schedules_to_json(const std::vector<Schedule>& s);
Result<Schedule> deserialize_schedule(const json::Value& v);
Result<CreateScheduleInput> deserialize_create_schedule_input(const json::Value& v);
std::optional<std::size_t> schedule_field_id(std::string_view key);

}  // namespace korvessa::models

namespace korvessa::json {
template <>
struct RecordInfo<models::Schedule> {
    using T = models::Schedule;
    static constexpr std::string_view name = "Schedule";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("project_id", &T::project_id), field("frequency", &T::frequency),
        field("day_of_week", &T::day_of_week), field("day_of_month", &T::day_of_month),
        field("time_of_day", &T::time_of_day), field("enabled", &T::enabled),
        field("scan_all_keywords", &T::scan_all_keywords), field("selected_keywords", &T::selected_keywords),
        field("scan_type", &T::scan_type), field("api_mode", &T::api_mode), field("last_run_at", &T::last_run_at),
        field("next_run_at", &T::next_run_at), field("created_at", &T::created_at));
};
template <>
struct RecordInfo<models::CreateScheduleInput> {
    using T = models::CreateScheduleInput;
    static constexpr std::string_view name = "CreateScheduleInput";
    static constexpr auto fields = std::make_tuple(
        field("project_id", &T::project_id), field("frequency", &T::frequency),
        field("day_of_week", &T::day_of_week), field("day_of_month", &T::day_of_month),
        field("time_of_day", &T::time_of_day), field("enabled", &T::enabled),
        field("scan_all_keywords", &T::scan_all_keywords), field("selected_keywords", &T::selected_keywords),
        field("scan_type", &T::scan_type), field("api_mode", &T::api_mode));
};
template <>
struct RecordInfo<models::MissedSchedule> {
    using T = models::MissedSchedule;
    static constexpr std::string_view name = "MissedSchedule";
    static constexpr auto fields = std::make_tuple(
        field("schedule_id", &T::schedule_id), field("project_id", &T::project_id),
        field("project_name", &T::project_name), field("scheduled_at", &T::scheduled_at),
        field("keyword_count", &T::keyword_count), field("local", &T::local));
};
}  // namespace korvessa::json
