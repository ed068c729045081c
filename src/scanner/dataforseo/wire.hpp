#pragma once
// The JSON exchanged with the DataForSEO API: the Maps task we send and the
// records the five replies are read into.
//
// Replies are read strictly: unknown keys are skipped, nearly every known key
// may be missing, but a wrong JSON type, a null where none is allowed, or a
// known key repeated in one object makes the whole reply unreadable.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "util/error.hpp"

namespace korvessa::scanner::dataforseo {

// One Maps search task. Unset optional fields are left out of the object.
struct MapsTaskRequest {
    std::string keyword;
    std::string location_coordinate;  // "lat,lng,14z", both with 7 decimals
    std::int32_t depth = 20;
    std::int32_t max_crawl_pages = 5;
    bool search_this_area = false;
    std::string se_domain;
    std::string language_code = "en";
    std::optional<std::int32_t> priority;  // queue mode only
    std::optional<std::string> tag;        // queue mode only: the point index
    friend bool operator==(const MapsTaskRequest&, const MapsTaskRequest&) = default;
};

// The frame of every reply. status_code 20000 is success; callers check it.
template <class Task>
struct Envelope {
    std::int32_t status_code = 0;
    std::string status_message;
    double cost = 0.0;
    std::vector<Task> tasks;
};

struct Rating {
    std::optional<double> value;
    std::optional<std::int64_t> votes_count;
};

struct SerpItem {
    std::string type;   // required
    std::string title;  // the business's name
    std::optional<Rating> rating;
    std::optional<std::string> domain;
    std::optional<std::string> address;
    std::optional<std::string> place_id;
    std::optional<std::string> category;
    std::optional<std::string> url;
    std::optional<double> latitude;
    std::optional<double> longitude;
};

struct SerpTaskResult {
    std::optional<std::vector<SerpItem>> items;
};

// A task of the live reply and of the task_get reply.
struct SerpTask {
    std::string id;
    std::int32_t status_code = 0;  // 20000 done, 40602 not finished yet
    std::string status_message;
    double cost = 0.0;
    std::optional<std::vector<SerpTaskResult>> result;
};

struct Money {
    std::optional<double> balance;
};

struct UserDataResult {
    std::optional<Money> money;
};

struct UserDataTask {
    std::optional<std::vector<UserDataResult>> result;
};

struct PostedTaskData {
    std::string tag;
};

// One acknowledgement of a task_post reply.
struct PostedTask {
    std::string id;
    std::int32_t status_code = 0;
    std::string status_message;
    double cost = 0.0;
    std::optional<PostedTaskData> data;
};

struct ReadyTask {
    std::string id;
    std::string tag;
};

struct ReadyWrapper {
    std::optional<std::vector<ReadyTask>> result;
};

// The request body of a task batch: a compact JSON array of the tasks in
// order. REQUIRES: tasks is not empty.
std::string encode_task_batch(const std::vector<MapsTaskRequest>& tasks);

// What callers report for every unreadable reply, whatever its cause.
inline constexpr std::string_view kReplyDecodeError = "error decoding response body";

// What one reply of an endpoint may cost: its body (the transfer stops past
// it) and the values its parse may build. Real replies are far smaller: an
// account answer some tens of KB, a Maps task of 20 items a few hundred KB
// at most, 100 acknowledgements or a ready feed of up to 1000 tasks well
// under 1 MiB. The bound on values keeps the parse tree (about 120 bytes a
// value) within a few times the body cap.
struct ReplyBounds {
    std::size_t body_bytes = 0;
    std::size_t values = 0;
    int depth = 32;
};

template <class Task>
inline constexpr ReplyBounds kReplyBounds{};  // every reply record names its own
template <>
inline constexpr ReplyBounds kReplyBounds<UserDataTask>{1024 * 1024, 25'000};
template <>
inline constexpr ReplyBounds kReplyBounds<SerpTask>{4 * 1024 * 1024, 50'000};
template <>
inline constexpr ReplyBounds kReplyBounds<PostedTask>{2 * 1024 * 1024, 25'000};
template <>
inline constexpr ReplyBounds kReplyBounds<ReadyWrapper>{4 * 1024 * 1024, 50'000};

// Reads a reply body (whitespace allowed around the one JSON value) as the
// Envelope of Task, within kReplyBounds<Task>. The error names the fault and
// its position ("duplicate field `cost` at line 1 column 40"), for
// diagnostics; callers show kReplyDecodeError instead, except for a reply
// past its bounds (code json::kParseLimitExceeded: "more than 50000 JSON
// values"), whose text names the bound.
template <class Task>
Result<Envelope<Task>> read_dataforseo_reply(std::string_view body);

}  // namespace korvessa::scanner::dataforseo

namespace korvessa::json {

template <>
struct Codec<scanner::dataforseo::MapsTaskRequest> {
    static void write(Writer& w, const scanner::dataforseo::MapsTaskRequest& t);
};

template <class Task>
struct RecordInfo<scanner::dataforseo::Envelope<Task>> {
    using T = scanner::dataforseo::Envelope<Task>;
    static constexpr std::string_view name = "Envelope";
    static constexpr auto fields =
        std::make_tuple(field_or_default("status_code", &T::status_code),
                        field_or_default("status_message", &T::status_message),
                        field_or_default("cost", &T::cost), field_or_default("tasks", &T::tasks));
};

template <>
struct RecordInfo<scanner::dataforseo::Rating> {
    using T = scanner::dataforseo::Rating;
    static constexpr std::string_view name = "Rating";
    static constexpr auto fields =
        std::make_tuple(field("value", &T::value), field("votes_count", &T::votes_count));
};

template <>
struct RecordInfo<scanner::dataforseo::SerpItem> {
    using T = scanner::dataforseo::SerpItem;
    static constexpr std::string_view name = "SerpItem";
    static constexpr auto fields = std::make_tuple(
        field("type", &T::type), field_or_default("title", &T::title), field("rating", &T::rating),
        field("domain", &T::domain), field("address", &T::address), field("place_id", &T::place_id),
        field("category", &T::category), field("url", &T::url), field("latitude", &T::latitude),
        field("longitude", &T::longitude));
};

template <>
struct RecordInfo<scanner::dataforseo::SerpTaskResult> {
    using T = scanner::dataforseo::SerpTaskResult;
    static constexpr std::string_view name = "SerpTaskResult";
    static constexpr auto fields = std::make_tuple(field("items", &T::items));
};

template <>
struct RecordInfo<scanner::dataforseo::SerpTask> {
    using T = scanner::dataforseo::SerpTask;
    static constexpr std::string_view name = "SerpTask";
    static constexpr auto fields =
        std::make_tuple(field_or_default("id", &T::id), field_or_default("status_code", &T::status_code),
                        field_or_default("status_message", &T::status_message),
                        field_or_default("cost", &T::cost), field("result", &T::result));
};

template <>
struct RecordInfo<scanner::dataforseo::Money> {
    using T = scanner::dataforseo::Money;
    static constexpr std::string_view name = "Money";
    static constexpr auto fields = std::make_tuple(field("balance", &T::balance));
};

template <>
struct RecordInfo<scanner::dataforseo::UserDataResult> {
    using T = scanner::dataforseo::UserDataResult;
    static constexpr std::string_view name = "UserDataResult";
    static constexpr auto fields = std::make_tuple(field("money", &T::money));
};

template <>
struct RecordInfo<scanner::dataforseo::UserDataTask> {
    using T = scanner::dataforseo::UserDataTask;
    static constexpr std::string_view name = "UserDataTask";
    static constexpr auto fields = std::make_tuple(field("result", &T::result));
};

template <>
struct RecordInfo<scanner::dataforseo::PostedTaskData> {
    using T = scanner::dataforseo::PostedTaskData;
    static constexpr std::string_view name = "PostedTaskData";
    static constexpr auto fields = std::make_tuple(field_or_default("tag", &T::tag));
};

template <>
struct RecordInfo<scanner::dataforseo::PostedTask> {
    using T = scanner::dataforseo::PostedTask;
    static constexpr std::string_view name = "PostedTask";
    static constexpr auto fields =
        std::make_tuple(field_or_default("id", &T::id), field_or_default("status_code", &T::status_code),
                        field_or_default("status_message", &T::status_message),
                        field_or_default("cost", &T::cost), field("data", &T::data));
};

template <>
struct RecordInfo<scanner::dataforseo::ReadyTask> {
    using T = scanner::dataforseo::ReadyTask;
    static constexpr std::string_view name = "ReadyTask";
    static constexpr auto fields =
        std::make_tuple(field_or_default("id", &T::id), field_or_default("tag", &T::tag));
};

template <>
struct RecordInfo<scanner::dataforseo::ReadyWrapper> {
    using T = scanner::dataforseo::ReadyWrapper;
    static constexpr std::string_view name = "ReadyWrapper";
    static constexpr auto fields = std::make_tuple(field("result", &T::result));
};

}  // namespace korvessa::json

namespace korvessa::scanner::dataforseo {

template <class Task>
Result<Envelope<Task>> read_dataforseo_reply(std::string_view body) {
    static_assert(kReplyBounds<Task>.values > 0, "a reply record without bounds");
    return json::from_text<Envelope<Task>>(body, json::ParseLimits{kReplyBounds<Task>.values, kReplyBounds<Task>.depth});
}

}  // namespace korvessa::scanner::dataforseo
