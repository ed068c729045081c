/*
 * Tests how an agent fills the gaps a report's collector left. A write is checked, fills only
 * fields that are still null, marks the section's source, resolves its blockers and adds a
 * provenance entry. Images follow the same path by slot and can be retracted, which may reopen
 * blockers. The last tests do this on a stored report, where a write also rescores, and which has
 * to be complete first.
 */
#include "reports/agent/agent_data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/projects.hpp"
#include "db/reports.hpp"
#include "reports/agent/report_data.hpp"
#include "unit/db/db_fixtures.hpp"
#include "unit/reports/section_fixtures.hpp"
#include "util/text.hpp"

namespace korvessa::reports {
namespace {

constexpr const char* kNow = "2024-06-01T10:00:00+00:00";
// The blanks at both ends are there on purpose: the expected sources and provenance entries hold
// the trimmed text.
constexpr const char* kMethod = "  Read the homepage HTML in Chrome  ";

json::Value payload(const std::string& text) { return json::parse_value(text).value(); }

// The starting point for most tests: two blockers for content_seo, one still open and one resolved
// by somebody else, and one for trust_security that content writes must not touch. The source
// "not_assessed" marks a section the collector has nothing for.
ReportSections collected() {
    auto s = parse_report_sections(testing::minimal_document()).value();
    s.blockers = {CollectionBlocker{"content_seo", "bot_wall", "status 403", std::nullopt, std::nullopt},
                  CollectionBlocker{"trust_security", "timeout", "", std::nullopt, std::nullopt},
                  CollectionBlocker{"content_seo", "http_status", "status 500", std::nullopt, "someone"}};
    s.content_seo.source = "not_assessed";
    return s;
}

// Runs a write that must be refused and returns its message. It compares the sections with a copy
// taken before, so every refusal tested through it is also shown to change nothing. An unexpected
// success returns an empty text, which fails the caller's comparison too.
std::string error_of(ReportSections& s, const std::string& section, const std::string& body,
                     const std::string& method = kMethod) {
    const ReportSections before = s;
    auto r = apply_agent_data(s, section, payload(body), method, kNow);
    EXPECT_FALSE(r);
    EXPECT_EQ(s, before) << "a refused write changed the sections";
    return r ? std::string() : r.error().message;
}

// The checks are taken in turn: the section name, the method note, then the payload. Each call is
// in order in the points tested before it, so the message can only come from the check it is meant
// for.
TEST(ApplyAgentData, RefusalsInOrderLeaveTheSectionsAlone) {
    auto s = collected();
    EXPECT_EQ(error_of(s, "map_visibility", R"({"x":1})"),
              "section 'map_visibility' is not writable. Writable: google_profile, content_seo, "
              "conversion_tracking, "
              "trust_security, ai_readiness");
    const std::string short_note =
        "method must say how you obtained this (at least 10 characters), e.g. \"Captured the homepage in "
        "Chrome at "
        "1280x800\"";
    EXPECT_EQ(util::count_code_points(short_note), 114u);
    // Thirteen characters with the blanks but nine without, so the minimum of ten applies to the
    // trimmed note.
    EXPECT_EQ(error_of(s, "content_seo", R"({"title":"x"})", "  123456789  "), short_note);
    EXPECT_EQ(error_of(s, "content_seo", R"({"title":"x"})", "Read\tthe homepage"),
              "method contains control characters");
    // One character over the limit.
    EXPECT_EQ(error_of(s, "content_seo", R"({"title":"x"})", std::string(301, 'm')),
              "method is longer than 300 characters");
    for (const char* not_object : {"[]", "\"text\"", "null"})
        EXPECT_EQ(error_of(s, "content_seo", not_object), "payload must be a JSON object of field: value");
    EXPECT_EQ(error_of(s, "content_seo", R"({"title":null})"), "payload has no non-null fields to write");
    // Only the start of the message is compared; the text after the field name is left open.
    EXPECT_EQ(error_of(s, "content_seo", R"({"robots_url":"x"})")
                  .rfind("invalid content_seo payload: unknown field `robots_url`", 0),
              0u);

    s.content_seo.title = "Home";
    // The name "content-seo" is accepted for content_seo. A single measured field refuses the
    // whole payload: word_count is still null, yet it is not written either.
    EXPECT_EQ(
        error_of(s, "content-seo", R"({"title":"Other","word_count":10})"),
        "already measured by the collector, so they cannot be overwritten: title. Only fields that are null "
        "(not collected) can be supplied.");
}

// Counting bytes would have let the nine-character note through, since 18 is more than the minimum
// of 10.
TEST(ApplyAgentData, AccentedMethodCountsCharacters) {
    auto s = collected();
    auto r = apply_agent_data(s, "ai_readiness", payload(R"({"llms_txt":false})"), "ééééééééé", kNow);
    EXPECT_FALSE(r);  // nine characters, eighteen bytes
    r = apply_agent_data(s, "ai_readiness", payload(R"({"llms_txt":false})"), "éééééééééé", kNow);
    ASSERT_TRUE(r) << r.error().message;
}

// The first write does everything at once, and later ones show what is not repeated. The section
// is given as "contentSeo" but recorded as "content_seo".
TEST(ApplyAgentData, WriteMarksSourceResolvesBlockersAndRecordsProvenance) {
    auto s = collected();
    auto r = apply_agent_data(
        s, "contentSeo", payload(R"({"word_count":450,"has_canonical":true,"title":null})"), kMethod, kNow);
    ASSERT_TRUE(r) << r.error().message;
    // The names come back sorted and not in payload order, and the null title counts as not
    // supplied.
    EXPECT_EQ(*r, (std::vector<std::string>{"has_canonical", "word_count"}));
    EXPECT_EQ(s.content_seo.word_count, 450u);
    // "not_assessed" is replaced outright, because nothing collected stands behind it.
    EXPECT_EQ(s.content_seo.source, "supplied by the agent: Read the homepage HTML in Chrome");
    EXPECT_EQ(s.blockers[0].resolved_by, "agent");
    EXPECT_EQ(s.blockers[1].resolved_by, std::nullopt);  // another section
    EXPECT_EQ(s.blockers[2].resolved_by, "agent");       // replaced
    ASSERT_EQ(s.agent_supplied.size(), 1u);
    EXPECT_EQ(s.agent_supplied[0],
              (AgentSupplied{
                  "content_seo", {"has_canonical", "word_count"}, "Read the homepage HTML in Chrome", kNow}));

    // The second write appends the suffix once; the third leaves the source alone.
    ASSERT_TRUE(
        apply_agent_data(s, "content_seo", payload(R"({"title":"Home"})"), "Second look at the page", kNow));
    EXPECT_EQ(s.content_seo.source,
              "supplied by the agent: Read the homepage HTML in Chrome; plus agent-supplied fields");
    ASSERT_TRUE(
        apply_agent_data(s, "content_seo", payload(R"({"h1_count":1})"), "Third look at the page", kNow));
    EXPECT_EQ(s.content_seo.source,
              "supplied by the agent: Read the homepage HTML in Chrome; plus agent-supplied fields");
    // Each write that fills something adds its own provenance entry, even when the source text no
    // longer changes.
    EXPECT_EQ(s.agent_supplied.size(), 3u);

    // Writing what is already stored: nothing written, nothing recorded.
    const auto before = s;
    // The title already holds "Home". An equal value is a success with nothing filled, whereas a
    // different one would be refused as already measured.
    r = apply_agent_data(s, "content_seo", payload(R"({"title":"Home"})"), kMethod, kNow);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(s, before);
}

// A source that tells of a real collection is kept and extended, and the note itself is not added
// to it. An empty source has nothing to keep, so the note becomes the source.
TEST(MarkSource, CollectedSectionGetsTheSuffix) {
    std::string source = "fetched 2024 from https://example.com/";
    mark_source_agent_supplied(source, "note");
    EXPECT_EQ(source, "fetched 2024 from https://example.com/; plus agent-supplied fields");
    source.clear();
    mark_source_agent_supplied(source, "note");
    EXPECT_EQ(source, "supplied by the agent: note");
}

// Gives JSON null when the guide has no entry for the section.
json::Value guide_entry(const ReportSections& s, const std::string& section) {
    for (const auto& e : writable_data_guide(s))
        if (e.at("section") == section) return e;
    return nullptr;
}

// The guide tells an agent what it may still supply. It has one entry for each of the five
// sections named as writable in the refusal message, and its open fields are exactly those that
// are null.
TEST(WritableDataGuide, OpenFieldsFollowNulls) {
    auto s = collected();
    auto guide = writable_data_guide(s);
    ASSERT_EQ(guide.size(), 5u);
    EXPECT_EQ(guide[0].at("section"), "google_profile");
    EXPECT_EQ(guide[0].at("hint"), "Read these from the Google Maps listing itself.");
    EXPECT_EQ(guide[0].at("fields").at("hours"),
              "[day, hours][]: opening hours, e.g. [[\"Mon\",\"8am-5pm\"]]; [] = no hours set");
    // Nothing has been measured in this section yet, so all four of its fields are open.
    EXPECT_EQ(json::dump(guide_entry(s, "trust_security").at("open_fields")),
              R"(["https","www_redirects","spf","dmarc"])");

    // False, an empty text and an empty list are all answers, so each of these fields drops out of
    // the open list.
    s.trust_security.https = false;
    s.trust_security.spf = true;
    s.google_profile.phone = "";
    s.google_profile.categories = std::vector<std::string>{};
    EXPECT_EQ(json::dump(guide_entry(s, "trust_security").at("open_fields")), R"(["www_redirects","dmarc"])");
    EXPECT_EQ(json::dump(guide_entry(s, "google_profile").at("open_fields")),
              R"(["claimed","primary_category","hours","description"])");
}

// Null is "not_collected", a blank text or empty list is "absent", and the rest is "collected",
// including 0 and false. So the title of three blanks is absent, while an h1_count of 0 is a real
// finding. The collection time and the source are not findings and are left out.
TEST(SectionFieldStates, ThreeStatesAndNoBookkeeping) {
    ContentSeoSection c;
    c.title = "   ";
    c.meta_description = "Plumbers in Springfield";
    c.h1_count = 0u;
    c.has_canonical = false;
    c.collected_at = "t";
    c.source = "s";
    EXPECT_EQ(
        json::dump(section_field_states(content_seo_to_value(c))),
        R"({"h1_count":"collected","h1_text":"not_collected","has_canonical":"collected",)"
        R"("has_localbusiness_schema":"not_collected","has_og_image":"not_collected",)"
        R"("has_og_title":"not_collected","meta_description":"collected","nap_consistent":"not_collected",)"
        R"("title":"absent","viewport_ok":"not_collected","word_count":"not_collected"})");
    GoogleProfileSection g;
    g.categories = std::vector<std::string>{};
    const auto states = section_field_states(google_profile_to_value(g));
    EXPECT_EQ(states.at("categories"), "absent");
    EXPECT_FALSE(states.contains("review_sample"));
    // A value that is not an object has no fields, which gives an empty object and no error.
    EXPECT_EQ(json::dump(section_field_states(json::Value(3))), "{}");
}

TEST(AgentAssets, PlaceResolvesAndRecords) {
    auto s = collected();
    // The fourth field ties a blocker to one image slot. The three stand for the whole section,
    // the slot being filled and another slot of the same section.
    s.blockers = {CollectionBlocker{"map_visibility", "grid_capture_failed", "", std::nullopt, std::nullopt},
                  CollectionBlocker{"map_visibility", "grid_capture_failed", "", "grid", std::nullopt},
                  CollectionBlocker{"map_visibility", "grid_capture_failed", "", "competitor", std::nullopt}};
    auto name = place_agent_asset(s, "grid", "jpg", " Rendered the grid myself ", kNow);
    ASSERT_TRUE(name) << name.error().message;
    EXPECT_EQ(*name, "grid.jpg");
    EXPECT_EQ(s.map_visibility.grid_asset, "grid.jpg");
    // Any image for the section resolves the blocker without a slot, and the grid image resolves
    // its own. The competitor blocker stays open because its image is still missing.
    EXPECT_EQ(s.blockers[0].resolved_by, "agent");
    EXPECT_EQ(s.blockers[1].resolved_by, "agent");
    EXPECT_EQ(s.blockers[2].resolved_by, std::nullopt);
    EXPECT_EQ(s.agent_supplied.back(),
              (AgentSupplied{"map_visibility", {"grid_asset"}, "Rendered the grid myself", kNow}));

    const auto before = s;
    // A filled slot takes no second image, even with another file type.
    EXPECT_EQ(place_agent_asset(s, "grid", "png", kMethod, kNow).error().message,
              "the grid image was already captured by the app, so it cannot be replaced");
    // The type has to be exactly "png" or "jpg". Upper case and "jpeg" are refused, and so is the
    // slot name "Desktop" further down.
    EXPECT_EQ(place_agent_asset(s, "mobile", "PNG", kMethod, kNow).error().message,
              "unsupported image type 'PNG' (png or jpg)");
    EXPECT_EQ(place_agent_asset(s, "mobile", "jpeg", kMethod, kNow).error().message,
              "unsupported image type 'jpeg' (png or jpg)");
    EXPECT_EQ(place_agent_asset(s, "Desktop", "jpg", kMethod, kNow).error().message,
              "unknown asset slot 'Desktop'. Slots: desktop, mobile, grid, competitor");
    EXPECT_EQ(s, before);
}

// Retracting undoes a placement: the field goes back to null, its provenance entry goes away, and
// blockers that nothing else covers are open again.
TEST(AgentAssets, RetractReopensOnlyWhatNoOtherEntryCovers) {
    auto s = collected();
    s.blockers = {CollectionBlocker{"website_speed", "bot_wall", "", std::nullopt, std::nullopt},
                  CollectionBlocker{"website_speed", "bot_wall", "", "desktop", std::nullopt}};
    ASSERT_TRUE(place_agent_asset(s, "desktop", "jpg", kMethod, kNow));
    ASSERT_TRUE(place_agent_asset(s, "mobile", "jpg", kMethod, kNow));
    retract_agent_asset(s, "desktop");
    EXPECT_EQ(s.website_speed.desktop_screenshot, std::nullopt);
    EXPECT_EQ(s.website_speed.mobile_screenshot, "screenshot-mobile.jpg");
    ASSERT_EQ(s.agent_supplied.size(), 1u);
    EXPECT_EQ(s.agent_supplied[0].fields, std::vector<std::string>{"mobile_screenshot"});
    EXPECT_EQ(s.blockers[0].resolved_by, "agent");       // the mobile entry still covers the section
    EXPECT_EQ(s.blockers[1].resolved_by, std::nullopt);  // only the desktop image covered it

    retract_agent_asset(s, "elsewhere");  // no such slot: nothing happens
    EXPECT_EQ(s.agent_supplied.size(), 1u);
}

// "Resolved" has to be backed by what was actually supplied. A blocker without a slot is covered
// by any entry for its section, but one tied to a slot needs that slot's own field, so grid_asset
// does nothing for the competitor blocker.
TEST(BlockerResolution, SlotBlockersNeedTheirField) {
    const CollectionBlocker competitor{"map_visibility", "grid_capture_failed", "", "competitor", "agent"};
    const CollectionBlocker plain{"map_visibility", "grid_capture_failed", "", std::nullopt, "agent"};
    std::vector<AgentSupplied> supplied = {{"map_visibility", {"grid_asset"}, "m", kNow}};
    EXPECT_FALSE(blocker_is_resolved(competitor, supplied));
    EXPECT_TRUE(blocker_is_resolved(plain, supplied));
    supplied.push_back({"map_visibility", {"competitor_grid_asset"}, "m", kNow});
    EXPECT_TRUE(blocker_is_resolved(competitor, supplied));

    // The result is a list of positions: blockers marked exactly "agent" that the slot could have
    // resolved and that no remaining entry covers. For "mobile" that is 1 only, since 0 belongs to
    // the grid; for "grid" it is both. "Agent" with a capital and an unset mark do not count.
    const std::vector<CollectionBlocker> blockers = {{"map_visibility", "x", "", "grid", "agent"},
                                                     {"map_visibility", "x", "", std::nullopt, "agent"},
                                                     {"map_visibility", "x", "", std::nullopt, "Agent"},
                                                     {"map_visibility", "x", "", std::nullopt, std::nullopt}};
    EXPECT_EQ(agent_resolved_blockers(blockers, "map_visibility", "mobile", {}), std::vector<std::size_t>{1});
    EXPECT_EQ(agent_resolved_blockers(blockers, "map_visibility", "grid", {}),
              (std::vector<std::size_t>{0, 1}));
    // The supplied entries still cover the grid, so there is nothing to reopen.
    EXPECT_TRUE(agent_resolved_blockers(blockers, "map_visibility", "grid", supplied).empty());
}

// ---------------------------------------------------------------- stored writes

class StoredAgentData : public ::testing::Test {
   protected:
    // The report is only created here and not yet collected. A test that needs a finished one
    // calls complete() first.
    void SetUp() override {
        ASSERT_TRUE(db::insert_project(*db, db::testing::make_project("p")));
        report = db::create_report(*db, "p", "s", "ChIJ1", "Joe's", models::ReportKind::prospect, clock)
                     .value()
                     .id;
    }
    // Takes the report through collection as the program would, storing the sections together with
    // the score worked out from them, so both start out in agreement.
    void complete(const ReportSections& s) {
        ASSERT_TRUE(db::start_report_collection(*db, report, clock).value());
        ASSERT_TRUE(db::complete_report(*db, report, serialize_report_data(s).value(),
                                        models::serialize_report_score(score_report(s)), 2, clock)
                        .value());
    }
    // Reads the row afresh, so a test compares what was stored and not what a call returned.
    models::ReportRecord stored() { return db::get_report(*db, report).value().value(); }

    std::shared_ptr<db::Database> db = db::testing::fresh_db();
    util::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 6 / 1}};
    std::string report;
};

// A write must store the sections and the new score together, or the report would show a score
// that does not fit its data. Category 5 has no score while its section is unmeasured and reaches
// 92 once https and spf are known.
TEST_F(StoredAgentData, WriteRescoresAndStoresBoth) {
    complete(collected());
    const auto before = stored();
    EXPECT_EQ(models::parse_report_score(*before.score_json).value().categories[5].score, std::nullopt);

    auto r = set_report_data(*db, report, "trust_security", payload(R"({"https":false,"spf":true})"), kMethod,
                             clock);
    ASSERT_TRUE(r) << r.error().message;
    const auto& written = std::get<ReportDataWritten>(*r);
    EXPECT_EQ(written.filled, (std::vector<std::string>{"https", "spf"}));
    EXPECT_EQ(json::dump(written.open_fields), R"(["www_redirects","dmarc"])");
    EXPECT_EQ(written.score.categories[5].score, 92u);

    const auto after = stored();
    // The score handed back to the caller is the very one in the row.
    EXPECT_EQ(*after.score_json, models::serialize_report_score(written.score));
    EXPECT_EQ(after.score_version, 2u);
    const auto sections = parse_report_sections(*after.sections_json).value();
    EXPECT_EQ(sections.trust_security.https, false);
    EXPECT_EQ(sections.agent_supplied.size(), 1u);

    // The same payload again is refused, and nothing changes.
    r = set_report_data(*db, report, "trust_security", payload(R"({"https":true})"), kMethod, clock);
    ASSERT_TRUE(r);
    EXPECT_NE(std::get<ReportDataRefused>(*r).message.find("already measured"), std::string::npos);
    EXPECT_EQ(stored().sections_json, after.sections_json);
}

// A report that is not complete gives an error before its data is looked at. The message depends
// on the reason: still collecting, no such report, or a failed collection.
TEST_F(StoredAgentData, OnlyCompleteReportsAreEdited) {
    auto r = set_report_data(*db, report, "trust_security", payload(R"({"https":true})"), kMethod, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "report still collecting \u2014 wait for collection to finish before editing its data");
    r = set_report_data(*db, "missing", "trust_security", payload(R"({"https":true})"), kMethod, clock);
    EXPECT_EQ(r.error().message, "Report missing not found");
    ASSERT_TRUE(db::start_report_collection(*db, report, clock).value());
    // The status is set directly in the table and no error text is stored with it, which is why
    // the message ends in "unknown".
    db::testing::exec(*db, "UPDATE reports SET status = 'failed' WHERE id = '" + report + "'");
    r = set_report_data(*db, report, "trust_security", payload(R"({"https":true})"), kMethod, clock);
    EXPECT_EQ(r.error().message,
              "report collection failed, so there is nothing to edit (last error: unknown)");
}

// The report is completed first so that the status check passes and the broken JSON is what the
// call runs into. Only the prefix is compared, because the parser's own message follows it.
TEST_F(StoredAgentData, UnreadableSectionsAreAnError) {
    complete(collected());
    db::testing::exec(*db, "UPDATE reports SET sections_json = '{' WHERE id = '" + report + "'");
    auto r = set_report_data(*db, report, "trust_security", payload(R"({"https":true})"), kMethod, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("stored sections are unreadable: ", 0), 0u);
}

}  // namespace
}  // namespace korvessa::reports
