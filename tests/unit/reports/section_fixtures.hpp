/*
 * Builds two JSON texts for tests of code that reads or writes stored sections, one with the
 * optional keys written out and one without them. Both functions are pure and return a fresh
 * string on each call, so a test may edit its copy without affecting another. The texts are raw
 * string literals with no spaces between tokens, so a byte-for-byte comparison depends on key
 * order, number form and escapes staying exactly as written.
 */
#pragma once
// Stored sections documents in their exact written form.
#include <string>

namespace korvessa::reports::testing {

// The same moment is typed out by hand in the seven collected_at values of full_document, not
// inserted from here, so changing one means changing the others. The supplied_at value there is a
// different time, with a fraction of a second.
inline constexpr const char* kAt = "2024-05-01T12:00:00+00:00";

// Every key of every record, many filled, in declaration order.
inline std::string full_document() {
    // Backslashes in a raw literal reach the text unchanged, so \" and \n here are JSON escapes:
    // the parsed name is Rival "Pipes" and the address holds a real line break. Edge values are
    // deliberate parts of the text: h1_count is 4294967295, the largest unsigned 32-bit number,
    // review_count is -1, and empty strings and empty arrays stand beside nulls, which are
    // distinct in JSON. The explicit std::string makes the later + an append, since two bare
    // literals cannot be added.
    return std::string(
               R"({"map_visibility":{"grid_size":7,"grid_shape":"hexagon","found_points":10,"total_points":40,)"
               R"("top3_count":4,"top3_pct":10.0,"avg_rank":8.8,"best_rank":1,"worst_rank":20,)"
               R"("point_ranks":[3,null,12],"competitor_table":[{"place_id":"ChIJc1","name":"Rival \"Pipes\"",)"
               R"("rating":4.7,"review_count":312,"category":"Plumber","presence_pct":92.5,"avg_rank":2.25,)"
               R"("top3_count":30},{"place_id":null,"name":"Other","rating":null,"review_count":null,)"
               R"("category":null,"presence_pct":5.0,"avg_rank":null,"top3_count":null}],)"
               R"("competitor_point_ranks":[1,2,null],"grid_asset":"grid.png",)"
               R"("competitor_grid_asset":null,"collected_at":"2024-05-01T12:00:00+00:00",)"
               R"("source":"grid scan for 'plumber'"},)") +
           R"("google_profile":{"claimed":true,"rating":4.5,"review_count":-1,"categories":[],)"
           R"("primary_category":"Plumber","phone":"","address":"1 Main St\nSpringfield",)"
           R"("website_url":"https://example.com/","hours":[["Mon","8am-5pm"]],"description":null,)"
           R"("review_sample":[{"reviewer":"Zoë","stars":5.0,"text":"Great \\ fast","owner_replied":false}],)"
           R"("panel_url":null,"collected_at":"2024-05-01T12:00:00+00:00","source":"scan data + Google Maps panel"},)"
           R"("website_speed":{"measurement":{"psi":{"lcp_ms":2100.0,"cls":0.05,"ttfb_ms":300.0,)"
           R"("performance_score":null,"field_data_present":false}},"desktop_screenshot":"screenshot-desktop.jpg",)"
           R"("mobile_screenshot":null,"website_url":"https://example.com/","collected_at":"2024-05-01T12:00:00+00:00",)"
           R"("source":"measured"},)"
           R"("content_seo":{"title":"Home","meta_description":"","h1_count":4294967295,"h1_text":null,)"
           R"("has_localbusiness_schema":false,"has_canonical":true,"has_og_title":null,"has_og_image":null,)"
           R"("viewport_ok":true,"nap_consistent":null,"word_count":0,"website_url":"https://example.com/",)"
           R"("collected_at":"2024-05-01T12:00:00+00:00","source":"fetched"},)"
           R"("conversion_tracking":{"has_click_to_call":true,"has_analytics":false,"has_pixel":null,)"
           R"("has_booking_or_contact":null,"website_url":null,"collected_at":"2024-05-01T12:00:00+00:00",)"
           R"("source":"not_assessed"},)"
           R"("trust_security":{"https":true,"www_redirects":null,"spf":false,"dmarc":null,)"
           R"("website_url":"https://example.com/","collected_at":"2024-05-01T12:00:00+00:00","source":"fetched"},)"
           R"("ai_readiness":{"ai_crawlers_allowed":null,"structured_data":null,"llms_txt":null,"robots_url":null,)"
           R"("collected_at":"2024-05-01T12:00:00+00:00","source":"not_assessed"},)"
           R"("blockers":[{"section":"website_speed","reason":"timeout","detail":"timed out","asset_slot":null,)"
           R"("resolved_by":"agent"}],)"
           R"("agent_supplied":[{"section":"google_profile","fields":["phone"],"method":"called the business",)"
           R"("supplied_at":"2024-05-02T08:00:00.5+00:00"}],)"
           R"("grid_capture":{"theme":"light","zoom":"13"}})";
}

// Only what must be there: the seven sections with their required keys.
inline std::string minimal_document() {
    // Lists such as point_ranks and review_sample are present though empty, while keys like
    // grid_size, blockers and grid_capture are absent altogether, not null. The "t" in
    // collected_at is no timestamp, so this text suits only a reader that keeps that value as
    // plain text. Here top3_pct is the integer 0, where the full document writes 10.0.
    return R"({"map_visibility":{"found_points":0,"total_points":0,"top3_count":0,"top3_pct":0,"point_ranks":[],)"
           R"("competitor_table":[],"collected_at":"t","source":"s"},)"
           R"("google_profile":{"review_sample":[],"collected_at":"t","source":"s"},)"
           R"("website_speed":{"collected_at":"t","source":"s"},"content_seo":{"collected_at":"t","source":"s"},)"
           R"("conversion_tracking":{"collected_at":"t","source":"s"},)"
           R"("trust_security":{"collected_at":"t","source":"s"},"ai_readiness":{"collected_at":"t","source":"s"}})";
}

}  // namespace korvessa::reports::testing
