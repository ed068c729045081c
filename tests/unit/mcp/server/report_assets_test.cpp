// report_get_assets and report_set_assets: listing, the image checks, slot
// claims with provenance and rescoring, and the rollback of failed writes.
#include <fstream>

#include "mcp/tools/tools_reports_assets.hpp"
#include "reports/audit/sections.hpp"
#include "reports/score/client_checks.hpp"
#include "support/fifo.hpp"
#include "unit/mcp/report_fixture.hpp"

namespace korvessa::mcp {
namespace {

using json::Value;
using models::ReportKind;
using models::ReportStatus;
namespace fs = std::filesystem;

// The explicit lengths make the view cover the binary signature plus the tail: 8 signature bytes
// and the 4 of "rest" give 12.
constexpr std::string_view kPng("\x89PNG\r\n\x1a\nrest", 12);
// Three signature bytes and "rest" give 7. A hex escape runs on as long as hex digits follow, so a
// tail that began with a to f or a digit would be swallowed by the last escape.
constexpr std::string_view kJpeg("\xFF\xD8\xFFrest", 7);
// Long enough to pass the check on the method note, which the storing test sees refuse " too short
// ".
constexpr const char* kMethod = "Captured the homepage in Chrome at 1280x800";

// Reaches the code at three depths: through the tool calls, through validate_agent_images by way
// of prepare, and through set_report_assets with bytes that have skipped the image checks.
class ReportAssets : public ReportToolsTest {
   protected:
    // The sections are written as text when the report is added, so a test must finish changing
    // them before this call; later changes to s do not reach the database.
    std::string complete_with(const reports::ReportSections& s, ReportKind kind = ReportKind::prospect) {
        return add_report("ChIJ0", ReportStatus::complete, kind, "2024-03-01T00:00:00+00:00", text_of(s));
    }
    // Reads the row again on each call, so a test sees what was committed and not what a call
    // returned. The id must belong to a row that has sections.
    reports::ReportSections stored(const std::string& id) {
        return reports::parse_report_sections(db::get_report(*state.db, id).value()->sections_json.value())
            .value();
    }
    // Files go under the tree's home folder because the path check accepts only a few places, the
    // home directory among them.
    std::string image(const std::string& rel, std::string_view bytes) {
        return tree.file("home/" + rel, std::string(bytes)).string();
    }
    // A normaliser that marks its output, so the stored bytes show it ran.
    static ImageNormalizer marking() {
        // Keeps only the first three input bytes after the marker, so kPng comes out as "jpeg:"
        // followed by the bytes 89 50 4E.
        return [](std::string_view bytes) -> Result<std::string> {
            // The in-place tag says outright that the string is the success value and not an
            // error.
            return Result<std::string>(boost::system::in_place_value,
                                       "jpeg:" + std::string(bytes.substr(0, 3)));
        };
    }
    // Fills the desktop and mobile slots only; grid and competitor stay empty, so a call without
    // arguments is a request with nothing to set.
    Result<std::vector<PreparedAgentImage>> prepare(std::optional<std::string> desktop,
                                                    std::optional<std::string> mobile = std::nullopt) {
        return validate_agent_images({{{"desktop", std::move(desktop)},
                                       {"mobile", std::move(mobile)},
                                       {"grid", std::nullopt},
                                       {"competitor", std::nullopt}}},
                                     marking());
    }
};

// The files are created in another order than the expected one, so the order checked here comes
// from the listing itself.
TEST_F(ReportAssets, ListsStoredFilesPngFirstAndNamesTheTopCompetitor) {
    auto s = minimal_sections();
    // The competitor's name in the description below comes from this table row, not from the image
    // file.
    s.map_visibility.competitor_table.push_back({std::string("ChIJ9"), "Rival", {}, {}, {}, 50, {}, {}});
    const auto id = complete_with(s);
    // The report has no image folder yet, and that is an empty list and not a failure.
    EXPECT_EQ(ok("report_get_assets", R"({"id":")" + id + R"("})"), Value::array());
    for (const char* name :
         {"grid.jpg", "grid.png", "grid-competitor.jpg", "screenshot-mobile.png", "notes.txt"})
        tree.file("data/reports/" + id + "/" + name, "12345");
    auto list = ok("report_get_assets", R"({"id":")" + id + R"("})");
    // Five files were written and four are listed: notes.txt is not an asset name and is left out.
    ASSERT_EQ(list.size(), 4u) << list.dump();
    // Both grid files are listed, with the PNG ahead of the JPEG of the same slot.
    EXPECT_EQ(list[0]["name"], "grid.png");
    EXPECT_EQ(list[1]["name"], "grid.jpg");
    EXPECT_EQ(list[2]["description"], "rank grid image for the top competitor in the same scan: Rival");
    EXPECT_EQ(list[3]["description"], "mobile screenshot of the business's website");
    // Each file was written with the five characters "12345", so the size is that of the file on
    // disk.
    EXPECT_EQ(list[0]["bytes"], 5);
    EXPECT_EQ(list[0]["path"], (state.data_dir / "reports" / id / "grid.png").string());

    const auto failed = add_report("ChIJ1", ReportStatus::failed);
    EXPECT_EQ(
        failure("report_get_assets", R"({"id":")" + failed + R"("})"),
        "report still collecting — wait for collection to finish before reading its assets (status: failed)");
    EXPECT_EQ(failure("report_get_assets", R"({"id":"nope"})"), "Report nope not found");
}

TEST_F(ReportAssets, ImageChecksRefuseBadFilesBySlotBeforeAnythingIsStored) {
    // PNG bytes under a .jpg name are accepted: the extension and the signature must each be of a
    // known kind, but they need not agree.
    const auto png_named_jpg = image("shot.jpg", kPng);
    auto good = prepare(png_named_jpg);
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_EQ(good->at(0).slot, "desktop");
    EXPECT_EQ(good->at(0).jpeg, "jpeg:\x89PN");

    // The signature overwrites the first seven NULs in place, so the length stays exactly at the
    // maximum. One more byte then makes the smallest file that is refused, which pins the limit as
    // inclusive.
    std::string limit(kMaxAgentImageBytes, '\0');
    limit.replace(0, kJpeg.size(), kJpeg);
    const auto at_limit = image("big.jpg", limit);
    EXPECT_TRUE(prepare(at_limit));
    limit.push_back('x');
    const auto over = image("bigger.jpg", limit);

    // These three files part the two checks: the first has a foreign extension, the second has
    // good PNG bytes but no extension, and the third has a good extension over plain text.
    const auto gif = image("anim.GIF", "GIF89a");
    const auto bare = image("noext", kPng);
    const auto text = image("fake.png", "hello world");
    // Opening a pipe for reading can block until a writer appears, so the check for a regular file
    // has to come before the read.
    const auto fifo = tree.root() / "home" / "pipe.png";
    korvessa::testing::make_fifo(fifo);
    // Each message starts with the name of the slot at fault. Where desktop is good and mobile is
    // bad, the whole call still fails and names mobile. The size limit in the text, 20971520, is
    // 20 * 1024 * 1024.
    struct Case {
        std::optional<std::string> desktop, mobile;
        std::string error;
    } cases[] = {
        {std::nullopt, std::nullopt, std::string(kNothingToSet)},
        {over, std::nullopt,
         "desktop: " + over + " is " + std::to_string(kMaxAgentImageBytes + 1) +
             " bytes; the maximum is 20971520"},
        {gif, std::nullopt, "desktop: the file must be a .png, .jpg or .jpeg image"},
        {bare, std::nullopt, "desktop: the file must be a .png, .jpg or .jpeg image"},
        {"/etc/passwd", std::nullopt, "desktop: the file must be a .png, .jpg or .jpeg image"},
        {"/etc/", std::nullopt, "desktop: the file must be a .png, .jpg or .jpeg image"},
        {png_named_jpg, text, "mobile: " + text + " is not a PNG or JPEG image"},
        // Checked as the path up to the NUL, it would read home/shot.jpg.
        {png_named_jpg + std::string("\0/x.png", 7), std::nullopt,
         "desktop: Invalid path: path must not contain control characters"},
        {fifo.string(), std::nullopt, "desktop: cannot read " + fifo.string() + ": not a regular file"},
        {png_named_jpg, "relative/shot.png",
         "mobile: Export path must be absolute and within Downloads, Desktop, Documents, or home directory "
         "(got "
         "'relative/shot.png')"},
    };
    for (const auto& c : cases) {
        // The helper keeps a case that blocks on the pipe from hanging the whole test run.
        auto r = korvessa::testing::call_unless_fifo_stalls(fifo, [&] { return prepare(c.desktop, c.mobile); });
        ASSERT_FALSE(r) << c.error;
        // For the relative path only the slot prefix is compared, not the wording that follows it.
        if (c.error.starts_with("mobile: Export path")) {
            EXPECT_TRUE(r.error().message.starts_with("mobile: ")) << r.error().message;
            continue;
        }
        EXPECT_EQ(r.error().message, c.error);
    }
    // The normaliser's text reads on after the path.
    auto refused = validate_agent_images({{{"desktop", std::nullopt},
                                           {"mobile", std::nullopt},
                                           {"grid", png_named_jpg},
                                           {"competitor", std::nullopt}}},
                                         [](std::string_view) -> Result<std::string> {
                                             // The text has no subject of its own, because the
                                             // caller puts the slot and the path in front of it.
                                             return Error("is 9000x10px; each side must be at most 8000px");
                                         });
    EXPECT_EQ(refused.error().message,
              "grid: " + png_named_jpg + " is 9000x10px; each side must be at most 8000px");
}

TEST_F(ReportAssets, ToolRefusesClientAuditsAndEmptyCallsBeforeReadingFiles) {
    const auto audit = complete_with(minimal_sections(), ReportKind::client);
    // The path names no file, so getting the client audit refusal instead of a read error shows
    // that the kind of report is checked first.
    EXPECT_EQ(refusal("report_set_assets", R"({"id":")" + audit + R"(","desktop":"/nope.png","method":"x"})"),
              reports::kClientAuditRefusal);
    const auto id = complete_with(minimal_sections());
    // A method note alone is not a change; at least one image has to be given.
    EXPECT_EQ(refusal("report_set_assets", R"({"id":")" + id + R"(","method":"x"})"), kNothingToSet);
    const auto gif = image("a.gif", "GIF89a");
    EXPECT_EQ(refusal("report_set_assets", R"({"id":")" + id + R"(","grid":")" + gif + R"(","method":"x"})"),
              "grid: the file must be a .png, .jpg or .jpeg image");
}

TEST_F(ReportAssets, StoringClaimsSlotsRescoresAndNeverReplacesAnImage) {
    auto s = minimal_sections();
    // The grid slot is taken from the start while desktop, mobile and competitor are free.
    s.map_visibility.grid_asset = "grid.png";
    // Two blockers on the same section: this one names no slot, the next one is tied to mobile.
    // Filling desktop may resolve only the first.
    s.blockers.push_back({"website_speed", "blocked", "403", std::nullopt, std::nullopt});
    s.blockers.push_back({"website_speed", "blocked", "mobile", std::string("mobile"), std::nullopt});
    const auto id = complete_with(s);
    // One free slot and one taken slot in a single request, to show that a refusal covers the
    // request as a whole.
    const std::vector<PreparedAgentImage> desktop_and_grid = {{"desktop", "D"}, {"grid", "G"}};

    auto refused = set_report_assets(*state.db, state.data_dir, id, desktop_and_grid, kMethod);
    EXPECT_EQ(refused.kind, AssetsStored::Kind::refused);
    EXPECT_EQ(refused.message, "the grid image was already captured by the app, so it cannot be replaced");
    EXPECT_EQ(stored(id), s);  // desktop was not claimed either

    // The desktop slot is free here, so the note alone causes the refusal.
    auto short_note = set_report_assets(*state.db, state.data_dir, id, {{"desktop", "D"}}, " too short ");
    EXPECT_EQ(short_note.kind, AssetsStored::Kind::refused);
    EXPECT_TRUE(short_note.message.starts_with("method must say how you obtained this"))
        << short_note.message;

    auto done =
        set_report_assets(*state.db, state.data_dir, id, {{"desktop", "D"}, {"competitor", "C"}}, kMethod);
    ASSERT_EQ(done.kind, AssetsStored::Kind::stored) << done.message;
    // The filled list follows the order of the request, while the assets below follow the order of
    // the listing, where the competitor grid comes before the screenshots.
    EXPECT_EQ(done.value["filled"], (Value{"desktop", "competitor"}));
    ASSERT_EQ(done.value["assets"].size(), 2u);
    EXPECT_EQ(done.value["assets"][0]["name"], "grid-competitor.jpg");
    EXPECT_EQ(done.value["assets"][1]["name"], "screenshot-desktop.jpg");
    const auto after = stored(id);
    EXPECT_EQ(after.website_speed.desktop_screenshot, "screenshot-desktop.jpg");
    // The desktop image resolves the blocker that names no slot.
    EXPECT_EQ(after.blockers[0].resolved_by, "agent");
    EXPECT_FALSE(after.blockers[1].resolved_by);  // the mobile slot's blocker stays open
    // Two slots were filled and two provenance entries were stored, the first with the note as it
    // was given.
    ASSERT_EQ(after.agent_supplied.size(), 2u);
    EXPECT_EQ(after.agent_supplied[0].method, kMethod);
    // complete_with passes no score, so the score and its version found here come from the store
    // call.
    const auto row = db::get_report(*state.db, id).value().value();
    EXPECT_EQ(row.score_version, 2u);
    EXPECT_TRUE(row.score_json);
    // The bytes reach the disk unchanged: set_report_assets does not normalise, so its callers
    // must pass prepared images.
    EXPECT_EQ(korvessa::testing::read_file(state.data_dir / "reports" / id / "screenshot-desktop.jpg"), "D");

    // A second call for a slot an agent filled is refused the same way.
    auto again = set_report_assets(*state.db, state.data_dir, id, {{"desktop", "D2"}}, kMethod);
    EXPECT_EQ(again.message, "the desktop image was already captured by the app, so it cannot be replaced");

    const std::vector<std::pair<std::string, std::string>> refused_statuses = {
        {"collecting", "report still collecting — wait for collection to finish before editing its data"},
        {"failed", "Report " + id + " not found or its collection failed"}};
    for (const auto& [status, text] : refused_statuses) {
        // The status is forced in the table while the mobile slot is still empty, so only the
        // status can cause the failure.
        sql("UPDATE reports SET status = '" + status + "' WHERE id = '" + id + "'");
        auto r = set_report_assets(*state.db, state.data_dir, id, {{"mobile", "M"}}, kMethod);
        // A wrong status is reported as failed, whereas a taken slot or a poor note is reported as
        // refused.
        EXPECT_EQ(r.kind, AssetsStored::Kind::failed);
        EXPECT_EQ(r.message, text);
        EXPECT_FALSE(stored(id).website_speed.mobile_screenshot);
    }
    // An unknown id gets the same text as a report whose collection failed.
    EXPECT_EQ(set_report_assets(*state.db, state.data_dir, "nope", {{"mobile", "M"}}, kMethod).message,
              "Report nope not found or its collection failed");
    // An unknown id is no client audit, so this check lets it through and leaves the not-found
    // message to the store call.
    EXPECT_FALSE(reports::refuse_client_audit(*state.db, "nope"));
}

TEST_F(ReportAssets, AFailedWriteRollsItsSlotBackAndKeepsTheOthers) {
    const auto id = complete_with(minimal_sections());
    // Calls the real writer first, so that a file is on disk when the failure is reported. The
    // rollback then has to delete that file as well as free the slot.
    AssetWriter second_fails = [](const fs::path& dir, std::string_view report, std::string_view name,
                                  std::string_view bytes) {
        const bool ok = report_asset_writer()(dir, report, name, bytes);
        return ok && name != "screenshot-mobile.jpg";  // written, then reported as failed
    };
    auto r = set_report_assets(*state.db, state.data_dir, id, {{"desktop", "D"}, {"mobile", "M"}}, kMethod,
                               second_fails);
    // The outcome is refused although desktop was kept; the message is what tells the two slots
    // apart.
    EXPECT_EQ(r.kind, AssetsStored::Kind::refused);
    EXPECT_EQ(r.message,
              "could not store the 1 image(s) — rolled back, those slots are still empty: mobile; stored "
              "successfully: desktop");
    const auto after = stored(id);
    EXPECT_EQ(after.website_speed.desktop_screenshot, "screenshot-desktop.jpg");
    EXPECT_FALSE(after.website_speed.mobile_screenshot);
    // Only desktop keeps its provenance entry; the entry for mobile goes with its slot.
    ASSERT_EQ(after.agent_supplied.size(), 1u);
    EXPECT_FALSE(fs::exists(state.data_dir / "reports" / id / "screenshot-mobile.jpg"));
    EXPECT_TRUE(fs::exists(state.data_dir / "reports" / id / "screenshot-desktop.jpg"));

    // Writes nothing at all, so this rollback has no file to remove and must cope with that.
    AssetWriter all_fail = [](const fs::path&, std::string_view, std::string_view, std::string_view) {
        return false;
    };
    // The same report is used again: its earlier partial failure does not stop a new request for
    // another slot.
    r = set_report_assets(*state.db, state.data_dir, id, {{"grid", "G"}}, kMethod, all_fail);
    EXPECT_EQ(r.message,
              "could not store the 1 image(s) — rolled back, those slots are still empty: grid; stored "
              "successfully: none");
    EXPECT_FALSE(stored(id).map_visibility.grid_asset);
}

}  // namespace
}  // namespace korvessa::mcp
