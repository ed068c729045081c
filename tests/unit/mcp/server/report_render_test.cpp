// report_render: option and client-audit refusals before any file work, the
// export's failures passed through, and a real HTML render under HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mcp/tools/tools_reports_render.hpp"
#include "models/report_score.hpp"
#include "reports/score/client_checks.hpp"
#include "reports/score/scoring.hpp"
#include "unit/mcp/report_fixture.hpp"

namespace korvessa::mcp {
namespace {
namespace fs = std::filesystem;

// Exercises the render options twice: first through the parser on its own, then through the
// report_render tool as JSON arguments. The tool tests seed reports with the fixture, call the
// tool and compare exact messages, so the wording and the order of the checks are part of what is
// pinned down. The last test lets a render succeed and compares the answer with the file on disk.
TEST(ReportRenderOptions, DefaultsAliasesAndFirstProblem) {
    auto none = parse_render_options(std::nullopt, std::nullopt, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->mode, reports::RenderMode::full);
    EXPECT_FALSE(none->theme);
    EXPECT_TRUE(none->omit.empty());

    // "summary" is accepted as another name for leave_behind. Repeated omit entries are kept as
    // given, so code that uses the list must cope with duplicates.
    auto summary = parse_render_options(std::string("summary"), std::string("dark"), {"money", "money"});
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->mode, reports::RenderMode::leave_behind);
    EXPECT_EQ(summary->omit, (std::vector<std::string>{"money", "money"}));
    auto light = parse_render_options(std::nullopt, std::string("light"), {});
    ASSERT_TRUE(light);
    EXPECT_TRUE(light->theme);

    using O = std::optional<std::string>;
    // Rows with several faults fix the order of the checks: mode, then theme, then the light
    // theme's need for full mode, then omit. In the last row "market" is fine, so "hero" is named
    // and "footer" is not reached. "full " shows that values are not trimmed.
    const struct {
        O mode;
        O theme;
        std::vector<std::string> omit;
        std::string message;
    } refused[] = {
        {"Full", "blue", {}, R"(mode must be "full" or "leave_behind", got "Full")"},
        {"full ", std::nullopt, {}, R"(mode must be "full" or "leave_behind", got "full ")"},
        {"summary", "light", {}, R"(the light theme is available for mode "full" only)"},
        {"leave_behind", "light", {"hero"}, R"(the light theme is available for mode "full" only)"},
        {std::nullopt, "blue", {"hero"}, R"(theme must be "dark" or "light", got "blue")"},
        {std::nullopt, std::nullopt, {"market", "hero", "footer"},
         R"(cannot omit "hero"; omittable blocks: design_critique, fix_plan, market, money, close)"},
    };
    for (const auto& c : refused) {
        auto r = parse_render_options(c.mode, c.theme, c.omit);
        // ASSERT rather than EXPECT, because error() may only be read from a result that failed.
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message, c.message);
    }
}

class ReportRenderTest : public ReportToolsTest {
   protected:
    // The stored score is computed from the same sections that are stored, so the two agree as
    // they would after a real collection.
    std::string complete_report(models::ReportKind kind = models::ReportKind::prospect) {
        const auto sections = minimal_sections();
        return add_report("ChIJ0", models::ReportStatus::complete, kind, "2024-03-01T00:00:00+00:00",
                          text_of(sections), models::serialize_report_score(reports::score_report(sections)));
    }
    // Cuts the closing brace off the dumped object, appends extra as raw text and closes it again.
    // Extra must therefore be bare members such as "mode":"full", without braces or a leading
    // comma.
    std::string args(const std::string& id, const std::string& format, const std::string& path,
                     const std::string& extra = "") {
        json::Value v{{"id", id}, {"format", format}, {"path", path}};
        std::string text = json::dump(v);
        if (!extra.empty()) text = text.substr(0, text.size() - 1) + "," + extra + "}";
        return text;
    }
};

TEST_F(ReportRenderTest, RefusalsComeBeforeAnyFileWork) {
    const auto prospect = complete_report();
    const auto audit = complete_report(models::ReportKind::client);
    const auto target = (home / "out.html").string();
    const std::pair<std::string, std::string> cases[] = {
        // options first, even for a client audit
        {args(audit, "html", target, R"("theme":"blue")"), R"(theme must be "dark" or "light", got "blue")"},
        {args(prospect, "html", target, R"("mode":"summary","theme":"light")"),
         R"(the light theme is available for mode "full" only)"},
        {args(prospect, "html", target, R"("omit":["market","hero"])"),
         R"(cannot omit "hero"; omittable blocks: design_critique, fix_plan, market, money, close)"},
        {args(prospect, "html", target, R"("mode":"Full")"),
         R"(mode must be "full" or "leave_behind", got "Full")"},
        {args(audit, "html", target), std::string(reports::kClientAuditRefusal)},
    };
    for (const auto& [arguments, message] : cases) EXPECT_EQ(refusal("report_render", arguments), message);
    // Four of the five calls carried a valid prospect or a rejected option with this same path, so
    // a file here would mean that a check ran too late.
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ReportRenderTest, ExportFailuresAreInternalErrors) {
    const auto done = complete_report();
    const auto failed = add_report("ChIJ1", models::ReportStatus::failed);
    const auto target = (home / "out.html").string();
    // The format is matched by exact case: "PDF" fails although the path ends in .pdf. The
    // extension must match the format exactly too, so .htm does not pass for html.
    const std::pair<std::string, std::string> cases[] = {
        {args(done, "PDF", (home / "out.pdf").string()),
         "unknown export format 'PDF' (expected 'html' or 'pdf')"},
        {args("nope", "html", target), "Report nope not found"},
        {args(failed, "html", target),
         "report still collecting \u2014 wait for collection to finish before exporting (status: failed)"},
        {args(done, "html", (home / "out.htm").string()), "Invalid file extension: expected 'html'"},
        {args(done, "pdf", target), "Invalid file extension: expected 'pdf'"},
    };
    for (const auto& [arguments, message] : cases) EXPECT_EQ(failure("report_render", arguments), message);
    // outside the allowed folders
    EXPECT_NE(failure("report_render", args(done, "html", "/etc/korvessa-out.html")).find("Export path must be"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ReportRenderTest, FullHtmlRenderWritesTheFile) {
    const auto id = complete_report();
    const auto target = home / "Documents" / "acme.html";
    fs::create_directories(target.parent_path());
    // No mode is sent, so the light theme is accepted only because the mode defaults to full. An
    // empty omit list is valid.
    auto v = ok("report_render", args(id, "html", target.string(), R"("theme":"light","omit":[])"));
    // Must stop the test on failure, since canonical() and file_size() below throw for a missing
    // file.
    ASSERT_TRUE(fs::exists(target));
    // The tool reports the resolved path, so the expected one is resolved as well; otherwise a
    // symlink in the home path would break the comparison.
    EXPECT_EQ(v["path"], fs::canonical(target).string());
    EXPECT_EQ(v["bytes"].get<std::uint64_t>(), fs::file_size(target));
    EXPECT_EQ(v["mode"], "full");
    EXPECT_EQ(v["theme"], "light");
    // HTML has no page count, so pages is null, while overflow and compacted are empty arrays
    // rather than null.
    EXPECT_TRUE(v["pages"].is_null());
    EXPECT_EQ(v["overflow"], json::Value::array());
    EXPECT_EQ(v["compacted"], json::Value::array());
    EXPECT_TRUE(v["overflow_checked"].get<bool>());
    std::ifstream in(target);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<html"), std::string::npos);
}

}  // namespace
}  // namespace korvessa::mcp
