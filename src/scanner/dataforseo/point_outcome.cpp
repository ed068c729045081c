/*
 * Turns one returned Maps task into a point outcome by checking its status, then walking the items
 * of its first result. Listings are cleaned before they are compared or kept, so matching and
 * storage see the same name. Error outcomes leave early with the cost already filled in, so a
 * failed task is still charged.
 */
#include "scanner/dataforseo/point_outcome.hpp"

#include <fmt/format.h>

#include <limits>

#include "scanner/parser/names.hpp"
#include "util/text.hpp"

namespace korvessa::scanner::dataforseo {

PointOutcome PointOutcome::failure(std::size_t point_index, std::string error, bool transient, double cost) {
    PointOutcome o;
    o.point_index = point_index;
    o.error = std::move(error);
    o.transient = transient;
    o.cost = cost;
    return o;
}

namespace {

// An absent text stays absent instead of becoming an empty string.
std::optional<std::string> cleaned(const std::optional<std::string>& text, std::size_t limit) {
    if (!text) return std::nullopt;
    return util::clean_outside_text(*text, limit);
}

}  // namespace

models::TopResult top_result_from_item(const SerpItem& item) {
    // The service's texts reach the database, the front end and agents.
    models::TopResult r;
    r.name = util::clean_outside_text(item.title, util::kOutsideNameMaxChars);
    if (item.rating) {
        r.rating = item.rating->value;
        const auto& votes = item.rating->votes_count;
        // A count outside the 32-bit range is left out, not wrapped: 3000000000 exceeds
        // 2147483647, so review_count stays unset here.
        if (votes && *votes >= std::numeric_limits<std::int32_t>::min() &&
            *votes <= std::numeric_limits<std::int32_t>::max())
            r.review_count = static_cast<std::int32_t>(*votes);
    }
    r.place_id = cleaned(item.place_id, util::kOutsideLinkMaxChars);
    r.place_url = cleaned(item.url, util::kOutsideLinkMaxChars);
    r.domain = cleaned(item.domain, util::kOutsideLinkMaxChars);
    r.address = cleaned(item.address, util::kOutsideAddressMaxChars);
    r.latitude = item.latitude;
    r.longitude = item.longitude;
    r.category = cleaned(item.category, util::kOutsideNameMaxChars);
    return r;
}

PointOutcome task_result_to_point(const SerpTask& task, std::size_t point_index, double envelope_cost,
                                  std::string_view business_name) {
    PointOutcome out;
    out.point_index = point_index;
    out.cost = task.cost > 0.0 ? task.cost : envelope_cost;  // a NaN task cost takes the envelope's

    // The failure is not marked transient, even for 40602; pending alone tells the caller that the
    // task is unfinished.
    if (task.status_code != kTaskDone) {
        out.error = fmt::format("DataForSEO task {} error {}: {}",
                                util::clean_outside_text(task.id, util::kOutsideNameMaxChars), task.status_code,
                                util::clean_outside_text(task.status_message, util::kOutsideMessageMaxChars));
        out.pending = task.status_code == kTaskNotReady;
        return out;
    }
    // An items list that is present but empty passes this test and gives a successful point with
    // found false.
    if (!task.result || task.result->empty() || !task.result->front().items) {
        out.error = fmt::format("DataForSEO returned no result for task {}", task.id);
        return out;
    }

    const std::string target = parser::normalize_business_name(business_name);
    std::uint32_t position = 0;
    for (const SerpItem& item : *task.result->front().items) {
        if (item.type != "maps_search") continue;
        models::TopResult listed = top_result_from_item(item);
        // Counted after the type filter: with one item of another type followed by two maps_search
        // items, a match on the last one has rank 2.
        ++position;
        // The first match wins. A match at position 25 sets found but leaves rank empty, and the
        // listing is not among the 20 kept.
        if (!out.found && parser::normalize_business_name(listed.name) == target) {
            out.found = true;
            if (position <= kMaxTopResults) out.rank = position;
        }
        // Moving comes last because the name is read above.
        if (out.top_results.size() < kMaxTopResults) out.top_results.push_back(std::move(listed));
    }
    return out;
}

}  // namespace korvessa::scanner::dataforseo
