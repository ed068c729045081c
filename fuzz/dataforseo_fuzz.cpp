// Arbitrary bytes as a DataForSEO reply, read as each of the four replies
// the scans and the account check receive, then turned into what the scan
// keeps: point outcomes, submission pairings, the ready feed.
// Input layout: byte 0 picks the HTTP status (2xx mostly) and whether the
// body broke off; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scanner/dataforseo/point_outcome.hpp"
#include "scanner/dataforseo/queue.hpp"
#include "scanner/dataforseo/reply.hpp"

namespace {

using namespace korvessa::scanner::dataforseo;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

template <class Task>
ApiResult<Envelope<Task>> read_as(const korvessa::util::HttpResult& reply) {
    auto r = interpret_reply<Task>(reply, [](std::string_view line) { check(!line.empty()); });
    if (!r) check(!r.error().text.empty());
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr int kStatuses[] = {200, 200, 200, 200, 201, 204, 401, 402, 404, 429, 500, 503};
    korvessa::util::HttpResponse response;
    response.status = kStatuses[(data[0] & 0x7F) % std::size(kStatuses)];
    response.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 0x80) response.body_error = "transfer closed with outstanding read data remaining";
    const korvessa::util::HttpResult reply(response);

    if (auto live = read_as<SerpTask>(reply)) {
        check(live->status_code == 20000);
        std::size_t point = 0;
        for (const SerpTask& task : live->tasks) {
            PointOutcome o = task_result_to_point(task, point, live->cost, "Joe's Pizza");
            check(o.point_index == point++);
            check(o.top_results.size() <= kMaxTopResults);
            check(!o.rank || (o.found && *o.rank >= 1 && *o.rank <= kMaxTopResults));
            check(o.error.has_value() != (task.status_code == kTaskDone && task.result && !task.result->empty() &&
                                          task.result->front().items));
        }
    }
    if (auto posted = read_as<PostedTask>(reply)) {
        const std::vector<std::size_t> chunk = {0, 1, 2, 7, 12};
        std::unordered_set<std::string> acknowledged;
        auto outcomes = match_submission_acks(chunk, posted->tasks, acknowledged, [](std::string_view) {});
        check(outcomes.size() == chunk.size());  // every point once
        (void)parse_submission_ack(outcomes);
    }
    if (auto ready = read_as<ReadyWrapper>(reply)) {
        auto tasks = collect_ready_tasks(*ready);
        for (const auto& t : tasks) check(!t.id.empty());
        PendingTasks pending;
        for (std::size_t i = 0; i < tasks.size() && i < 8; ++i) pending.emplace(tasks[i].id, i);
        check(ready_pending_tasks(pending, tasks).size() == pending.size());
    }
    (void)read_as<UserDataTask>(reply);
    return 0;
}
