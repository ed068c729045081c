/*
 * Writes a Maps task as a JSON object and a batch of tasks as a JSON array. Fields with defaults,
 * such as `depth` and `search_this_area`, are written even when unchanged; only `priority` and
 * `tag` can be absent.
 */
#include "scanner/dataforseo/wire.hpp"

namespace korvessa::json {

void Codec<scanner::dataforseo::MapsTaskRequest>::write(Writer& w,
                                                        const scanner::dataforseo::MapsTaskRequest& t) {
    w.begin_object();
    w.key("keyword");
    w.string(t.keyword);
    w.key("location_coordinate");
    w.string(t.location_coordinate);
    w.key("depth");
    w.integer(t.depth);
    w.key("max_crawl_pages");
    w.integer(t.max_crawl_pages);
    w.key("search_this_area");
    w.boolean(t.search_this_area);
    w.key("se_domain");
    w.string(t.se_domain);
    w.key("language_code");
    w.string(t.language_code);
    // Live tasks carry neither: an unset field is left out, never written as null.
    if (t.priority) {
        w.key("priority");
        w.integer(*t.priority);
    }
    if (t.tag) {
        w.key("tag");
        w.string(*t.tag);
    }
    w.end_object();
}

}  // namespace korvessa::json

namespace korvessa::scanner::dataforseo {

// The whole batch becomes one body; a batch of one task is still an array with one element.
std::string encode_task_batch(const std::vector<MapsTaskRequest>& tasks) { return json::to_json(tasks); }

}  // namespace korvessa::scanner::dataforseo
