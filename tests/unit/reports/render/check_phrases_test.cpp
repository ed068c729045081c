/*
 * Checks that the sentence reported for a failed check agrees with the inputs it was read from. A
 * shared fixture fills a ReportSections so that collect_findings reports trouble everywhere, and
 * tests edit their own copy of it before collecting. Findings go through check_phrase, which
 * yields a fault sentence and a kind, and that kind goes back to check_phrase_holds with the same
 * sections to confirm the claim. The last test covers check_action, which works from the finding
 * alone.
 */
#include "reports/render/check_phrases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <variant>

namespace korvessa::reports {
namespace {

// Sections that fail or warn on every one of the checks.
ReportSections failing_sections() {
    // The expected sentences below quote these figures, so a value changed here has to be changed
    // in the tables too. The sections are returned by value, so a caller can edit them without
    // touching another test.
    ReportSections s;
    auto& m = s.map_visibility;
    m.total_points = 49;
    m.found_points = 32;
    m.top3_count = 2;
    // Kept in step by hand with the count and the total above: 2 of 49 is about 4.08 percent. The
    // 100.0 keeps the division in floating point.
    m.top3_pct = 2 * 100.0 / 49;
    m.avg_rank = 14.1;
    m.best_rank = 1;
    m.worst_rank = 20;
    // As the one competitor, this row is both the average (4.8) and the top review count (1,312)
    // that the phrases compare against.
    CompetitorRow rival;
    rival.name = "Rival";
    rival.rating = 4.8;
    rival.review_count = 1312;
    m.competitor_table = {rival};
    auto& g = s.google_profile;
    g.claimed = false;
    g.categories = std::vector<std::string>{"Plumber"};
    // Present but empty means the listing is known to have no hours. An unset optional would mean
    // nothing is known, and the unclaimed phrase then leaves hours out. The same goes for the
    // empty description.
    g.hours = std::vector<HoursEntry>{};
    g.description = "";
    g.rating = 3.9;
    g.review_count = 12;
    // A single review without a reply gives the singular wording, "Your latest review". A second
    // one switches the phrase to a count.
    g.review_sample = {{"Ann", 5.0, "Good", false}};
    g.phone = "";
    // The tests that adjust speed figures reach them through std::get<SpeedMeasurement::Local>,
    // which throws if the variant holds another alternative, so this choice has to stay.
    SpeedMeasurement::Local local;
    // Read back as 5.2 seconds, while the server time of 950 stays in milliseconds. The 5,200,000
    // bytes read as 5.2 MB, so a megabyte here is 1,000,000 bytes.
    local.lcp_ms = 5200;
    local.cls = 0.31;
    local.ttfb_ms = 950;
    local.transfer_bytes = 5'200'000;
    s.website_speed.measurement = SpeedMeasurement{local};
    auto& c = s.content_seo;
    c.h1_count = 0;
    // Long enough to be faulted for length, and the phrase quotes the 170. A blank description
    // takes a different sentence.
    c.meta_description = std::string(170, 'x');
    c.has_localbusiness_schema = c.has_canonical = c.has_og_title = c.has_og_image = false;
    c.viewport_ok = c.nap_consistent = false;
    c.word_count = 1250 / 5;
    // Filled by position in this and the next two lines, so a member inserted or moved in one of
    // these structs shifts which value lands where.
    s.conversion_tracking = {false, false, false, false, std::nullopt, "", ""};
    s.trust_security = {false, false, false, false, std::nullopt, "", ""};
    s.ai_readiness = {false, false, false, std::nullopt, "", ""};
    return s;
}

// Takes the first finding with the given id. An empty result has two causes: no such finding,
// which is also recorded as a failure here, or a finding for which check_phrase names no fault,
// which is left to the caller to assert.
std::optional<CheckPhrase> phrase_of(const ReportSections& s, std::string_view id) {
    for (const Finding& f : collect_findings(s))
        if (f.id == id) return check_phrase(f, s);
    // ADD_FAILURE rather than a fatal assertion, because those return without a value and cannot
    // be used in a function that returns one.
    ADD_FAILURE() << "no finding " << id;
    return std::nullopt;
}

// Every check of the table, as its own rule grades the sections above: the
// fault it names, with the figures it read, and a claim that holds on them.
TEST(CheckPhrases, EveryCheckNamesTheFaultItsInputsShow) {
    // Full sentences keyed by check id, with the fixture's figures already formatted: 1312 reviews
    // appear as 1,312 and a rank of 14.1 as #14.1. Rows are looked up by id, so their order does
    // not matter.
    const std::pair<std::string_view, std::string_view> faults[] = {
        {"map_top3_share", "You are in the top three at only 2 of 49 spots."},
        {"map_avg_rank", "Your listing ranks #14.1 on average where it shows up."},
        {"map_found_rate", "Your listing shows up at only 32 of 49 spots."},
        {"gbp_unclaimed", "Your Google listing has no owner, no description, no hours. It is unclaimed."},
        {"gbp_single_category", "Your Google listing shows only one category."},
        {"gbp_no_hours", "Your Google listing has no hours."},
        {"gbp_no_description", "Your Google listing has no description."},
        {"gbp_rating_below_competitors", "Your rating of 3.9 trails your competitors' average of 4.8."},
        {"gbp_low_review_count", "You have 12 reviews to the top competitor's 1,312."},
        {"gbp_no_recent_owner_replies", "Your latest review has no reply from you."},
        {"gbp_missing_phone", "Your Google listing has no phone number."},
        {"speed_lcp", "Your page takes 5.2 seconds to show its main content."},
        {"speed_cls", "Your page jumps around while it loads."},
        {"speed_ttfb", "Your website's server takes 950 ms to answer."},
        {"speed_page_weight", "Your page weighs 5.2 MB."},
        {"seo_missing_h1", "Your website has no main heading on the page."},
        {"seo_no_localbusiness_schema", "Your website does not tell Google what you do or where."},
        {"seo_no_canonical", "Your page does not tell search engines which address is its main one."},
        {"seo_meta_description_missing_or_long",
         "Your page's description for search results is too long, at 170 characters."},
        {"seo_missing_og", "Your page has no title or image for previews in social media and chat apps."},
        {"seo_viewport_zoom_blocked",
         "Your page's viewport tag is missing or stops phone visitors from zooming in."},
        {"seo_nap_inconsistent", "Your website's name, address or phone does not match your Google listing."},
        {"seo_thin_content", "Your page has only 250 words of text."},
        {"conv_no_click_to_call", "Visitors cannot tap to call you from your website."},
        {"conv_no_analytics", "Your website has no analytics, so you cannot see where visitors come from."},
        {"conv_no_pixel", "Your website has no ad or retargeting pixel."},
        {"conv_no_contact_path", "Your website has no contact form or booking link."},
        {"trust_no_https", "Your website does not load over HTTPS."},
        {"trust_no_www_redirect", "The www address of your website does not lead to the main one."},
        {"trust_no_spf", "Your domain has no SPF email record."},
        {"trust_no_dmarc", "Your domain has no DMARC email record."},
        {"ai_robots_blocks_crawlers", "Your robots.txt blocks AI assistants from reading your site."},
        {"ai_no_structured_data", "Your website has no structured data for AI assistants to read."},
        {"ai_no_llms_txt", "Your website has no llms.txt for AI assistants."},
    };
    const ReportSections s = failing_sections();
    const auto findings = collect_findings(s);
    // The count catches a check that produced no finding, which the loop below could not notice.
    // The loop catches the opposite case, a finding whose id has no row.
    ASSERT_EQ(findings.size(), std::size(faults));
    for (const Finding& f : findings) {
        // Each pass runs the same assertions, so the id and evidence are attached to tell which
        // finding failed.
        SCOPED_TRACE(f.id + ": " + f.evidence);
        // Either a failure or a warning will do, since this test fixes the wording and not the
        // severity.
        ASSERT_NE(f.status, CheckStatus::pass);
        ASSERT_NE(f.status, CheckStatus::not_assessed);
        const auto row = std::find_if(std::begin(faults), std::end(faults),
                                      [&](const auto& t) { return t.first == f.id; });
        ASSERT_NE(row, std::end(faults));
        const auto phrase = check_phrase(f, s);
        // Fatal, because the lines after it dereference the optional.
        ASSERT_TRUE(phrase);
        EXPECT_EQ(phrase->fault, row->second);
        // Only the prefix is compared, as a kind may carry a suffix for the wording chosen, such
        // as ".no_description_hours" on gbp_unclaimed.
        EXPECT_TRUE(phrase->kind.starts_with("check." + f.id)) << phrase->kind;
        // The kind and the sections must be enough to confirm the claim again, with no finding at
        // hand.
        EXPECT_TRUE(check_phrase_holds(phrase->kind, s)) << phrase->kind;
        // The same check passing, or not measured, has no fault to name.
        for (const auto status : {CheckStatus::pass, CheckStatus::not_assessed}) {
            // Only the status of the copy changes while the sections still show the fault, so an
            // empty result can come from the status alone.
            Finding other = f;
            other.status = status;
            EXPECT_FALSE(check_phrase(other, s));
        }
        // A fault the inputs do not show is never named, whatever the status says.
        EXPECT_FALSE(check_phrase(f, ReportSections{})) << f.id;
    }
    // An unknown kind counts as not holding, even on sections where everything is wrong.
    EXPECT_FALSE(check_phrase_holds("check.nothing", s));
}

// The other ways checks fail, each read from its own inputs.
TEST(CheckPhrases, EachWayACheckFailsReadsAsItsInputs) {
    // One edit to a fresh fixture and the exact sentence it must lead to for that check.
    struct Case {
        std::string_view id;
        std::function<void(ReportSections&)> change;
        std::string_view fault;
    };
    // Builds an edit that sets both review counts. The inner lambda captures by value because it
    // runs after this call has returned, and front() relies on the fixture's one competitor.
    const auto reviews = [](std::int64_t yours, std::optional<std::int64_t> theirs) {
        return [=](ReportSections& s) {
            s.google_profile.review_count = yours;
            s.map_visibility.competitor_table.front().review_count = theirs;
        };
    };
    // The comparison is worded only where the rival is ahead: 1 against 1,312 compares, while 9
    // against 9 gives the bare count. No reviews at all has its own sentence, even against 1,312.
    // A count of 24 shows that ten or more can still fall short of a rival with 100.
    const Case cases[] = {
        // Under the floor of ten whatever the rival has: a count, not a comparison.
        {"gbp_low_review_count", reviews(2, 0), "Your listing has only 2 reviews."},
        {"gbp_low_review_count", reviews(7, 5), "Your listing has only 7 reviews."},
        {"gbp_low_review_count", reviews(9, 9), "Your listing has only 9 reviews."},
        {"gbp_low_review_count", reviews(1, 1), "Your listing has only 1 review."},
        {"gbp_low_review_count", reviews(0, 1312), "Your listing has no reviews yet."},
        {"gbp_low_review_count", reviews(1, 1312), "You have 1 review to the top competitor's 1,312."},
        {"gbp_low_review_count", reviews(24, 100), "You have 24 reviews to the top competitor's 100."},
        {"gbp_single_category",
         [](ReportSections& s) { s.google_profile.categories = std::vector<std::string>{}; },
         "Your Google listing shows no category."},
        {"gbp_unclaimed",
         [](ReportSections& s) {
             // With a description present and the hours unknown, neither may be listed as lacking,
             // so only the owner is left in the sentence.
             s.google_profile.description = "Plumbers";
             s.google_profile.hours.reset();
         },
         "Your Google listing has no owner. It is unclaimed."},
        {"gbp_unclaimed", [](ReportSections& s) { s.google_profile.description.reset(); },
         "Your Google listing has no owner, no hours. It is unclaimed."},
        {"gbp_no_recent_owner_replies",
         [](ReportSections& s) {
             s.google_profile.review_sample.push_back({"Bo", 4.0, "Fine", false});
         },
         "None of your 2 latest reviews has a reply from you."},
        {"seo_meta_description_missing_or_long",
         [](ReportSections& s) { s.content_seo.meta_description = "   "; },
         "Your page has no description for search results."},
        {"seo_thin_content", [](ReportSections& s) { s.content_seo.word_count = 1; },
         "Your page has only 1 word of text."},
        {"seo_thin_content", [](ReportSections& s) { s.content_seo.word_count = 450; },
         "Your page has only 450 words of text."},
        {"seo_thin_content", [](ReportSections& s) { s.content_seo.word_count = 0; },
         "Your page has no text to read."},
        {"seo_missing_og", [](ReportSections& s) { s.content_seo.has_og_title = true; },
         "Your page has no image for previews in social media and chat apps."},
        {"map_top3_share",
         [](ReportSections& s) {
             // Count and percentage are zeroed together so the inputs do not contradict each
             // other.
             s.map_visibility.top3_count = 0;
             s.map_visibility.top3_pct = 0;
         },
         "You are not in the top three anywhere in town."},
        {"map_top3_share",
         [](ReportSections& s) {
             // A tiny grid gets the same sentence as one of 49 points, since no figure is quoted
             // when the count is zero.
             s.map_visibility.total_points = 2;
             s.map_visibility.found_points = 0;
             s.map_visibility.top3_count = 0;
             s.map_visibility.top3_pct = 0;
         },
         "You are not in the top three anywhere in town."},
        {"map_found_rate",
         [](ReportSections& s) {
             // A listing found nowhere cannot be in the top three and has no rank to average, so
             // the average is unset rather than set to zero.
             s.map_visibility.found_points = 0;
             s.map_visibility.top3_count = 0;
             s.map_visibility.top3_pct = 0;
             s.map_visibility.avg_rank.reset();
         },
         "Your listing does not show up in any of our searches."},
        {"speed_ttfb",
         [](ReportSections& s) { s.website_speed.source = std::string(kSourceSpeedHttpFallback); },
         "Your website takes 950 ms to answer, counting its redirects."},
        {"speed_page_weight",
         [](ReportSections& s) { s.website_speed.source = std::string(kSourceSpeedHttpFallback); },
         "The HTML of your page alone is 5.2 MB."},
        // A figure over the limit that prints at it is just over it, never the passing figure.
        {"speed_lcp",
         [](ReportSections& s) {
             // 2.52 seconds prints as 2.5 with one decimal, which is the limit itself, hence "just
             // over".
             std::get<SpeedMeasurement::Local>(s.website_speed.measurement->value).lcp_ms = 2520;
         },
         "Your page takes just over 2.5 seconds to show its main content."},
        {"speed_ttfb",
         [](ReportSections& s) {
             // 400.4 rounds to 400, the limit, so the phrase adds "just over".
             std::get<SpeedMeasurement::Local>(s.website_speed.measurement->value).ttfb_ms = 400.4;
         },
         "Your website's server takes just over 400 ms to answer."},
        {"speed_ttfb",
         [](ReportSections& s) {
             // 400.6 rounds to 401, which already reads as above the limit, so the plain figure is
             // enough.
             std::get<SpeedMeasurement::Local>(s.website_speed.measurement->value).ttfb_ms = 400.6;
         },
         "Your website's server takes 401 ms to answer."},
        {"speed_page_weight",
         [](ReportSections& s) {
             // One byte above 2.0 MB, combined with the fallback source, to show that "just over"
             // also works in the sentence about the HTML alone.
             std::get<SpeedMeasurement::Local>(s.website_speed.measurement->value).transfer_bytes = 2'000'001;
             s.website_speed.source = std::string(kSourceSpeedHttpFallback);
         },
         "The HTML of your page alone is just over 2.0 MB."},
        // No "a" before a figure that may be read "an eight" or "an eleven".
        {"speed_page_weight",
         [](ReportSections& s) {
             std::get<SpeedMeasurement::Local>(s.website_speed.measurement->value).transfer_bytes = 8'300'000;
         },
         "Your page weighs 8.3 MB."},
        // A listing without a phone: the fault is the site's, no phone number is presumed.
        {"conv_no_click_to_call", [](ReportSections& s) { s.google_profile.phone = " "; },
         "Visitors cannot tap to call you from your website."},
        // A tap to call link is a way to get in touch; what is missing is a form or booking link.
        {"conv_no_contact_path", [](ReportSections& s) { s.conversion_tracking.has_click_to_call = true; },
         "Your website has no contact form or booking link."},
    };
    for (const Case& c : cases) {
        // Rebuilt for each case so that edits do not add up. The edit has to come before
        // phrase_of, which collects the findings from the sections it is given.
        ReportSections s = failing_sections();
        c.change(s);
        const auto phrase = phrase_of(s, c.id);
        ASSERT_TRUE(phrase) << c.fault;
        EXPECT_EQ(phrase->fault, c.fault);
        EXPECT_TRUE(check_phrase_holds(phrase->kind, s)) << phrase->kind;
    }
}

// A phrase's claim reads the inputs, not the status: it is false where the
// figures deny what the phrase states.
TEST(CheckPhrases, ClaimsFailWhereTheInputsDenyThem) {
    // The setup runs first although it is declared last. Its place and its default of doing
    // nothing let a case leave it out when the fixture already makes the claim true.
    struct Case {
        std::string_view kind;
        std::function<void(ReportSections&)> change;
        std::function<void(ReportSections&)> setup = [](ReportSections&) {};
    };
    // Some edits sit close to the line. A rating of 4.75 is still under the rival's 4.8, yet too
    // near for the claim to hold. Raising the top three count to 25 leaves the percentage at about
    // 4.08, so the claim must read the count. Unsetting the hours makes them unknown, which denies
    // a kind that says they are lacking.
    const Case cases[] = {
        {"check.gbp_low_review_count.fewer",
         [](ReportSections& s) {
             s.google_profile.review_count = 2;
             s.map_visibility.competitor_table.front().review_count = 0;
         }},
        {"check.gbp_low_review_count.only", [](ReportSections& s) { s.google_profile.review_count = 12; },
         [](ReportSections& s) { s.google_profile.review_count = 7; }},
        {"check.gbp_rating_below_competitors", [](ReportSections& s) { s.google_profile.rating = 4.75; }},
        {"check.seo_thin_content.only", [](ReportSections& s) { s.content_seo.word_count = 600; }},
        {"check.gbp_unclaimed.no_description_hours",
         [](ReportSections& s) { s.google_profile.hours.reset(); }},
        {"check.map_top3_share.only", [](ReportSections& s) { s.map_visibility.top3_count = 25; }},
        {"check.trust_no_https", [](ReportSections& s) { s.trust_security.https = true; }},
    };
    for (const Case& c : cases) {
        ReportSections s = failing_sections();
        c.setup(s);
        // Shown to hold first, so that the later false can only come from the change.
        EXPECT_TRUE(check_phrase_holds(c.kind, s)) << c.kind;
        c.change(s);
        EXPECT_FALSE(check_phrase_holds(c.kind, s)) << c.kind;
    }
}

// The fix line leaves out an opening sentence that only restated the fault:
// the fault is said from the figures instead.
TEST(CheckPhrases, ActionsSayWhatToDo) {
    const ReportSections s = failing_sections();
    for (const Finding& f : collect_findings(s)) {
        const std::string action = check_action(f);
        // Three checks have a recommendation that opens by restating the fault, and their action
        // must start at the advice. For the others the recommendation has to come through
        // unchanged.
        if (f.id == "gbp_low_review_count")
            EXPECT_EQ(action,
                      "Set up a simple review request you send after every completed job to grow your count "
                      "steadily.");
        else if (f.id == "gbp_rating_below_competitors")
            EXPECT_TRUE(action.starts_with("Reply to every review")) << action;
        else if (f.id == "map_found_rate")
            EXPECT_TRUE(action.starts_with("Check that your Google Business Profile address")) << action;
        else
            EXPECT_EQ(action, f.recommendation) << f.id;
    }
}

}  // namespace
}  // namespace korvessa::reports
