// The report writing tools over one MCP session: AI copy, clearing it,
// agent data, brand/money/goal extras and the contact defaults.
#include <string>
#include <vector>

#include "db/settings.hpp"
#include "models/settings.hpp"
#include "unit/mcp/report_write_fixture.hpp"

namespace korvessa::mcp::testing {
namespace {

using json::Value;

// Drives the writing tools by name with JSON text and checks both sides of a call: the answer, and
// what is left in the report's extra JSON or the settings tables. Tests start from a report made
// in a chosen stage, often with extra JSON planted directly, so that a merge, a clear or a
// rejected write can be compared with a known state. Calls within a test build on the ones before
// them, so their order matters. Arguments are mostly assembled by splicing raw JSON members after
// the id, which lets a test send explicit nulls and escapes exactly as written.
std::string args(const std::string& id, const std::string& rest = "") {
    return R"({"id":")" + id + "\"" + (rest.empty() ? "" : "," + rest) + "}";
}
// Built as a JSON value and then dumped, so quotes and newlines in the text are escaped. The
// callers pass strings, which means that list and object sections travel as a string holding JSON,
// not as nested JSON.
std::string section_args(const std::string& id, const std::string& section, const Value& text) {
    return Value{{"id", id}, {"section", section}, {"text", text}}.dump();
}
// Keeps the order of the answer, so comparisons with this list also check the order in which
// sections are asked for.
std::vector<std::string> need_names(const Value& answer) {
    std::vector<std::string> names;
    for (const auto& n : answer["needs"]) names.push_back(n["field"]);
    return names;
}

class ReportWriteTools : public ReportToolTest {};

// ---------------------------------------------------------------- report_set_section

TEST_F(ReportWriteTools, SetSectionStoresTrimmedCopyAndListsWhatIsStillNeeded) {
    const auto id = make_report();
    // Exactly the maximum for a headline. With two spaces in front and a newline behind, 93
    // characters are sent, so the write succeeds only if trimming comes before the length check.
    const std::string ninety(90, 'h');
    auto answer = ok("report_set_section", section_args(id, "headline", "  " + ninety + "\n"));
    auto needs = need_names(answer);
    EXPECT_EQ(needs,
              (std::vector<std::string>{"summary", "highlights", "design_critique", "fix_plan", "close_pitch",
                                        "outreach_email", "outreach_dm", "outreach_walk_in"}));
    const auto& first = answer["needs"][0];
    EXPECT_EQ(first["title"], "Executive summary");
    EXPECT_EQ(first["max_chars"], 260);
    EXPECT_TRUE(first["description"].is_string());
    EXPECT_TRUE(first["writing_rules"].is_string());
    // The closing quote right after the text proves that the stored copy is the trimmed one.
    EXPECT_NE(extra_json(id).find("\"headline\":\"" + ninety + "\""), std::string::npos);

    // A second write replaces the first and leaves the needs as they were.
    auto again = ok("report_set_section", section_args(id, "headline", "Second take"));
    EXPECT_EQ(need_names(again), needs);
    EXPECT_NE(extra_json(id).find("\"headline\":\"Second take\""), std::string::npos);

    // Covers the remaining eight sections. The summary shows that newlines and tabs are allowed,
    // and highlights, fix_plan and close_pitch are JSON inside a string.
    const std::vector<std::pair<std::string, std::string>> rest = {
        {"summary", "One line.\nAnd\tanother."},
        {"highlights", R"(["a", " b ", "c"])"},
        {"design_critique", "Clean."},
        {"fix_plan", R"([{"gap":"g1","fix":"f1","effect":"e1"},{"gap":"g2","fix":"f2","effect":"e2"},)"
                     R"({"gap":"g3","fix":"f3","effect":"e3"}])"},
        {"close_pitch", R"({"cta":"Call us","steps":["one","two","three"]})"},
        {"outreach_email", "Hi"},
        {"outreach_dm", "Hey"},
        {"outreach_walk_in", "Hello"},
    };
    Value last;
    for (const auto& [field, text] : rest) last = ok("report_set_section", section_args(id, field, text));
    // Once all nine sections are written, needs is still present, as an empty array.
    EXPECT_EQ(last, (Value{{"needs", Value::array()}}));
    // List items are trimmed one by one: " b " was sent and "b" is stored.
    EXPECT_NE(extra_json(id).find(R"("highlights":["a","b","c"])"), std::string::npos);
}

TEST_F(ReportWriteTools, SetSectionRefusesBadCopyAndStoresNothing) {
    const auto id = make_report();
    set_extra_json(id, R"({"goal":"keep me"})");
    // Read back instead of reusing the literal, so the final comparison is with what the database
    // really returned.
    const std::string before = extra_json(id);
    struct Case {
        std::string section;
        std::string text;
        std::string message;
    };
    // Lengths are tested one past the limit, 91 against 90. Blank text counts as empty after
    // trimming, a carriage return is refused where newline and tab are not, and item numbers in
    // messages start at 1. Section names must match exactly: neither case nor a leading space is
    // forgiven.
    const std::vector<Case> cases = {
        {"headline", std::string(91, 'x'), "headline is 91 characters; the maximum is 90"},
        {"headline", "   \n ", "headline must not be empty; clear it by setting the field to null"},
        {"summary", "one\rtwo", "summary contains control characters (only newlines and tabs are allowed)"},
        {"highlights", R"(["a","b"])", "highlights must have 3 to 4 items, got 2"},
        {"highlights", R"(["a","b",")" + std::string(91, 'c') + "\"]",
         "highlights item 3 is 91 characters; the maximum is 90"},
        {"close_pitch", R"({"cta":")" + std::string(91, 'c') + R"(","steps":["1","2","3","4"]})",
         "close_pitch cta is 91 characters; the maximum is 90"},
        {"Headline", "x",
         "Unknown report section 'Headline'. Valid: headline, summary, highlights, design_critique, "
         "fix_plan, "
         "close_pitch, outreach_email, outreach_dm, outreach_walk_in."},
        {" headline", "x",
         "Unknown report section ' headline'. Valid: headline, summary, highlights, design_critique, "
         "fix_plan, "
         "close_pitch, outreach_email, outreach_dm, outreach_walk_in."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section + ": " + c.text);
        EXPECT_EQ(refusal("report_set_section", section_args(id, c.section, c.text)), c.message);
    }
    // rfind with position 0 is a starts-with test. What follows the colon is left open, so a
    // change in that detail does not break the test.
    EXPECT_EQ(refusal("report_set_section", section_args(id, "highlights", "Three great things"))
                  .rfind("highlights must be a JSON array of strings: ", 0),
              0u);
    EXPECT_EQ(extra_json(id), before);
}

TEST_F(ReportWriteTools, CopyToolsRefuseReportsThatAreNotCompleteProspects) {
    const auto queued = make_report(Stage::queued);
    const auto collecting = make_report(Stage::collecting);
    const auto failed = make_report(Stage::failed);
    const auto audit = make_report(Stage::complete, models::ReportKind::client);
    // Queued and collecting reports share this message; a failed report gets other answers, which
    // differ from tool to tool.
    const std::string still =
        "report still collecting \u2014 wait for collection to finish before editing extras";

    EXPECT_EQ(failure("report_set_section", section_args(queued, "headline", "x")), still);
    EXPECT_EQ(failure("report_clear_ai", args(collecting)), still);
    EXPECT_EQ(failure("report_set_section", section_args(failed, "headline", "x")),
              "report collection failed, so there is nothing to edit (last error: boom)");
    EXPECT_EQ(failure("report_set_section", section_args("nope", "headline", "x")), "Report nope not found");
    // Clearing uses one message for a failed report and an unknown id, whereas report_set_section
    // above tells the two apart and quotes the last error.
    EXPECT_EQ(failure("report_clear_ai", args(failed)), "Report " + failed + " not found or not complete");
    EXPECT_EQ(failure("report_clear_ai", args("nope")), "Report nope not found or not complete");

    // A client audit is refused before any other check, also with a bad section.
    EXPECT_EQ(refusal("report_set_section", section_args(audit, "nonsense", "x")), kClientAuditRefusal);
    EXPECT_EQ(refusal("report_clear_ai", args(audit)), kClientAuditRefusal);
    // No field is passed here. For an unknown id that would be answered with "Nothing to set", so
    // the audit check has to come ahead of that one.
    EXPECT_EQ(refusal("report_set_extras", args(audit)), kClientAuditRefusal);
}

TEST_F(ReportWriteTools, ClearAiDropsOnlyTheCopy) {
    const auto id = make_report();
    // Clearing is repeatable: with no copy stored it still succeeds and gives the same answer.
    EXPECT_EQ(ok_text("report_clear_ai", args(id)), R"({"cleared":true})");  // nothing to clear

    set_extra_json(id, R"({"ai":{"headline":"H","summary":"S","tone":"plain","model":"m"},)"
                       R"("brand":{"contact_name":"Ann","contact_phone":null,"contact_url":null},)"
                       R"("money":{"avg_customer_value":250.0,"lost_customers_per_month":2.0},)"
                       R"("market":{"keyword":"plumber","monthly_searches":10,"source":"DataForSEO",)"
                       R"("collected_at":"2024-06-01T10:00:00+00:00","error":null},"goal":"sell SEO"})");
    EXPECT_EQ(ok_text("report_clear_ai", args(id)), R"({"cleared":true})");
    // The whole text is compared, so key order and number format such as 250.0 must survive the
    // rewrite. The ai key stays, with null as its value.
    EXPECT_EQ(extra_json(id),
              R"({"ai":null,"brand":{"contact_name":"Ann","contact_phone":null,"contact_url":null},)"
              R"("money":{"avg_customer_value":250.0,"lost_customers_per_month":2.0},)"
              R"("market":{"keyword":"plumber","monthly_searches":10,"source":"DataForSEO",)"
              R"("collected_at":"2024-06-01T10:00:00+00:00","error":null},"goal":"sell SEO"})");
    // Nine sections less the new summary leave eight. Seven would mean that the old headline had
    // come back.
    EXPECT_EQ(ok("report_set_section", section_args(id, "summary", "New"))["needs"].size(), 8u);
}

TEST_F(ReportWriteTools, StoredCopyThatBreaksTheRulesFailsTheWrite) {
    const auto id = make_report();
    set_extra_json(id, R"({"ai":{"tone":"shouty"}})");
    // The new headline is valid by itself; the stored tone is what fails. The write therefore
    // checks the whole copy block, not just the section being set.
    EXPECT_EQ(failure("report_set_section", section_args(id, "headline", "Fine")),
              R"(tone must be one of ["plain", "friendly", "cheeky"], got 'shouty')");
    EXPECT_EQ(extra_json(id), R"({"ai":{"tone":"shouty"}})");
}

// ---------------------------------------------------------------- report_set_data

TEST_F(ReportWriteTools, SetDataFillsGapsRescoresAndListsWhatIsStillOpen) {
    const auto id = make_report();
    // A complete JSON member, not a bare value. It is appended after the payload, which is why the
    // fragments in front of it end with a comma.
    const std::string method = R"("method":"Opened the homepage in Chrome on 2026-10-22")";
    // Covers the three kinds of value: true and false both count as supplied, while null is
    // skipped and leaves its field open. The section is accepted as aiReadiness here and as
    // ai_readiness further down.
    auto answer = ok("report_set_data",
                     args(id, R"("section":"aiReadiness","payload":{"structured_data":true,"llms_txt":false,)"
                              R"("ai_crawlers_allowed":null},)" +
                                  method));
    // The names are not in the order of the payload, which sent structured_data first.
    EXPECT_EQ(answer["filled"], (Value{"llms_txt", "structured_data"}));
    EXPECT_EQ(answer["open_fields"], (Value{"ai_crawlers_allowed"}));
    const auto& score = answer["score"];
    EXPECT_EQ(score["total_categories"], 7);
    EXPECT_FALSE(score.contains("score_version"));
    // Stops the test if the size is wrong, since index 6 is read next.
    ASSERT_EQ(score["categories"].size(), 7u);
    EXPECT_EQ(score["categories"][6]["category"], "aiReadiness");
    EXPECT_GT(score["categories"][6]["assessed_checks"].get<int>(), 0);
    // The answer leaves score_version out, so the column is read directly to see which version the
    // stored score carries.
    EXPECT_EQ(db::testing::count(*state.db, "SELECT score_version FROM reports WHERE id = '" + id + "'"), 2);

    // Collected (or already supplied) fields are never overwritten; a mix is refused whole.
    EXPECT_EQ(
        refusal(
            "report_set_data",
            args(id, R"("section":"ai_readiness","payload":{"llms_txt":true,"ai_crawlers_allowed":true},)" +
                         method)),
        "already measured by the collector, so they cannot be overwritten: llms_txt. Only fields that are "
        "null (not collected) can be supplied.");
    // This also proves that the refused mix wrote nothing: had it stored ai_crawlers_allowed, the
    // field would now count as measured and this call would be refused.
    auto last = ok("report_set_data",
                   args(id, R"("section":"ai_readiness","payload":{"ai_crawlers_allowed":true},)" + method));
    EXPECT_EQ(last["open_fields"], Value::array());
}

TEST_F(ReportWriteTools, SetDataRefusalsAndFailures) {
    const auto id = make_report();
    const std::string method = R"("method":"Opened the homepage in Chrome on 2026-10-22")";
    EXPECT_EQ(refusal("report_set_data", args(id, R"("section":"ai_readiness","payload":[true],)" + method)),
              "payload must be a JSON object of field: value");
    // The payload is empty as well, yet the section is what gets reported, so the section name is
    // checked first.
    EXPECT_EQ(refusal("report_set_data", args(id, R"("section":"map_visibility","payload":{},)" + method)),
              "section 'map_visibility' is not writable. Writable: google_profile, content_seo, "
              "conversion_tracking, trust_security, ai_readiness");
    // A payload holding only nulls is refused rather than accepted as a write that changes
    // nothing.
    EXPECT_EQ(refusal("report_set_data",
                      args(id, R"("section":"ai_readiness","payload":{"llms_txt":null},)" + method)),
              "payload has no non-null fields to write");
    // With an empty payload too, the answer is about the state of the report, so that check
    // precedes the one for fields to write.
    EXPECT_EQ(failure("report_set_data",
                      args(make_report(Stage::queued), R"("section":"ai_readiness","payload":{},)" + method)),
              "report still collecting \u2014 wait for collection to finish before editing its data");
    EXPECT_EQ(failure("report_set_data", args("nope", R"("section":"ai_readiness","payload":{},)" + method)),
              "Report nope not found");
}

// ---------------------------------------------------------------- report_set_extras

TEST_F(ReportWriteTools, SetExtrasMergesWhatWasGivenAndKeepsTheRest) {
    const auto id = make_report();
    set_extra_json(id,
                   R"({"ai":{"headline":"H"},"market":{"keyword":"k","monthly_searches":null,)"
                   R"("source":"DataForSEO","collected_at":"2024-06-01T10:00:00+00:00","error":null},)"
                   R"("money":{"avg_customer_value":100.0,"lost_customers_per_month":3.0},"goal":"old"})");

    // Merging works per block, not per field: money is replaced as a whole, so the stored
    // avg_customer_value of 100.0 becomes null because it was not sent. The goal was not sent
    // either and stays "old".
    EXPECT_EQ(
        ok_text("report_set_extras", args(id, R"("money":{"lost_customers_per_month":2.5})")),
        R"({"brand":null,"goal":"old","money":{"avg_customer_value":null,"lost_customers_per_month":2.5}})");
    // An empty brand object is stored as a block of three nulls. Zero is a valid amount, whole
    // numbers come back as 250.0 and 0.0, and only the ends of the goal are trimmed, so its inner
    // newline and tab stay.
    EXPECT_EQ(
        ok_text("report_set_extras",
                args(id, R"("brand":{},"money":{"avg_customer_value":250,"lost_customers_per_month":0},)"
                         R"("goal":"  sell website design\n\tfast  ")")),
        R"({"brand":{"contact_name":null,"contact_phone":null,"contact_url":null},)"
        R"("goal":"sell website design\n\tfast",)"
        R"("money":{"avg_customer_value":250.0,"lost_customers_per_month":0.0}})");
    // null brand is left out; null goal clears.
    EXPECT_EQ(ok("report_set_extras", args(id, R"("brand":null,"goal":null)"))["goal"], nullptr);
    // The tool's answers do not show ai and market, so their survival has to be checked in the
    // stored JSON. The brand block found there is the one from the previous call, since a null
    // brand changes nothing.
    const auto stored = extra_json(id);
    EXPECT_NE(stored.find(R"("ai":{"headline":"H")"), std::string::npos);
    EXPECT_NE(stored.find(R"("keyword":"k")"), std::string::npos);
    EXPECT_NE(stored.find(R"("brand":{"contact_name":null)"), std::string::npos);
    EXPECT_NE(stored.find(R"("goal":null)"), std::string::npos);

    // The scheme is recognised in any case, and the URL is kept as typed instead of being
    // lowercased.
    auto brand = ok("report_set_extras", args(id, R"("brand":{"contact_url":"HTTPS://Example.com/x"})"));
    EXPECT_EQ(brand["brand"]["contact_url"], "HTTPS://Example.com/x");
}

TEST_F(ReportWriteTools, SetExtrasRefusesBadInputBeforeReadingTheReport) {
    // Refusals come before the report is looked at: this id does not exist.
    struct Case {
        // Raw members placed after the id; an empty string sends the id alone.
        std::string rest;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "Nothing to set: pass brand, money, or goal."},
        {R"("brand":null,"money":null)", "Nothing to set: pass brand, money, or goal."},
        {R"("brand":{"contact_name":" "})",
         "brand.contact_name must not be empty; clear it by setting the field to null"},
        {R"("brand":{"contact_phone":"1\u00852"})",
         "brand.contact_phone contains control characters (only newlines and tabs are allowed)"},
        {R"("brand":{"contact_name":")" + std::string(121, 'n') + "\"}",
         "brand.contact_name is 121 characters; the maximum is 120"},
        {R"("brand":{"contact_url":"example.com"})",
         "brand.contact_url must be an absolute http or https URL"},
        {R"("brand":{"contact_url":"ftp://example.com/"})",
         "brand.contact_url must be an absolute http or https URL"},
        {R"("money":{"avg_customer_value":-5})", "avg_customer_value must be zero or more (got -5)"},
        {R"("money":{"avg_customer_value":1,"lost_customers_per_month":-2.5})",
         "lost_customers_per_month must be zero or more (got -2.5)"},
        {R"("goal":"   ")", "goal must not be empty; pass a non-blank goal or omit it"},
        {R"("goal":")" + std::string(201, 'g') + "\"", "goal is 201 characters; the maximum is 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        EXPECT_EQ(refusal("report_set_extras", args("nope", c.rest)), c.message);
    }
}

TEST_F(ReportWriteTools, SetExtrasFailures) {
    const auto id = make_report();
    set_extra_json(id, R"({"goal":"kept"})");
    // 204 characters are sent, but 200 remain after trimming, which is exactly the maximum.
    EXPECT_EQ(ok("report_set_extras", args(id, R"("goal":"  )" + std::string(200, 'g') + "  \""))["goal"],
              std::string(200, 'g'));
    // Read through failure(), whereas the blank and overlong goals in the test above come back
    // through refusal().
    EXPECT_EQ(failure("report_set_extras", args(id, R"("goal":"a\rb")")),
              "goal contains control characters (only newlines and tabs are allowed)");
    // The goal from the first call is still stored, so the failed call changed nothing.
    EXPECT_NE(extra_json(id).find(std::string(200, 'g')), std::string::npos);

    EXPECT_EQ(failure("report_set_extras", args(make_report(Stage::collecting), R"("goal":"x")")),
              "report still collecting \u2014 wait for collection to finish before editing extras");
    const auto failed = make_report(Stage::failed);
    // Here a failed report is answered in the same words as an unknown id, unlike in
    // report_set_section.
    EXPECT_EQ(failure("report_set_extras", args(failed, R"("goal":"x")")), "Report " + failed + " not found");
    EXPECT_EQ(failure("report_set_extras", args("nope", R"("goal":"x")")), "Report nope not found");
}

// ---------------------------------------------------------------- contact defaults

TEST_F(ReportWriteTools, ContactDefaultsAreReadAndPartlyUpdated) {
    EXPECT_EQ(ok_text("report_get_config", ""), R"({"contact":{"name":null,"phone":null,"url":null}})");
    // Queries afresh on each call, so the same lambda gives the count before and after a save.
    auto logs = [&] {
        return db::testing::count(*state.db,
                                  "SELECT COUNT(*) FROM system_logs WHERE event_type = 'settings_updated'");
    };

    EXPECT_EQ(
        ok_text("report_set_config",
                R"({"contact":{"name":"  Ann's Agency ","phone":"555 0100","url":"https://ann.example/"}})"),
        R"({"contact":{"name":"Ann's Agency","phone":"555 0100","url":"https://ann.example/"}})");
    EXPECT_EQ(logs(), 1);
    // An absent key keeps its value and an explicit null clears it, so only the name changes.
    EXPECT_EQ(ok_text("report_set_config", R"({"contact":{"name":null}})"),
              R"({"contact":{"name":null,"phone":"555 0100","url":"https://ann.example/"}})");
    // An unusable URL is not refused here but stored as null, replacing the earlier one. The brand
    // block of report_set_extras refuses such input instead.
    EXPECT_EQ(ok_text("report_set_config", R"({"contact":{"url":"not a url"}})"),
              R"({"contact":{"name":null,"phone":"555 0100","url":null}})");
    // An overlong name is cut, 130 characters to 120, where brand.contact_name in
    // report_set_extras would be refused.
    EXPECT_EQ(ok("report_set_config",
                 Value{{"contact", {{"name", std::string(130, 'n')}}}}.dump())["contact"]["name"],
              std::string(120, 'n'));
    EXPECT_EQ(ok_text("report_get_config", ""),
              R"({"contact":{"name":")" + std::string(120, 'n') + R"(","phone":"555 0100","url":null}})");

    // The token and the other settings survive the save.
    auto settings = db::load_settings(*state.db).value();
    settings.default_grid_size = 9;
    ASSERT_TRUE(db::save_settings(*state.db, settings));
    // Set by SQL after the save above, so the tool call on the next line is the only write that
    // could lose it.
    db::testing::exec(*state.db, "UPDATE settings SET mcp_token = 'tok'");
    ok("report_set_config", R"({"contact":{"phone":"1"}})");
    EXPECT_EQ(db::testing::text(*state.db, "SELECT mcp_token FROM settings"), "tok");
    EXPECT_EQ(db::load_settings(*state.db).value().default_grid_size, 9);

    // Earlier saves in this test have already logged rows, so the check below compares with this
    // count and not with zero.
    const auto before = logs();
    // Four ways of sending nothing. A contact holding a null field is not among them, because that
    // is a request to clear the field.
    for (const char* nothing : {"", "{}", R"({"contact":null})", R"({"contact":{}})"}) {
        SCOPED_TRACE(nothing);
        EXPECT_EQ(refusal("report_set_config", nothing),
                  "Nothing to set: pass contact with at least one field (a string sets it, null clears it).");
    }
    EXPECT_EQ(logs(), before);
}

// Contact texts an agent sets are printed in every report: cleaned like
// outside text, whichever tool sets them.
TEST_F(ReportWriteTools, AgentSetContactTextsAreCleaned) {
    struct Case {
        const char* name;
        std::string sent;  // a JSON string literal
        Value stored;      // null: cleared
    };
    // The raw strings leave the escapes for the JSON parser to decode. NUL and ESC vanish without
    // a space, so "[31m" stays behind as plain text, while CR/LF and the tab each end up as one
    // space. Text with nothing left is stored as null.
    const Case cases[] = {
        {"NUL", R"("Ann\u0000s Agency")", "Anns Agency"},
        {"ESC", R"("\u001b[31mAnn")", "[31mAnn"},
        {"right-to-left override and isolate", R"("\u202eAnn\u2066 Agency\u2069")", "Ann Agency"},
        {"CR/LF and tab", R"(" Ann\r\nSmith\tLLC ")", "Ann Smith LLC"},
        {"nothing left", R"("\u202e\u0007")", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sent text already carries its own quotes, so it is spliced in as it stands.
        EXPECT_EQ(ok("report_set_config", R"({"contact":{"name":)" + c.sent + "}}")["contact"]["name"],
                  c.stored);
        // The second route takes a whole settings object, so the current one is serialized and
        // just the phone is replaced. The result is read from the database, with a missing phone
        // turned into null to compare with the same expected value.
        auto settings = Value::parse(models::serialize_settings(db::load_settings(*state.db).value()));
        settings["report_contact_phone"] = Value::parse(c.sent);
        ok("update_settings", Value{{"settings", settings}}.dump());
        const auto phone = db::load_settings(*state.db).value().report_contact_phone;
        EXPECT_EQ(phone ? Value(*phone) : Value(nullptr), c.stored);
    }

    // A report's own contact block and goal refuse controls; bidirectional
    // overrides are removed.
    const auto id = make_report();
    const auto set = ok("report_set_extras", args(id, R"("brand":{"contact_name":"\u202eAnn\u2067 Agency"},)"
                                                      R"("goal":"\u202dsell\u2069 websites")"));
    EXPECT_EQ(set["brand"]["contact_name"], "Ann Agency");
    EXPECT_EQ(set["goal"], "sell websites");
    // These bytes are U+202E in UTF-8. Searching the stored JSON shows that the character was
    // removed before saving, not just from the answer.
    EXPECT_EQ(extra_json(id).find("\xE2\x80\xAE"), std::string::npos);
    // Removal comes before the check for empty text, so a name made only of an override is refused
    // here, where the contact defaults turn it into null.
    EXPECT_EQ(refusal("report_set_extras", args(id, R"("brand":{"contact_name":"\u202e"})")),
              "brand.contact_name must not be empty; clear it by setting the field to null");
}

}  // namespace
}  // namespace korvessa::mcp::testing
