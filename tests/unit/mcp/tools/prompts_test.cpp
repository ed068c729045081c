// The two report playbooks: the phrases filled from the arguments, and the
// texts whole.
#include "mcp/tools/prompts.hpp"

#include <gtest/gtest.h>

namespace korvessa::mcp {
namespace {

// A text without a newline is returned whole, because substr accepts npos as a length.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ReportPrompts, ClientPlaybookOpeningLine) {
    struct Case {
        ClientReportPromptArgs args;
        std::string project;
        std::string period;
    };
    // With no project id the prompt names the tool that finds one, so the line still works as an
    // instruction.
    const std::string missing_project = "the client's project (find it with get_projects(kind: \"client\"))";
    // An absent date and an empty one are different: the empty start is filled in as given and
    // leaves two spaces in "from  to today". The last case shows that values are neither escaped
    // nor checked as dates, since p"1 and "last spring" pass through unchanged.
    const Case cases[] = {
        {{}, missing_project, "the last 30 days (or the period the user names)"},
        {{std::nullopt, std::nullopt, "2024-06-30"},
         missing_project,
         "from 30 days before the end to 2024-06-30"},
        {{std::nullopt, "2024-06-01", std::nullopt}, missing_project, "from 2024-06-01 to today"},
        {{std::nullopt, "", std::nullopt}, missing_project, "from  to today"},
        {{"p\"1", "last spring", "now"}, "project_id: \"p\"1\"", "from last spring to now"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_line(client_report_prompt_text(c.args)),
                  "Build a white-label client report for " + c.project + ", covering " + c.period +
                      ". Korvessa supplies the data; you build the report. Load the full method first with "
                      "get_mcp_analyst_skill(name: \"client-report\").");
    }
    const std::string text = client_report_prompt_text({});
    // Seven newlines make eight lines, which catches a step that is split, merged or followed by a
    // stray newline.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_NE(text.find("\n\n1. Brand and format: "), std::string::npos);
    EXPECT_TRUE(
        text.ends_with("Draft the next steps from the data and confirm them with the user. Don't start "
                       "scans to fill gaps."));
}

TEST(ReportPrompts, ProspectPlaybookStepTwo) {
    const std::string generic =
        "2. Get the report: report_create(scan_id, place_id) for any business observed in a completed scan "
        "(any "
        "place_id from get_scan_results' top_results works — competitors included), or report_list to find "
        "an "
        "existing one.";
    // Skips three newlines to reach the fourth line: the opening, a blank line, step 1, then step
    // 2. It relies on each step being a single line.
    auto line4 = [](const std::string& text) {
        std::size_t at = 0;
        for (int i = 0; i < 3; ++i) at = text.find('\n', at) + 1;
        return text.substr(at, text.find('\n', at) - at);
    };
    // Step 2 names the report call with its ids only when both are given. A scan or a place alone
    // falls back to the generic wording, as the next two lines check.
    EXPECT_EQ(line4(prospect_report_prompt_text({})), generic);
    EXPECT_EQ(line4(prospect_report_prompt_text({"s1", std::nullopt})), generic);
    EXPECT_EQ(line4(prospect_report_prompt_text({std::nullopt, "p1"})), generic);
    EXPECT_EQ(
        line4(prospect_report_prompt_text({"s1", "ChIJ9"})),
        "2. Create the report: report_create(scan_id: \"s1\", place_id: \"ChIJ9\"). If a report for that "
        "business already exists, report_list finds it and you can skip ahead.");

    const std::string text = prospect_report_prompt_text({});
    EXPECT_TRUE(
        text.starts_with("Produce a finished Korvessa prospect report for one business. Follow these steps "
                         "in order.\n\n1. Ask the user what the report is for"));
    // Eleven newlines make twelve lines; together with the checks of the start and the end this
    // fixes the overall shape.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
    EXPECT_TRUE(text.ends_with("It is one self-contained file."));
}

}  // namespace
}  // namespace korvessa::mcp
