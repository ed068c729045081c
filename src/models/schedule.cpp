/*
 * Binds the schedule records to the JSON codec, with the details of their JSON form left to the
 * field tables in the header. Missed schedules are only written here, so they have no deserializer
 * beside them.
 */
#include "models/schedule.hpp"

namespace korvessa::models {

std::string serialize_schedule(const Schedule& s) { return json::to_json(s); }
std::string schedules_to_json(const std::vector<Schedule>& s) { return json::to_json(s); }
Result<Schedule> deserialize_schedule(const json::Value& v) { return json::from_value<Schedule>(v); }
Result<CreateScheduleInput> deserialize_create_schedule_input(const json::Value& v) {
    return json::from_value<CreateScheduleInput>(v);
}
std::string serialize_missed_schedules(const std::vector<MissedSchedule>& missed) {
    return json::to_json(missed);
}
std::optional<std::size_t> schedule_field_id(std::string_view key) { return json::field_index<Schedule>(key); }

}  // namespace korvessa::models
